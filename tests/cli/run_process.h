// Runs a program with an exact argument list and collects its output streams and exit status.
#pragma once

#include <string>
#include <vector>

namespace tavrix::test {

struct ProcessResult {
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error, byte for byte (empty when merged into out)
    int status = -1;  // exit status; -1 when the program did not exit normally
};

struct ProcessOptions {
    std::string cwd;            // working directory of the child; empty: the caller's
    bool merge_stderr = false;  // send standard error into the standard output pipe
};

// Starts `program` with `argv` (argv[0] included, so the program name the child sees
// can differ from the file started), standard input empty, and waits for it. On POSIX the
// arguments are bytes and reach the child unchanged, valid UTF-8 or not; on Windows they
// are UTF-8 and reach the child as UTF-16, with the same exception for surrogates as os()
// in test_support.h.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& argv,
                          const ProcessOptions& options = {});

}  // namespace tavrix::test
