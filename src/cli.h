// The command line: the command tree of tavrix and the parse of the process arguments into one Operation.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform.h"

namespace tavrix {

enum class OperationKind { Compress, Decompress, Encrypt, Decrypt };

// One run's work, as the command line asked for it.
struct Operation {
    OperationKind kind = OperationKind::Compress;
    platform::OsString input;   // file to read, as the OS gave it
    platform::OsString output;  // file to write, as the OS gave it
    // The password as UTF-8 text: never set for Compress and Decompress; for Encrypt and
    // Decrypt unset when the command line gave none. A password given as an empty
    // argument is set, with zero bytes.
    std::optional<std::string> password;
};

enum class Stream { Stdout, Stderr };

// What the parser prints instead of producing an Operation: help, version or a usage
// error, with the stream it goes to and the exit status that follows.
struct Report {
    Stream stream = Stream::Stderr;
    std::string text;
    int status = 2;
};

// Parses the process arguments (program path first) into an Operation, or into the report
// that ends the run: help and version on stdout with status 0, usage errors on stderr with
// status 2.
std::variant<Operation, Report> parse_command_line(const std::vector<platform::OsString>& args);

}  // namespace tavrix
