// The subcommand parser: tokens, matching and usage-error reports.
//
// An error report is "error: " and the message, the usage line of the command the error
// belongs to, and a pointer to --help. Tokens are handled left to right and the first
// help, version or error decides the outcome; missing arguments can only be seen once all
// tokens are read, so they come last. Help pages and usage lines are rendered in help.cpp,
// suggestions for mistyped words chosen in suggest.cpp.
#include "arg_parser.h"

#include <algorithm>
#include <cstddef>

#include "concat.h"
#include "exit_status.h"
#include "help.h"
#include "suggest.h"
#include "utf8.h"

namespace tavrix::cli {
namespace {

// Everything after the first "--" is a value, whatever it looks like.
constexpr std::string_view SEPARATOR = "--";
// What starts a flag's long name: "--help".
constexpr std::string_view LONG_PREFIX = "--";

// One command-line word in the forms the parser needs.
struct Token {
    const platform::OsString* os = nullptr;
    std::optional<std::string> utf8;  // set when the word is valid Unicode
    std::string display;              // UTF-8 with U+FFFD for invalid parts, for matching and reports
};

Report output_report(std::string text) {
    return Report{Stream::Stdout, std::move(text), 0};
}

// The frame of every error report: the message, the usage (as a section or, for a flag
// given a value, the bare line) and the pointer to --help.
Report framed_error(const std::string& message, const std::string& usage_block) {
    return Report{Stream::Stderr,
                  concat("error: ", message, "\n\n", usage_block, "\n\nFor more information try ", LONG_PREFIX,
                         HELP_LONG, "\n"),
                  USAGE_STATUS};
}

// A help or version flag written with "=value": the value is what was not expected.
Report flag_value_report(std::string_view flag, const std::string& value, const std::string& usage) {
    return framed_error(
        concat("The value '", value, "' was provided to '", flag, "' but it wasn't expecting any more values"), usage);
}

bool starts_with_dash(std::string_view s) {
    return !s.empty() && s.front() == '-';
}

// `subcommand_after_separator`: the argument names a subcommand but came after "--",
// which made it a value; the report says how to get the subcommand instead.
Report unexpected_argument(const std::string& arg, const std::optional<std::string>& suggestion,
                           const std::string& usage, bool subcommand_after_separator = false) {
    std::string message = concat("Found argument '", arg, "' which wasn't expected, or isn't valid in this context");
    if (suggestion) {
        message += concat("\n\n\tDid you mean '", *suggestion, "'?");
    }
    if (subcommand_after_separator) {
        message += concat("\n\n\tIf you tried to supply `", arg, "` as a subcommand, remove the '", SEPARATOR,
                          "' before it.");
    }
    if (starts_with_dash(arg)) {
        message += concat("\n\n\tIf you tried to supply `", arg, "` as a value rather than a flag, use `", SEPARATOR,
                          " ", arg, "`");
    }
    return usage_error_report(message, usage);
}

// "a", "a or b", "a, b or c".
std::string join_alternatives(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            out += i + 1 == names.size() ? " or " : ", ";
        }
        out += names[i];
    }
    return out;
}

enum class Flag { Help, Version };

// What an option word (one that starts with "-" and is longer than that) amounts to:
// the first help or version flag it names (with the value it was wrongly given, if any),
// or else the unknown argument to report.
struct OptionScan {
    std::optional<Flag> flag;
    std::optional<std::string> value;  // "--help=foo": "foo"
    std::string unknown;
    std::optional<std::string> suggestion;
};

bool is_option(const Token& t) {
    return t.display.size() > 1 && t.display.front() == '-' && t.display != SEPARATOR;
}

OptionScan scan_option(const Token& t) {
    const std::string& word = t.display;
    if (word.starts_with(LONG_PREFIX)) {
        const std::string name = word.substr(LONG_PREFIX.size());
        const std::size_t eq = name.find('=');
        const std::string base = eq == std::string::npos ? name : name.substr(0, eq);
        std::optional<std::string> value;
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
        }
        if (base == HELP_LONG) {
            return {Flag::Help, value, {}, {}};
        }
        if (base == VERSION_LONG) {
            return {Flag::Version, value, {}, {}};
        }
        OptionScan scan{std::nullopt, std::nullopt, concat(LONG_PREFIX, base), std::nullopt};
        const std::vector<std::string> close = nearest_names(base, {std::string(HELP_LONG), std::string(VERSION_LONG)});
        if (!close.empty()) {
            scan.suggestion = concat(LONG_PREFIX, close.front());
        }
        return scan;
    }
    // A cluster of short flags ("-hV", "-xh") is read from the left, and the first flag
    // decides: help and version act at once, anything else is not expected.
    const std::string_view first = std::string_view(word).substr(1, decode_utf8(word, 1).length);
    if (first == HELP_SHORT) {
        return {Flag::Help, {}, {}, {}};
    }
    if (first == VERSION_SHORT) {
        return {Flag::Version, {}, {}, {}};
    }
    return {std::nullopt, std::nullopt, concat("-", first), std::nullopt};
}

