// Runs a program with an exact argument list and collects its output streams and exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrix::test {

struct ProcessResult {
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error, byte for byte (empty when merged into out)
    int status = -1;  // exit status; -1 when the program did not exit normally
    int signal = 0;   // POSIX: the signal that ended the program, 0 when it exited
};

struct ProcessOptions {
    std::string cwd;            // working directory of the child; empty: the caller's
    bool merge_stderr = false;  // send standard error into the standard output pipe
    std::string stdin_data;     // what the child reads on standard input (a pipe), then end of file
    // Standard output goes to this file instead of the pipe (`out` stays empty), opened for
    // appending when `stdout_append`, else created or truncated; empty: the pipe.
    std::string stdout_file;
    bool stdout_append = false;

    // POSIX only (ignored on Windows, where tests that need them are skipped):
    std::uint64_t file_size_limit = 0;      // RLIMIT_FSIZE in bytes, as `ulimit -f` sets it; 0: none
    std::uint64_t address_space_limit = 0;  // RLIMIT_AS in bytes; 0: none
    bool stderr_terminal = false;           // standard error on a pseudo-terminal, read as `err`
    bool stdout_terminal = false;           // standard output on a pseudo-terminal, read as `out`
    bool stdin_terminal = false;            // standard input a pseudo-terminal on which Ctrl-D
                                            // has been typed (a read finds the end)
    bool stdout_closed = false;             // standard output a pipe whose reading end is closed
    // Descriptors closed in the child before exec: a program started without them.
    std::vector<int> closed_descriptors;
    // Signals set to SIG_IGN in the child before exec, as nohup (SIGHUP) and a shell's
    // background jobs (SIGINT) start a program.
    std::vector<int> ignored_signals;
    // Asked every 10 ms while the child runs; once it returns true, the child gets
    // `interrupt_signal`.
    std::function<bool()> interrupt_when;
    int interrupt_signal = 2;  // SIGINT
};

// Starts `program` with `argv` (argv[0] included, so the program name the child sees
// can differ from the file started), standard input `options.stdin_data`, and waits for it. On POSIX the
// arguments are bytes and reach the child unchanged, valid UTF-8 or not; on Windows they
// are UTF-8 and reach the child as UTF-16, with the same exception for surrogates as os()
// in test_support.h.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& argv,
                          const ProcessOptions& options = {});

}  // namespace tavrix::test
