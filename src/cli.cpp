// The command-line parser of tavrix: command tree, tokens, help, version and usage-error reports.
//
// The reports follow one layout throughout: help is a title line, the about text, a
// USAGE section and then ARGS, OPTIONS and SUBCOMMANDS, each only when there is something
// to list; an error report is "error: " and the message, the usage line of the command the
// error belongs to, and a pointer to --help. Tokens are handled left to right and the
// first help, version or error decides the outcome; missing arguments can only be seen
// once all tokens are read, so they come last.
#include "cli.h"

#include <algorithm>
#include <cstddef>

#include "cli_internal.h"
#include "concat.h"

namespace tavrix::cli {
namespace {

constexpr std::string_view HELP_FLAG_HELP = "Print help information";
constexpr std::string_view VERSION_FLAG_HELP = "Print version information";

// The automatic `help` subcommand of the root; it is not part of the command definition
// but is listed, matched and described like a subcommand.
constexpr std::string_view HELP_NAME = "help";
constexpr std::string_view HELP_ABOUT = "Print this message or the help of the given subcommand(s)";
constexpr std::string_view HELP_VALUE_NAME = "SUBCOMMAND";
constexpr std::string_view HELP_ARG_HELP = "The subcommand whose help message to display";

// One command-line word in the forms the parser needs.
struct Token {
    const platform::OsString* os = nullptr;
    std::optional<std::string> utf8;  // set when the word is valid Unicode
    std::string display;              // UTF-8 with U+FFFD for invalid parts, for matching and reports
};

struct Row {
    std::string left;
    std::string_view right;
};

struct Section {
    std::string_view heading;
    std::vector<Row> rows;
};

std::string render_help(const std::string& title, std::string_view about, const std::string& usage,
                        const std::vector<Section>& sections) {
    std::string out = title;
    out += ' ';
    out += VERSION;
    out += '\n';
    if (!about.empty()) {
        out += about;
        out += '\n';
    }
    out += "\nUSAGE:\n    ";
    out += usage;
    out += '\n';
    for (const Section& section : sections) {
        if (section.rows.empty()) {
            continue;
        }
        std::size_t width = 0;
        for (const Row& row : section.rows) {
            width = std::max(width, row.left.size());
        }
        // Each section's second column starts four blanks after its longest entry. Rows
        // without a help text are padded all the same.
        width += 4;
        out += '\n';
        out += section.heading;
        out += ":\n";
        for (const Row& row : section.rows) {
            out += "    ";
            out += row.left;
            out.append(width - row.left.size(), ' ');
            out += row.right;
            out += '\n';
        }
    }
    return out;
}

Section options_section() {
    return Section{"OPTIONS", {{"-h, --help", HELP_FLAG_HELP}, {"-V, --version", VERSION_FLAG_HELP}}};
}

std::string subcommand_title(std::string_view name) {
    std::string title(ROOT_NAME);
    title += '-';
    title += name;
    return title;
}

std::string root_usage(const std::string& program) {
    return concat(program, " <SUBCOMMAND>");
}

// The usage line of a subcommand: all of its arguments, or only the required ones (the
// form that a report of missing arguments shows).
std::string subcommand_usage(const std::string& program, const SubcommandDef& sub, bool required_only) {
    std::string usage = program;
    usage += ' ';
    usage += sub.name;
    for (const ArgDef& arg : sub.args) {
        if (required_only && !arg.required) {
            continue;
        }
        usage += arg.required ? " <" : " [";
        usage += arg.value_name;
        usage += arg.required ? ">" : "]";
    }
    return usage;
}

std::string help_usage(const std::string& program) {
    return concat(program, " help [", HELP_VALUE_NAME, "]...");
}

std::string root_help(const CommandDef& command, const std::string& program) {
    Section subcommands{"SUBCOMMANDS", {}};
    for (const SubcommandDef& sub : command.subcommands) {
        subcommands.rows.push_back({std::string(sub.name), sub.about});
    }
    subcommands.rows.push_back({std::string(HELP_NAME), HELP_ABOUT});
    std::sort(subcommands.rows.begin(), subcommands.rows.end(),
              [](const Row& a, const Row& b) { return a.left < b.left; });
    return render_help(std::string(command.name), "", root_usage(program), {options_section(), subcommands});
}

std::string subcommand_help(const SubcommandDef& sub, const std::string& program) {
    Section args{"ARGS", {}};
    for (const ArgDef& arg : sub.args) {
        args.rows.push_back({concat("<", arg.value_name, ">"), arg.help});
    }
    return render_help(subcommand_title(sub.name), sub.about, subcommand_usage(program, sub, false),
                       {args, options_section()});
}

// The help of the help subcommand itself. Everything after `help` is taken as a
// subcommand name, so it has no flags of its own to list.
std::string help_subcommand_help(const std::string& program) {
    Section args{"ARGS", {{concat("<", HELP_VALUE_NAME, ">..."), HELP_ARG_HELP}}};
    return render_help(subcommand_title(HELP_NAME), HELP_ABOUT, help_usage(program), {args});
}

Report output_report(std::string text) {
    return Report{Stream::Stdout, std::move(text), 0};
}

// The frame of every error report: the message, the usage (as a section or, for a flag
// given a value, the bare line) and the pointer to --help.
Report framed_error(const std::string& message, const std::string& usage_block) {
    return Report{Stream::Stderr,
                  concat("error: ", message, "\n\n", usage_block, "\n\nFor more information try --help\n"), 2};
}

Report error_report(const std::string& message, const std::string& usage) {
    return framed_error(message, concat("USAGE:\n    ", usage));
}

// A help or version flag written with "=value": the value is what was not expected.
Report flag_value_report(std::string_view flag, const std::string& value, const std::string& usage) {
    return framed_error(
        concat("The value '", value, "' was provided to '", flag, "' but it wasn't expecting any more values"), usage);
}

bool starts_with_dash(std::string_view s) {
    return !s.empty() && s.front() == '-';
}

// `after_separator`: the argument names a subcommand but came after "--", which made it a
// value; the report says how to get the subcommand instead.
Report unexpected_argument(const std::string& arg, const std::optional<std::string>& suggestion,
                           const std::string& usage, bool subcommand_after_separator = false) {
    std::string message = concat("Found argument '", arg, "' which wasn't expected, or isn't valid in this context");
    if (suggestion) {
        message += concat("\n\n\tDid you mean '", *suggestion, "'?");
    }
    if (subcommand_after_separator) {
        message += concat("\n\n\tIf you tried to supply `", arg, "` as a subcommand, remove the '--' before it.");
    }
    if (starts_with_dash(arg)) {
        message += concat("\n\n\tIf you tried to supply `", arg, "` as a value rather than a flag, use `-- ", arg, "`");
    }
    return error_report(message, usage);
}

std::string unrecognized_subcommand_message(const std::string& word) {
    return concat("The subcommand '", word, "' wasn't recognized");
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
    return t.display.size() > 1 && t.display.front() == '-' && t.display != "--";
}

std::size_t code_point_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    return 2;
}

OptionScan scan_option(const Token& t) {
    const std::string& word = t.display;
    if (word.starts_with("--")) {
        const std::string name = word.substr(2);
        const std::size_t eq = name.find('=');
        const std::string base = eq == std::string::npos ? name : name.substr(0, eq);
        std::optional<std::string> value;
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
        }
        if (base == "help") {
            return {Flag::Help, value, {}, {}};
        }
        if (base == "version") {
            return {Flag::Version, value, {}, {}};
        }
        OptionScan scan{std::nullopt, std::nullopt, concat("--", base), std::nullopt};
        const std::vector<std::string> close = nearest_names(base, {"help", "version"});
        if (!close.empty()) {
            scan.suggestion = concat("--", close.front());
        }
        return scan;
    }
    // A cluster of short flags ("-hV", "-xh") is read from the left, and the first flag
    // decides: help and version act at once, anything else is not expected.
    const std::size_t len = std::min(code_point_length(static_cast<unsigned char>(word[1])), word.size() - 1);
    const std::string_view first = std::string_view(word).substr(1, len);
    if (first == "h") {
        return {Flag::Help, {}, {}, {}};
    }
    if (first == "V") {
        return {Flag::Version, {}, {}, {}};
    }
    return {std::nullopt, std::nullopt, concat("-", first), std::nullopt};
}

