// The command line: the parse of the process arguments into one Operation.
#pragma once

#include <variant>
#include <vector>

#include "operation.h"
#include "platform.h"
#include "report.h"

namespace tavrix {

// Parses the process arguments (program path first) into an Operation, or into the report
// that ends the run: help and version on stdout with status 0, usage errors on stderr with
// status 2.
std::variant<Operation, Report> parse_command_line(const std::vector<platform::OsString>& args);

}  // namespace tavrix