class Parser {
public:
    Parser(const CommandDef& command, const std::vector<platform::OsString>& args)
        : command_(command), program_(program_name(command, args)) {
        for (std::size_t i = 1; i < args.size(); ++i) {
            Token t;
            t.os = &args[i];
            t.utf8 = platform::to_utf8(args[i]);
            t.display = t.utf8 ? *t.utf8 : platform::to_utf8_lossy(args[i]);
            tokens_.push_back(std::move(t));
        }
    }

    std::variant<ParseMatches, Report> parse() {
        bool trailing = false;
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            const Token& t = tokens_[i];
            if (!trailing) {
                if (t.display == SEPARATOR) {
                    trailing = true;
                    continue;
                }
                if (is_option(t)) {
                    return option_report(scan_option(t), nullptr);
                }
                if (t.display == HELP_NAME) {
                    return help_subcommand(i + 1);
                }
                if (const SubcommandDef* sub = find_subcommand(t.display)) {
                    return parse_subcommand(*sub, i + 1);
                }
                // A word close to subcommand names is taken for a mistyped subcommand.
                // After "--" every word is a value, so it is never suggested against.
                const std::vector<std::string> close = nearest_names(t.display, subcommand_names());
                if (!close.empty()) {
                    return usage_error_report(concat(unrecognized_subcommand_message(t.display), "\n\n\tDid you mean ",
                                               join_alternatives(close),
                                               "?\n\nIf you believe you received this message in error, "
                                               "try re-running with '",
                                               program_, " ", SEPARATOR, " ", t.display, "'"),
                                        root_usage(program_));
                }
            }
            // The root takes no values of its own.
            const bool names_subcommand = t.display == HELP_NAME || find_subcommand(t.display) != nullptr;
            return unexpected_argument(t.display, std::nullopt, root_usage(program_), names_subcommand);
        }
        // No subcommand: the root help, as an error.
        return Report{Stream::Stderr, root_help(command_, program_), USAGE_STATUS};
    }