// The name usage lines give the program: the file name it was started as ("tavrix",
// "tavrix.exe"), or the root's name when the program path is missing or empty.
std::string program_name(const std::vector<platform::OsString>& args) {
    std::string name = args.empty() ? std::string() : platform::program_file_name(args.front());
    if (name.empty()) {
        name = std::string(ROOT_NAME);
    }
    return name;
}

class Parser {
public:
    Parser(const CommandDef& command, const std::vector<platform::OsString>& args)
        : command_(command), program_(program_name(args)) {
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
                if (t.display == "--") {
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
                    return error_report(concat(unrecognized_subcommand_message(t.display), "\n\n\tDid you mean ",
                                               join_alternatives(close),
                                               "?\n\nIf you believe you received this message in error, "
                                               "try re-running with '",
                                               program_, " -- ", t.display, "'"),
                                        root_usage(program_));
                }
            }
            // The root takes no values of its own.
            const bool names_subcommand = t.display == HELP_NAME || find_subcommand(t.display) != nullptr;
            return unexpected_argument(t.display, std::nullopt, root_usage(program_), names_subcommand);
        }
        // No subcommand: the root help, as an error.
        return Report{Stream::Stderr, root_help(command_, program_), 2};
    }

private:
    // The report an option word leads to, on the root (`sub` null) or on a subcommand.
    Report option_report(const OptionScan& scan, const SubcommandDef* sub) const {
        const std::string usage = sub ? subcommand_usage(program_, *sub, false) : root_usage(program_);
        if (!scan.flag) {
            return unexpected_argument(scan.unknown, scan.suggestion, usage);
        }
        if (scan.value) {
            return flag_value_report(scan.flag == Flag::Help ? "--help" : "--version", *scan.value, usage);
        }
        if (scan.flag == Flag::Help) {
            return output_report(sub ? subcommand_help(*sub, program_) : root_help(command_, program_));
        }
        const std::string title = sub ? subcommand_title(sub->name) : std::string(command_.name);
        return output_report(concat(title, " ", command_.version, "\n"));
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
                return error_report(unrecognized_subcommand_message(t.display), usage);
            }
            node = Node::Sub;
            sub = found;
        }
        switch (node) {
            case Node::Sub:
                return output_report(subcommand_help(*sub, program_));
            case Node::Help:
                return output_report(help_subcommand_help(program_));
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
            if (!trailing && t.display == "--") {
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
                    return error_report("Invalid UTF-8 was detected in one or more arguments",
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
            return error_report(concat("The following required arguments were not provided:", missing),
                                subcommand_usage(program_, sub, true));
        }
        return ParseMatches{std::move(matches)};
    }

    const CommandDef& command_;
    std::string program_;
    std::vector<Token> tokens_;
};

