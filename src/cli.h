// The command line: the command tree of tavrix and the parse of the process arguments into one Operation.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "exit_status.h"
#include "operation.h"
#include "platform.h"

namespace tavrix {

enum class Stream { Stdout, Stderr };

// What the parser prints instead of producing an Operation: help, version or a usage
// error, with the stream it goes to and the exit status that follows.
struct Report {
    Stream stream = Stream::Stderr;
    std::string text;
    int status = USAGE_STATUS;
};

// Parses the process arguments (program path first) into an Operation, or into the report
// that ends the run: help and version on stdout with status 0, usage errors on stderr with
// status 2.
std::variant<Operation, Report> parse_command_line(const std::vector<platform::OsString>& args);

}  // namespace tavrix
