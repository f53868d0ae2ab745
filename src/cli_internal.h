// Internals of the command-line parser, exposed for tests: the command definition, the
// raw parse result and the conversion to an Operation.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli.h"
#include "result.h"
#include "tavrix_version.h"

namespace tavrix::cli {

inline constexpr std::string_view ROOT_NAME = "tavrix";
inline constexpr std::string_view VERSION = TAVRIX_VERSION;

// How an argument's value is taken: a file path stays an OS string; text must be valid
// Unicode and is kept as UTF-8.
enum class ValueKind { FilePath, Text };

struct ArgDef {
    std::string_view id;          // "input"
    std::string_view value_name;  // "INPUT"
    bool required = true;
    ValueKind kind = ValueKind::FilePath;
    std::string_view help;        // empty: the argument has no help text
};

struct SubcommandDef {
    std::string_view name;
    std::string_view about;
    std::vector<ArgDef> args;  // positionals, in position order
};

struct CommandDef {
    std::string_view name;
    std::string_view version;
    std::vector<SubcommandDef> subcommands;  // in definition order
};

// The command tree: the root `tavrix` with compress, decompress, encrypt and decrypt.
CommandDef build_command();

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
// matches, or the report of help, version or a usage error.
std::variant<ParseMatches, Report> parse_args(const CommandDef& command,
                                              const std::vector<platform::OsString>& args);

enum class UsageErrorKind { MissingSubcommand, UnrecognizedSubcommand, MissingRequiredArgument };

struct UsageError {
    UsageErrorKind kind;
    std::string message;
};

// Turns the matches into an Operation.
Result<Operation, UsageError> parse_operation(const ParseMatches& matches);

// The error report (stderr, status 2) for a failure of parse_operation, framed like the
// parser's own reports, with `program` naming the executable in the usage line.
Report format_usage_error(std::string_view program, const UsageError& error);

}  // namespace tavrix::cli
