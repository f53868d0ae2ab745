// Help pages, version lines and usage lines of the command tree.
#include "help.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "concat.h"

namespace tavrix::cli {
namespace {

// Builds the texts from a CommandDef and returns them as strings; printing is left to the caller.
// Each page function gathers its rows into sections, gets the matching usage line and hands both
// to render_help, which alone decides the layout. The functions share no state that changes, so
// they can be called in any order.
constexpr std::string_view HELP_FLAG_HELP = "Print help information";
constexpr std::string_view VERSION_FLAG_HELP = "Print version information";

constexpr std::string_view HELP_ABOUT = "Print this message or the help of the given subcommand(s)";
constexpr std::string_view HELP_VALUE_NAME = "SUBCOMMAND";
constexpr std::string_view HELP_ARG_HELP = "The subcommand whose help message to display";

struct Row {
    std::string left;
    // A view, unlike `left`, which is put together at run time: the constants above or the command
    // definition must outlive the row.
    std::string_view right;
};

struct Section {
    std::string_view heading;
    std::vector<Row> rows;
};

std::string render_help(const CommandDef& command, const std::string& title, std::string_view about,
                        const std::string& usage, const std::vector<Section>& sections) {
    std::string out = title;
    out += ' ';
    out += command.version;
    out += '\n';
    if (!about.empty()) {
        out += about;
        out += '\n';
    }
    out += "\nUSAGE:\n    ";
    out += usage;
    out += '\n';
    for (const Section& section : sections) {
        // A section without rows loses its heading too, so a subcommand that takes no arguments
        // shows no empty ARGS block.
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
            // Cannot wrap, as `width` is at least four more than any `left` in the section. In
            // OPTIONS the longest entry, "-V, --version", has 13 bytes, so width is 17 and "-h,
            // --help" (10 bytes) gets 7 blanks.
            out.append(width - row.left.size(), ' ');
            out += row.right;
            out += '\n';
        }
    }
    return out;
}

Section options_section() {
    return Section{"OPTIONS",
                   {{concat("-", HELP_SHORT, ", --", HELP_LONG), HELP_FLAG_HELP},
                    {concat("-", VERSION_SHORT, ", --", VERSION_LONG), VERSION_FLAG_HELP}}};
}

std::string subcommand_title(const CommandDef& command, std::string_view name) {
    std::string title(command.name);
    title += '-';
    title += name;
    return title;
}

}  // namespace

std::string root_usage(std::string_view program) {
    return concat(program, " <SUBCOMMAND>");
}

// With a required A and an optional B this gives "program sub <A> [B]", or "program sub <A>" when
// `required_only` is set.
std::string subcommand_usage(std::string_view program, const SubcommandDef& sub, bool required_only) {
    std::string usage(program);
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

std::string help_usage(std::string_view program) {
    return concat(program, " ", HELP_NAME, " [", HELP_VALUE_NAME, "]...");
}

std::string root_help(const CommandDef& command, std::string_view program) {
    Section subcommands{"SUBCOMMANDS", {}};
    for (const SubcommandDef& sub : command.subcommands) {
        subcommands.rows.push_back({std::string(sub.name), sub.about});
    }
    // Added before the sort, so that `help` takes its place in byte order among the defined names
    // instead of trailing them.
    subcommands.rows.push_back({std::string(HELP_NAME), HELP_ABOUT});
    std::sort(subcommands.rows.begin(), subcommands.rows.end(),
              [](const Row& a, const Row& b) { return a.left < b.left; });
    // The empty about text makes render_help leave out that line.
    return render_help(command, std::string(command.name), "", root_usage(program), {options_section(), subcommands});
}

std::string subcommand_help(const CommandDef& command, const SubcommandDef& sub, std::string_view program) {
    Section args{"ARGS", {}};
    for (const ArgDef& arg : sub.args) {
        // Angle brackets here even for an optional argument; only the usage line tells the two
        // apart.
        args.rows.push_back({concat("<", arg.value_name, ">"), arg.help});
    }
    // `false` keeps the optional arguments in the usage line, so it covers the same arguments as
    // the ARGS rows.
    return render_help(command, subcommand_title(command, sub.name), sub.about, subcommand_usage(program, sub, false),
                       {args, options_section()});
}

// Everything after `help` is taken as a subcommand name, so it has no flags of its own
// to list.
std::string help_subcommand_help(const CommandDef& command, std::string_view program) {
    Section args{"ARGS", {{concat("<", HELP_VALUE_NAME, ">..."), HELP_ARG_HELP}}};
    return render_help(command, subcommand_title(command, HELP_NAME), HELP_ABOUT, help_usage(program), {args});
}

std::string version_line(const CommandDef& command, const SubcommandDef* sub) {
    // `sub` is read only when it is not null.
    const std::string title = sub ? subcommand_title(command, sub->name) : std::string(command.name);
    return concat(title, " ", command.version, "\n");
}

}  // namespace tavrix::cli
