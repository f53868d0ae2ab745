// The command tree of tavrix and the conversion of a parse into an Operation.
#pragma once

#include <string>
#include <string_view>

#include "arg_parser.h"
#include "command_tree.h"
#include "operation.h"
#include "report.h"
#include "result.h"

namespace tavrix::cli {

// The command tree: the root `tavrix` with compress, decompress, encrypt and decrypt.
CommandDef build_command();

enum class UsageErrorKind { MissingSubcommand, UnrecognizedSubcommand, MissingRequiredArgument };

struct UsageError {
    UsageErrorKind kind;
    std::string message;
};

// Turns the matches of a parse against build_command() into an Operation.
Result<Operation, UsageError> parse_operation(const ParseMatches& matches);

// The error report (stderr, status 2) for a failure of parse_operation, framed like the
// parser's own reports, with `program` naming the executable in the usage line.
Report format_usage_error(std::string_view program, const UsageError& error);

}  // namespace tavrix::cli
