// The texts that describe the command tree: help pages, version lines and usage lines.
//
// A help page is a title line with the version, the about text when there is one, a
// USAGE section and then ARGS, OPTIONS and SUBCOMMANDS, each only when there is something
// to list. Usage lines name the program after the file it was started as; titles and
// version lines use the root's own name and version.
#pragma once

#include <string>
#include <string_view>

#include "command_tree.h"

namespace tavrix::cli {

// The automatic flags of every command, by their short and long names.
inline constexpr std::string_view HELP_SHORT = "h";
inline constexpr std::string_view HELP_LONG = "help";
inline constexpr std::string_view VERSION_SHORT = "V";
inline constexpr std::string_view VERSION_LONG = "version";

// The automatic `help` subcommand of the root; it is not part of the command definition
// but is listed, matched and described like a subcommand.
inline constexpr std::string_view HELP_NAME = "help";

std::string root_usage(std::string_view program);

// The usage line of a subcommand: all of its arguments, or only the required ones (the
// form that a report of missing arguments shows).
std::string subcommand_usage(std::string_view program, const SubcommandDef& sub, bool required_only);

std::string help_usage(std::string_view program);

std::string root_help(const CommandDef& command, std::string_view program);
std::string subcommand_help(const CommandDef& command, const SubcommandDef& sub, std::string_view program);

// The help of the help subcommand itself.
std::string help_subcommand_help(const CommandDef& command, std::string_view program);

// "tavrix 0.1.0\n" for the root (`sub` null), "tavrix-compress 0.1.0\n" for a subcommand.
std::string version_line(const CommandDef& command, const SubcommandDef* sub);

}  // namespace tavrix::cli
