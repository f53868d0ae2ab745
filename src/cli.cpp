// The command line: tavrix's command tree (commands.cpp) through the parser (arg_parser.cpp).
#include "cli.h"

#include <utility>

#include "arg_parser.h"
#include "commands.h"

namespace tavrix {

std::variant<Operation, Report> parse_command_line(const std::vector<platform::OsString>& args) {
    const cli::CommandDef command = cli::build_command();
    std::variant<cli::ParseMatches, Report> parsed = cli::parse_args(command, args);
    if (auto* report = std::get_if<Report>(&parsed)) {
        return std::move(*report);
    }
    Result<Operation, cli::UsageError> op = cli::parse_operation(std::get<cli::ParseMatches>(parsed));
    if (!op) {
        // parse_args reports a missing subcommand or path itself, so this is reached only if
        // the command tree and parse_operation disagree; the report is framed as the
        // parser's own.
        return cli::format_usage_error(cli::program_name(command, args), op.error());
    }
    return std::move(op).value();
}

}  // namespace tavrix