private:
    // The report an option word leads to, on the root (`sub` null) or on a subcommand.
    Report option_report(const OptionScan& scan, const SubcommandDef* sub) const {
        const std::string usage = sub ? subcommand_usage(program_, *sub, false) : root_usage(program_);
        if (!scan.flag) {
            return unexpected_argument(scan.unknown, scan.suggestion, usage);
        }
        if (scan.value) {
            const std::string_view name = scan.flag == Flag::Help ? HELP_LONG : VERSION_LONG;
            return flag_value_report(concat(LONG_PREFIX, name), *scan.value, usage);
        }
        if (scan.flag == Flag::Help) {
            return output_report(sub ? subcommand_help(command_, *sub, program_) : root_help(command_, program_));
        }
        return output_report(version_line(command_, sub));
    }

    const SubcommandDef* find_subcommand(std::string_view name) const {
        for (const SubcommandDef& sub : command_.subcommands) {
            if (sub.name == name) {
                return &sub;
            }
        }
        return nullptr;
    }

    std::vector<std::string> subcommand_names() const {
        std::vector<std::string> names;
        for (const SubcommandDef& sub : command_.subcommands) {
            names.emplace_back(sub.name);
        }
        names.emplace_back(HELP_NAME);
        return names;
    }

    // `help` followed by a path of subcommand names: the help of the command it leads
    // to. Every word counts as a name here, flags included.
    Report help_subcommand(std::size_t first) const {
        enum class Node { Root, Sub, Help };
        Node node = Node::Root;
        const SubcommandDef* sub = nullptr;
        for (std::size_t i = first; i < tokens_.size(); ++i) {
            const Token& t = tokens_[i];
            const SubcommandDef* found = nullptr;
            if (node == Node::Root) {
                if (t.display == HELP_NAME) {
                    node = Node::Help;
                    continue;
                }
                found = find_subcommand(t.display);
            }
            // The subcommands and `help` itself have no subcommands below them. The
            // report carries the usage of the command whose subcommands were searched.
            if (found == nullptr) {
                std::string usage = node == Node::Sub    ? subcommand_usage(program_, *sub, false)
                                    : node == Node::Help ? help_usage(program_)
                                                         : root_usage(program_);
                return usage_error_report(unrecognized_subcommand_message(t.display), usage);
            }
            node = Node::Sub;
            sub = found;
        }
        switch (node) {
            case Node::Sub:
                return output_report(subcommand_help(command_, *sub, program_));
            case Node::Help:
                return output_report(help_subcommand_help(command_, program_));
            case Node::Root:
                break;
        }
        return output_report(root_help(command_, program_));
    }

    std::variant<ParseMatches, Report> parse_subcommand(const SubcommandDef& sub, std::size_t first) const {
        SubcommandMatches matches(std::string(sub.name), sub.args);
        std::size_t given = 0;
        bool trailing = false;
        for (std::size_t i = first; i < tokens_.size(); ++i) {
            const Token& t = tokens_[i];
            if (!trailing && t.display == SEPARATOR) {
                trailing = true;
                continue;
            }
            if (!trailing && is_option(t)) {
                return option_report(scan_option(t), &sub);
            }
            if (given == sub.args.size()) {
                return unexpected_argument(t.display, std::nullopt, subcommand_usage(program_, sub, false));
            }
            const ArgDef& def = sub.args[given];
            SubcommandMatches::Value value{*t.os, {}};
            if (def.kind == ValueKind::Text) {
                if (!t.utf8) {
                    return usage_error_report("Invalid UTF-8 was detected in one or more arguments",
                                        subcommand_usage(program_, sub, false));
                }
                value.text = *t.utf8;
            }
            matches.set(def.id, std::move(value));
            ++given;
        }
        std::string missing;
        for (std::size_t k = given; k < sub.args.size(); ++k) {
            if (sub.args[k].required) {
                missing += concat("\n    <", sub.args[k].value_name, ">");
            }
        }
        if (!missing.empty()) {
            return usage_error_report(concat("The following required arguments were not provided:", missing),
                                subcommand_usage(program_, sub, true));
        }
        return ParseMatches{std::move(matches)};
    }

    const CommandDef& command_;
    std::string program_;
    std::vector<Token> tokens_;
};

[[noreturn]] void access_mismatch(std::string_view id, std::string_view detail) {
    platform::write_stderr(concat("Mismatch between definition and access of `", id, "`. ", detail, "\n"));
    platform::exit_process(FATAL_STATUS);
}

}  // namespace

void SubcommandMatches::set(std::string_view id, Value value) {
    values_.emplace_back(std::string(id), std::move(value));
}

const SubcommandMatches::Value* SubcommandMatches::find(std::string_view id, ValueKind access) const {
    const auto def = std::find_if(defs_.begin(), defs_.end(), [&](const ArgDef& d) { return d.id == id; });
    if (def == defs_.end()) {
        access_mismatch(id, concat("It is not an argument of `", name_, "`."));
    }
    if (def->kind != access) {
        access_mismatch(id, def->kind == ValueKind::Text ? "It is declared as text and was read as a file path."
                                                         : "It is declared as a file path and was read as text.");
    }
    for (const auto& [value_id, value] : values_) {
        if (value_id == id) {
            return &value;
        }
    }
    return nullptr;
}

std::optional<platform::OsString> SubcommandMatches::get_os(std::string_view id) const {
    if (const Value* v = find(id, ValueKind::FilePath)) {
        return v->os;
    }
    return std::nullopt;
}

std::optional<std::string> SubcommandMatches::get_text(std::string_view id) const {
    if (const Value* v = find(id, ValueKind::Text)) {
        return v->text;
    }
    return std::nullopt;
}

std::variant<ParseMatches, Report> parse_args(const CommandDef& command, const std::vector<platform::OsString>& args) {
    return Parser(command, args).parse();
}

std::string program_name(const CommandDef& command, const std::vector<platform::OsString>& args) {
    std::string name = args.empty() ? std::string() : platform::program_file_name(args.front());
    if (name.empty()) {
        name = std::string(command.name);
    }
    return name;
}

Report usage_error_report(const std::string& message, const std::string& usage) {
    return framed_error(message, concat("USAGE:\n    ", usage));
}

std::string unrecognized_subcommand_message(std::string_view word) {
    return concat("The subcommand '", word, "' wasn't recognized");
}

}  // namespace tavrix::cli
