// A command tree as the parser (arg_parser.h) matches it and the help texts (help.h) describe
// it: a root command with subcommands, each taking positional arguments. The tree of tavrix
// itself is in commands.cpp.
#pragma once

#include <string_view>
#include <vector>

namespace tavrix::cli {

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

}  // namespace tavrix::cli