std::vector<char32_t> code_points(std::string_view utf8) {
    std::vector<char32_t> out;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[pos]);
        const std::size_t len = std::min(code_point_length(lead), utf8.size() - pos);
        char32_t cp = len == 1 ? lead : lead & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[pos + k]) & 0x3F);
        }
        out.push_back(cp);
        pos += len;
    }
    return out;
}

[[noreturn]] void access_mismatch(std::string_view id, std::string_view detail) {
    platform::write_stderr(concat("Mismatch between definition and access of `", id, "`. ", detail, "\n"));
    platform::exit_process(101);
}

}  // namespace

CommandDef build_command() {
    return CommandDef{
        ROOT_NAME,
        VERSION,
        {
            {"compress",
             "压缩文件",
             {{"input", "INPUT", true, ValueKind::FilePath, "被压缩文件"},
              {"output", "OUTPUT", true, ValueKind::FilePath, "压缩后结果文件"}}},
            {"decompress",
             "解压文件",
             {{"input", "INPUT", true, ValueKind::FilePath, "被解压文件"},
              {"output", "OUTPUT", true, ValueKind::FilePath, "解压缩后文件"}}},
            {"encrypt",
             "加密文件",
             {{"input", "INPUT", true, ValueKind::FilePath, "被加密文件"},
              {"output", "OUTPUT", true, ValueKind::FilePath, "加密后文件"},
              {"password", "PASSWORD", false, ValueKind::Text, "加密密码"}}},
            // decrypt's input has no help text; its password shares encrypt's.
            {"decrypt",
             "解密文件",
             {{"input", "INPUT", true, ValueKind::FilePath, ""},
              {"output", "OUTPUT", true, ValueKind::FilePath, "解密后文件"},
              {"password", "PASSWORD", false, ValueKind::Text, "加密密码"}}},
        },
    };
}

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

