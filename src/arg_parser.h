// A general parser of subcommand command lines: it matches the process arguments against a
// command tree (command_tree.h) and gives the values of the subcommand used, or the report
// of help, version or a usage error. The command tree of tavrix and the conversion of the
// values into an Operation are in commands.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "command_tree.h"
#include "platform.h"
#include "report.h"

namespace tavrix::cli {

// The values one subcommand received, read by argument id with the kind the argument was
// declared with. Reading with another kind is a programming error that ends the run.
class SubcommandMatches {
public:
    struct Value {
        platform::OsString os;
        std::string text;  // the UTF-8 form, filled for Text arguments
    };

    SubcommandMatches(std::string name, std::vector<ArgDef> defs)
        : name_(std::move(name)), defs_(std::move(defs)) {}

    const std::string& name() const { return name_; }
    void set(std::string_view id, Value value);

    std::optional<platform::OsString> get_os(std::string_view id) const;
    std::optional<std::string> get_text(std::string_view id) const;

private:
    const Value* find(std::string_view id, ValueKind access) const;

    std::string name_;
    std::vector<ArgDef> defs_;
    std::vector<std::pair<std::string, Value>> values_;
};

// A successful parse: the subcommand given, if any.
struct ParseMatches {
    std::optional<SubcommandMatches> subcommand;
};

// Tokenises and matches the arguments (program path first) against `command`. Returns the
// matches, or the report of help, version or a usage error: help and version on stdout with
// status 0, usage errors on stderr with status 2.
std::variant<ParseMatches, Report> parse_args(const CommandDef& command,
                                              const std::vector<platform::OsString>& args);

// The name usage lines give the program: the file name it was started as ("tavrix",
// "tavrix.exe"), or the root's name when the program path is missing or empty.
std::string program_name(const CommandDef& command, const std::vector<platform::OsString>& args);

// A usage error in the parser's frame: "error: " and the message, the usage line, and a
// pointer to --help; on stderr with status 2.
Report usage_error_report(const std::string& message, const std::string& usage);

// The message of a word where a subcommand name was expected.
std::string unrecognized_subcommand_message(std::string_view word);

}  // namespace tavrix::cli