lumo::Result<Operation, UsageError> parse_operation(const ParseMatches& matches) {
    if (!matches.subcommand) {
        return lumo::unexpected(UsageError{UsageErrorKind::MissingSubcommand,
                                           "A subcommand is required but one was not provided."});
    }
    const SubcommandMatches& sub = *matches.subcommand;
    Operation op;
    if (sub.name() == "compress") {
        op.kind = OperationKind::Compress;
    } else if (sub.name() == "decompress") {
        op.kind = OperationKind::Decompress;
    } else if (sub.name() == "encrypt") {
        op.kind = OperationKind::Encrypt;
    } else if (sub.name() == "decrypt") {
        op.kind = OperationKind::Decrypt;
    } else {
        return lumo::unexpected(
            UsageError{UsageErrorKind::UnrecognizedSubcommand, unrecognized_subcommand_message(sub.name())});
    }
    for (const auto& [id, field] : {std::pair{"input", &op.input}, std::pair{"output", &op.output}}) {
        std::optional<platform::OsString> value = sub.get_os(id);
        if (!value) {
            return lumo::unexpected(
                UsageError{UsageErrorKind::MissingRequiredArgument,
                           concat("The following required argument was not provided: ", id)});
        }
        *field = std::move(*value);
    }
    if (op.kind == OperationKind::Encrypt || op.kind == OperationKind::Decrypt) {
        op.password = sub.get_text("password");
    }
    return op;
}

Report format_usage_error(std::string_view program, const UsageError& error) {
    // Each of these errors is about the command line as a whole, so the root's usage
    // line goes with it.
    return error_report(error.message, root_usage(std::string(program)));
}

double jaro_winkler(std::string_view a_text, std::string_view b_text) {
    const std::vector<char32_t> a = code_points(a_text);
    const std::vector<char32_t> b = code_points(b_text);
    if (a.empty() && b.empty()) {
        return 1.0;
    }
    if (a.empty() || b.empty()) {
        return 0.0;
    }
    const std::size_t longer = std::max(a.size(), b.size());
    const std::size_t window = longer / 2 > 0 ? longer / 2 - 1 : 0;
    std::vector<bool> a_matched(a.size(), false);
    std::vector<bool> b_matched(b.size(), false);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t lo = i > window ? i - window : 0;
        const std::size_t hi = std::min(b.size(), i + window + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            if (!b_matched[j] && a[i] == b[j]) {
                a_matched[i] = true;
                b_matched[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) {
        return 0.0;
    }
    std::size_t half_transpositions = 0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_matched[i]) {
            continue;
        }
        while (!b_matched[j]) {
            ++j;
        }
        if (a[i] != b[j]) {
            ++half_transpositions;
        }
        ++j;
    }
    const double m = static_cast<double>(matches);
    const double t = static_cast<double>(half_transpositions / 2);
    const double jaro = (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
    std::size_t prefix = 0;
    while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
        ++prefix;
    }
    return jaro + static_cast<double>(prefix) * 0.1 * (1.0 - jaro);
}

std::vector<std::string> nearest_names(std::string_view word, const std::vector<std::string>& candidates) {
    double best = SUGGESTION_THRESHOLD;
    std::vector<std::string> names;
    for (const std::string& candidate : candidates) {
        const double score = jaro_winkler(word, candidate);
        if (score > best) {
            best = score;
            names.clear();
        }
        // Equal scores come from the same computation on equally placed characters, so
        // they compare equal exactly.
        if (score == best && score > SUGGESTION_THRESHOLD) {
            names.push_back(candidate);
        }
    }
    return names;
}

}  // namespace tavrix::cli

namespace tavrix {

std::variant<Operation, Report> parse_command_line(const std::vector<platform::OsString>& args) {
    const cli::CommandDef command = cli::build_command();
    std::variant<cli::ParseMatches, Report> parsed = cli::parse_args(command, args);
    if (auto* report = std::get_if<Report>(&parsed)) {
        return std::move(*report);
    }
    lumo::Result<Operation, cli::UsageError> op = cli::parse_operation(std::get<cli::ParseMatches>(parsed));
    if (!op) {
        // The parser already rejects every command line that leads here; this stays as a
        // safety net with the same framing as the parser's own reports.
        return cli::format_usage_error(cli::program_name(args), op.error());
    }
    return std::move(op).value();
}

}  // namespace tavrix
