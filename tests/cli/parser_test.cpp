// The command-line parser in-process: accepted command lines, reports, the help path,
// the program name, the conversion to an Operation and the suggestion rule.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "suggest.h"
#include "test_support.h"

namespace tavrix::test {
namespace {

// Expected in full by two groups of rows in REPORT_CASES: asking for help gives it on stdout with
// status 0, while naming no subcommand gives it on stderr with status 2. The subcommands stand in
// alphabetical order here, decrypt before encrypt, whereas suggestions list encrypt before
// decrypt, so one order can't be inferred from the other.
const std::string ROOT_HELP =
    "tavrix 0.1.0\n\nUSAGE:\n    tavrix <SUBCOMMAND>\n\nOPTIONS:\n"
    "    -h, --help       Print help information\n"
    "    -V, --version    Print version information\n\nSUBCOMMANDS:\n"
    "    compress      压缩文件\n"
    "    decompress    解压文件\n"
    "    decrypt       解密文件\n"
    "    encrypt       加密文件\n"
    "    help          Print this message or the help of the given subcommand(s)\n";

std::string error_text(const std::string& message, const std::string& usage) {
    // The message may span several lines. Hints are appended to it by the caller and so land above
    // the USAGE heading, as in unexpected("--foo") + value_hint("--foo").
    return "error: " + message + "\n\nUSAGE:\n    " + usage + "\n\nFor more information try --help\n";
}

// A flag that takes no value, given one: the usage line stands alone, without a heading.
std::string flag_value_error(const std::string& value, const std::string& flag, const std::string& usage) {
    // The value is quoted even when it is empty, so "--help=" is reported as The value ''. Only
    // the first "=" splits flag from value: "--version=a=b" gives the value "a=b".
    return "error: The value '" + value + "' was provided to '" + flag +
           "' but it wasn't expecting any more values\n\n" + usage + "\n\nFor more information try --help\n";
}

// Pass the argument as the parser quotes it, which is not always the word typed: "--foo=bar" is
// reported as "--foo", and the cluster "-xh" as "-x", the one letter that failed.
std::string unexpected(const std::string& arg) {
    return "Found argument '" + arg + "' which wasn't expected, or isn't valid in this context";
}

// Starts with its own blank line and tab, so it is added straight to the message. The expected
// reports carry it when the rejected argument begins with a dash, a lone "-" and a "-c" after the
// separator included, and leave it out for plain words such as "d" and for the empty word.
std::string value_hint(const std::string& arg) {
    return "\n\n\tIf you tried to supply `" + arg + "` as a value rather than a flag, use `-- " + arg + "`";
}

// Expected only when the word after "--" is exactly a subcommand name: "compress" gets this hint,
// "compres" gets the bare message.
std::string separator_hint(const std::string& name) {
    return "\n\n\tIf you tried to supply `" + name + "` as a subcommand, remove the '--' before it.";
}

// The suggestions arrive already joined, for example "encrypt or decrypt". The command to retry is
// fixed to tavrix, so the row that runs under the name tvx has to spell out its whole text instead
// of calling this.
std::string mistyped(const std::string& word, const std::string& suggestions) {
    return "The subcommand '" + word + "' wasn't recognized\n\n\tDid you mean " + suggestions +
           "?\n\nIf you believe you received this message in error, try re-running with 'tavrix -- " + word + "'";
}

// ---- accepted command lines ----------------------------------------------------------

struct AcceptCase {
    const char* name;
    // The words after the program name, subcommand first. The tests turn them into a full argument
    // list with command_line().
    std::vector<std::string> args;
    OperationKind kind;
    std::string input;
    std::string output;
    // An empty optional means that no password was given, and "" means that an empty one was. The
    // comparison keeps the two apart, so {"encrypt", "a", "b", ""} must not come out like
    // {"encrypt", "a", "b"}.
    std::optional<std::string> password;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of AcceptCase. Without it a failing row would be shown as a dump of the object's bytes rather
// than by its name.
void PrintTo(const AcceptCase& c, std::ostream* os) {
    *os << c.name;
}

class ParserAccepts : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(ParserAccepts, ProducesOperation) {
    const AcceptCase& c = GetParam();
    const std::variant<Operation, Report> parsed = parse_command_line(command_line(c.args));
    // The streamed std::get<Report> is evaluated only when the assertion fails, which is when the
    // variant does hold a Report. The assertion also leaves the test at once, so the
    // std::get<Operation> below can't throw.
    ASSERT_TRUE(std::holds_alternative<Operation>(parsed)) << std::get<Report>(parsed).text;
    const Operation& op = std::get<Operation>(parsed);
    EXPECT_EQ(op.kind, c.kind);
    // Paths are compared in their platform string form, so the POSIX rows with bytes such as
    // "\xff" check that a path passes through the parser unchanged. The password is compared as
    // plain text instead.
    EXPECT_EQ(op.input, os(c.input));
    EXPECT_EQ(op.output, os(c.output));
    EXPECT_EQ(op.password, c.password);
}

// The first "--" ends the reading of flags and is itself dropped; a later one is an ordinary
// value. So {"compress", "--", "a", "--"} gives input "a" and output "--", while {"encrypt", "a",
// "b", "--"} leaves the password unset. A separator may also stand between two values, and a lone
// "-" needs none to count as a value of a subcommand.
const AcceptCase ACCEPT_CASES[] = {
    {"Compress", {"compress", "a", "b"}, OperationKind::Compress, "a", "b", std::nullopt},
    {"Decompress", {"decompress", "in.bin", "out.txt"}, OperationKind::Decompress, "in.bin", "out.txt", std::nullopt},
    {"EncryptWithoutPassword", {"encrypt", "a", "b"}, OperationKind::Encrypt, "a", "b", std::nullopt},
    {"EncryptWithPassword", {"encrypt", "a", "b", "pw"}, OperationKind::Encrypt, "a", "b", "pw"},
    {"EncryptEmptyPassword", {"encrypt", "a", "b", ""}, OperationKind::Encrypt, "a", "b", ""},
    {"EncryptNonAsciiPassword", {"encrypt", "a", "b", "密码"}, OperationKind::Encrypt, "a", "b", "密码"},
    {"DecryptWithPassword", {"decrypt", "a", "b", "pw"}, OperationKind::Decrypt, "a", "b", "pw"},
    {"DecryptWithoutPassword", {"decrypt", "a", "b"}, OperationKind::Decrypt, "a", "b", std::nullopt},
    {"EmptyPaths", {"compress", "", ""}, OperationKind::Compress, "", "", std::nullopt},
    {"NonAsciiPaths", {"compress", "压缩文件.bin", "输出.bin"}, OperationKind::Compress, "压缩文件.bin", "输出.bin",
     std::nullopt},
    {"DashesAfterSeparator", {"compress", "--", "-a", "--b"}, OperationKind::Compress, "-a", "--b", std::nullopt},
    {"FlagWithValueAfterSeparator", {"compress", "--", "--help=x", "b"}, OperationKind::Compress, "--help=x", "b",
     std::nullopt},
    {"SeparatorBetweenValues", {"compress", "a", "--", "-b"}, OperationKind::Compress, "a", "-b", std::nullopt},
    {"TrailingSeparator", {"encrypt", "a", "b", "--"}, OperationKind::Encrypt, "a", "b", std::nullopt},
    {"SecondSeparatorIsAValue", {"compress", "--", "a", "--"}, OperationKind::Compress, "a", "--", std::nullopt},
    {"PasswordAfterSeparator", {"decrypt", "a", "b", "--", "-p"}, OperationKind::Decrypt, "a", "b", "-p"},
    {"SingleDashIsAValue", {"compress", "-", "b"}, OperationKind::Compress, "-", "b", std::nullopt},
    {"SubcommandNameAsValue", {"compress", "help", "decrypt"}, OperationKind::Compress, "help", "decrypt",
     std::nullopt},
#if !defined(_WIN32)
    {"InvalidUtf8Paths", {"decompress", "\xff", "\xfe\xfd"}, OperationKind::Decompress, "\xff", "\xfe\xfd",
     std::nullopt},
#endif
};

// GoogleTest requires the names made by the last argument to be unique within the suite and to
// consist of letters, digits and underscores, so a new row must not reuse a name.
INSTANTIATE_TEST_SUITE_P(Table, ParserAccepts, ::testing::ValuesIn(ACCEPT_CASES),
                         CaseName());

// ---- reports: help, version and usage errors -----------------------------------------

struct ReportCase {
    const char* name;
    // A hex escape in a string literal swallows each hex digit that follows it. When adding a row
    // with raw bytes, end the literal after the escape if the next character is a digit or a
    // letter from a to f.
    std::vector<std::string> args;
    Stream stream;
    // In this table 0 goes with Stdout and 2 with Stderr, without exception. Help shown because no
    // subcommand was given counts as an error.
    int status;
    std::string text;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class ParserReports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ParserReports, PrintsExpectedText) {
    const ReportCase& c = GetParam();
    const std::variant<Operation, Report> parsed = parse_command_line(command_line(c.args));
    // The mirror image of the check in ProducesOperation: the Operation is read for the message
    // only if parsing succeeded against expectation, and the test stops there.
    ASSERT_TRUE(std::holds_alternative<Report>(parsed)) << parsed_line(std::get<Operation>(parsed));
    const Report& report = std::get<Report>(parsed);
    EXPECT_EQ(report.text, c.text);
    EXPECT_EQ(report.stream, c.stream);
    EXPECT_EQ(report.status, c.status);
}

// These strings must stay above REPORT_CASES. Objects at namespace scope are initialized in the
// order of their definition within a source file, so a table placed earlier would copy strings
// that are not yet constructed.
const std::string COMPRESS_USAGE = "tavrix compress <INPUT> <OUTPUT>";
// The optional password is part of the usage line for unexpected arguments and bad values. The
// rows for missing arguments write out a shorter line without it.
const std::string ENCRYPT_USAGE = "tavrix encrypt <INPUT> <OUTPUT> [PASSWORD]";

// Arguments are judged from left to right and the first one that settles the outcome wins.
// {"encrypt", "a", "-V"} prints the version although the output is missing, {"compress", "a", "b",
// "c", "-h"} complains about "c" and never gets to the help, and {"--help", "--version=3"} prints
// help. The same holds inside a cluster: "-hV" is help, "-Vh" is version, and "-V=3" is settled by
// V before the rest matters. Missing positionals are reported only if nothing earlier decided.
const ReportCase REPORT_CASES[] = {
    // Version, on the root and on every subcommand, wherever it stands.
    {"RootLongVersion", {"--version"}, Stream::Stdout, 0, "tavrix 0.1.0\n"},
    {"CompressLongVersion", {"compress", "--version"}, Stream::Stdout, 0, "tavrix-compress 0.1.0\n"},
    {"DecompressShortVersion", {"decompress", "-V"}, Stream::Stdout, 0, "tavrix-decompress 0.1.0\n"},
    {"EncryptShortVersion", {"encrypt", "-V"}, Stream::Stdout, 0, "tavrix-encrypt 0.1.0\n"},
    {"DecryptLongVersion", {"decrypt", "--version"}, Stream::Stdout, 0, "tavrix-decrypt 0.1.0\n"},
    {"VersionAfterValues", {"compress", "a", "b", "-V"}, Stream::Stdout, 0, "tavrix-compress 0.1.0\n"},
    {"VersionBeforeMissingValue", {"encrypt", "a", "-V"}, Stream::Stdout, 0, "tavrix-encrypt 0.1.0\n"},
    {"VersionFirstInCluster", {"-Vh"}, Stream::Stdout, 0, "tavrix 0.1.0\n"},
    {"HelpFirstInCluster", {"-hV"}, Stream::Stdout, 0, ROOT_HELP},
    {"RootHelpBeforeSubcommand", {"--help", "compress"}, Stream::Stdout, 0, ROOT_HELP},
    {"HelpAlone", {"help"}, Stream::Stdout, 0, ROOT_HELP},

    // No subcommand at all: the root help as an error.
    {"NoArguments", {}, Stream::Stderr, 2, ROOT_HELP},
    {"OnlySeparator", {"--"}, Stream::Stderr, 2, ROOT_HELP},

    // Missing positionals: the usage line names the required ones only.
    {"DecryptMissingBoth", {"decrypt"}, Stream::Stderr, 2,
     error_text("The following required arguments were not provided:\n    <INPUT>\n    <OUTPUT>",
                "tavrix decrypt <INPUT> <OUTPUT>")},
    {"DecryptMissingOutput", {"decrypt", "a"}, Stream::Stderr, 2,
     error_text("The following required arguments were not provided:\n    <OUTPUT>", "tavrix decrypt <INPUT> <OUTPUT>")},
    {"DecompressMissingOutputAfterSeparator", {"decompress", "--", "a"}, Stream::Stderr, 2,
     error_text("The following required arguments were not provided:\n    <OUTPUT>",
                "tavrix decompress <INPUT> <OUTPUT>")},

    // Unexpected arguments: flags get the value hint, and the full usage line.
    {"EncryptUnknownLong", {"encrypt", "--bogus"}, Stream::Stderr, 2,
     error_text(unexpected("--bogus") + value_hint("--bogus"), ENCRYPT_USAGE)},
    {"DecryptUnknownShort", {"decrypt", "a", "-p", "x"}, Stream::Stderr, 2,
     error_text(unexpected("-p") + value_hint("-p"), "tavrix decrypt <INPUT> <OUTPUT> [PASSWORD]")},
    {"UnknownShortBeforeHelpInCluster", {"-xh"}, Stream::Stderr, 2,
     error_text(unexpected("-x") + value_hint("-x"), "tavrix <SUBCOMMAND>")},
    {"UnknownLongWithValue", {"--foo=bar"}, Stream::Stderr, 2,
     error_text(unexpected("--foo") + value_hint("--foo"), "tavrix <SUBCOMMAND>")},

    // Help and version take no value; given one, the first such flag decides.
    {"HelpFlagWithValue", {"--help=foo"}, Stream::Stderr, 2, flag_value_error("foo", "--help", "tavrix <SUBCOMMAND>")},
    {"VersionFlagWithValueAfterValues", {"compress", "a", "b", "--version=3"}, Stream::Stderr, 2,
     flag_value_error("3", "--version", COMPRESS_USAGE)},
    {"EmptyValueBeforeHelp", {"encrypt", "--help=", "-h"}, Stream::Stderr, 2,
     flag_value_error("", "--help", ENCRYPT_USAGE)},
    {"ValueKeepsItsEquals", {"decrypt", "--version=a=b"}, Stream::Stderr, 2,
     flag_value_error("a=b", "--version", "tavrix decrypt <INPUT> <OUTPUT> [PASSWORD]")},
    {"HelpAfterFlagValueGoesFirst", {"--help", "--version=3"}, Stream::Stdout, 0, ROOT_HELP},
    {"ShortFlagIgnoresEquals", {"-V=3"}, Stream::Stdout, 0, "tavrix 0.1.0\n"},

    {"MistypedLongVersion", {"--versio"}, Stream::Stderr, 2,
     error_text(unexpected("--versio") + "\n\n\tDid you mean '--version'?" + value_hint("--versio"),
                "tavrix <SUBCOMMAND>")},
    {"MistypedLongHelpOnSubcommand", {"compress", "--hlep"}, Stream::Stderr, 2,
     error_text(unexpected("--hlep") + "\n\n\tDid you mean '--help'?" + value_hint("--hlep"), COMPRESS_USAGE)},
    {"EncryptTooMany", {"encrypt", "a", "b", "c", "d"}, Stream::Stderr, 2, error_text(unexpected("d"), ENCRYPT_USAGE)},
    {"ExtraValueBeforeHelp", {"compress", "a", "b", "c", "-h"}, Stream::Stderr, 2,
     error_text(unexpected("c"), COMPRESS_USAGE)},
    {"ExtraValueAfterSeparator", {"compress", "--", "a", "b", "c"}, Stream::Stderr, 2,
     error_text(unexpected("c"), COMPRESS_USAGE)},
    {"ExtraDashValueAfterSeparator", {"compress", "a", "b", "--", "-c"}, Stream::Stderr, 2,
     error_text(unexpected("-c") + value_hint("-c"), COMPRESS_USAGE)},
    {"SingleDashAtRoot", {"-"}, Stream::Stderr, 2, error_text(unexpected("-") + value_hint("-"), "tavrix <SUBCOMMAND>")},

    // Words where a subcommand is expected: the nearest name is suggested, several only
    // when they are equally close.
    {"NearestOfTwoCloseNames", {"decrypte"}, Stream::Stderr, 2,
     error_text(mistyped("decrypte", "decrypt"), "tavrix <SUBCOMMAND>")},
    {"NearestOfTwoTransposed", {"decrpyt", "a", "b"}, Stream::Stderr, 2,
     error_text(mistyped("decrpyt", "decrypt"), "tavrix <SUBCOMMAND>")},
    {"NearestOfThree", {"decompres"}, Stream::Stderr, 2,
     error_text(mistyped("decompres", "decompress"), "tavrix <SUBCOMMAND>")},
    {"CloseToTwoNames", {"crypt", "a", "b"}, Stream::Stderr, 2,
     error_text(mistyped("crypt", "encrypt or decrypt"), "tavrix <SUBCOMMAND>")},
    {"CloseToHelp", {"hlep"}, Stream::Stderr, 2, error_text(mistyped("hlep", "help"), "tavrix <SUBCOMMAND>")},
    {"CaseDiffers", {"Compress"}, Stream::Stderr, 2, error_text(mistyped("Compress", "compress"), "tavrix <SUBCOMMAND>")},
    // Without the common first letter, decrypt is no closer to Decrypt than encrypt is:
    // equal scores keep the order of definition.
    {"EqualScores", {"Decrypt"}, Stream::Stderr, 2,
     error_text(mistyped("Decrypt", "encrypt or decrypt"), "tavrix <SUBCOMMAND>")},
    // After "--" a subcommand name is a value, which the root does not take; the report
    // says so for a name, and only for a name.
    {"SubcommandAfterSeparator", {"--", "compress", "a", "b"}, Stream::Stderr, 2,
     error_text(unexpected("compress") + separator_hint("compress"), "tavrix <SUBCOMMAND>")},
    {"HelpAfterSeparator", {"--", "help"}, Stream::Stderr, 2,
     error_text(unexpected("help") + separator_hint("help"), "tavrix <SUBCOMMAND>")},
    {"MistypedNameAfterSeparator", {"--", "compres"}, Stream::Stderr, 2,
     error_text(unexpected("compres"), "tavrix <SUBCOMMAND>")},
    {"DashWordAfterSeparator", {"--", "-x"}, Stream::Stderr, 2,
     error_text(unexpected("-x") + value_hint("-x"), "tavrix <SUBCOMMAND>")},
    {"EmptyWord", {""}, Stream::Stderr, 2, error_text(unexpected(""), "tavrix <SUBCOMMAND>")},

    // The help subcommand: every word after it is a subcommand name.
    {"HelpOfHelp", {"help", "help"}, Stream::Stdout, 0,
     "tavrix-help 0.1.0\nPrint this message or the help of the given subcommand(s)\n\nUSAGE:\n"
     "    tavrix help [SUBCOMMAND]...\n\nARGS:\n"
     "    <SUBCOMMAND>...    The subcommand whose help message to display\n"},
    {"HelpOfMistypedName", {"help", "compres"}, Stream::Stderr, 2,
     error_text("The subcommand 'compres' wasn't recognized", "tavrix <SUBCOMMAND>")},
    {"HelpOfFlag", {"help", "-h"}, Stream::Stderr, 2,
     error_text("The subcommand '-h' wasn't recognized", "tavrix <SUBCOMMAND>")},
    {"HelpOfNameBelowLeaf", {"help", "compress", "extra"}, Stream::Stderr, 2,
     error_text("The subcommand 'extra' wasn't recognized", COMPRESS_USAGE)},

    // An encoded surrogate: invalid UTF-8 on POSIX, the lone surrogate U+D800 on Windows.
    {"SurrogatePassword", {"decrypt", "a", "b", "\xed\xa0\x80"}, Stream::Stderr, 2,
     error_text("Invalid UTF-8 was detected in one or more arguments", "tavrix decrypt <INPUT> <OUTPUT> [PASSWORD]")},
#if !defined(_WIN32)
    // Text that is not valid UTF-8: refused for the password only, quoted with U+FFFD elsewhere.
    {"InvalidPasswordBeforeExtraValue", {"encrypt", "a", "b", "\xff", "c"}, Stream::Stderr, 2,
     error_text("Invalid UTF-8 was detected in one or more arguments", ENCRYPT_USAGE)},
    {"InvalidWordAtRoot", {"\xff"}, Stream::Stderr, 2, error_text(unexpected("\xEF\xBF\xBD"), "tavrix <SUBCOMMAND>")},
    {"InvalidExtraValue", {"compress", "a", "b", "x\xff"}, Stream::Stderr, 2,
     error_text(unexpected("x\xEF\xBF\xBD"), COMPRESS_USAGE)},
#endif
};

INSTANTIATE_TEST_SUITE_P(Table, ParserReports, ::testing::ValuesIn(REPORT_CASES),
                         CaseName());

// Every way of asking for a subcommand's help gives the same text on stdout.
TEST(ParserHelp, AllFormsAgreeForEverySubcommand) {
    // The help subcommand is left out because "help -h" is not a request for help: words after
    // help are read as names, which the HelpOfFlag row covers.
    for (const char* sub : {"compress", "decompress", "encrypt", "decrypt"}) {
        SCOPED_TRACE(sub);
        // The "help <name>" form is the yardstick for the others. The variant has to outlive the
        // inner loop, since expected refers to the Report inside it.
        const auto reference = parse_command_line(command_line({"help", sub}));
        ASSERT_TRUE(std::holds_alternative<Report>(reference));
        const Report& expected = std::get<Report>(reference);
        EXPECT_EQ(expected.stream, Stream::Stdout);
        EXPECT_EQ(expected.status, 0);
        // Only the title line is fixed here. The remaining text is checked by agreement between
        // the forms, so rewording a subcommand's help needs no change to this test.
        EXPECT_TRUE(expected.text.starts_with(std::string("tavrix-") + sub + " 0.1.0\n")) << expected.text;
        // The forms cover a flag with no values, with the output still missing, with both values
        // present, and a cluster in which h comes before V. The vector type is written out because
        // nested braces alone give the loop no type to deduce.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {sub, "-h"}, {sub, "--help"}, {sub, "a", "--help"}, {sub, "a", "b", "-h"}, {sub, "-hV"}}) {
            const auto parsed = parse_command_line(command_line(args));
            ASSERT_TRUE(std::holds_alternative<Report>(parsed));
            EXPECT_EQ(std::get<Report>(parsed).text, expected.text) << args.back();
            EXPECT_EQ(std::get<Report>(parsed).stream, Stream::Stdout);
        }
    }
}

// ---- the program name in usage lines --------------------------------------------------

struct ProgramNameCase {
    const char* name;
    std::vector<std::string> argv;  // program path included
    std::string text;
};

void PrintTo(const ProgramNameCase& c, std::ostream* os) {
    *os << c.name;
}

class ParserProgramName : public ::testing::TestWithParam<ProgramNameCase> {};

TEST_P(ParserProgramName, NamesUsageLines) {
    // The list is built by hand rather than with command_line(), because these rows choose the
    // program path themselves, including having none at all.
    std::vector<platform::OsString> args;
    for (const std::string& a : GetParam().argv) {
        args.push_back(os(a));
    }
    const auto parsed = parse_command_line(args);
    ASSERT_TRUE(std::holds_alternative<Report>(parsed));
    EXPECT_EQ(std::get<Report>(parsed).text, GetParam().text);
}

// Only the last component of the path reaches the usage line, so "/opt/tools/tvx", "bin/tvx" and
// "tvx" share this text.
const std::string TVX_MISSING = error_text(
    "The following required arguments were not provided:\n    <INPUT>\n    <OUTPUT>", "tvx compress <INPUT> <OUTPUT>");

// The usage line and the proposed command follow the name the program was started under, but the
// title does not: with "-V", tvx still prints "tavrix-compress 0.1.0". An empty path falls back to
// tavrix, and so does an empty argument list, which must be accepted without reading a first
// element.
const ProgramNameCase PROGRAM_NAME_CASES[] = {
    {"FileNameOfPath", {"/opt/tools/tvx", "compress"}, TVX_MISSING},
    {"RelativePath", {"bin/tvx", "compress"}, TVX_MISSING},
    {"BareName", {"tvx", "compress"}, TVX_MISSING},
    {"TitleKeepsRootName", {"/opt/tools/tvx", "compress", "-V"}, "tavrix-compress 0.1.0\n"},
    {"ProposedCommandLine", {"tvx", "compres"},
     "error: The subcommand 'compres' wasn't recognized\n\n\tDid you mean compress?\n\nIf you believe you received "
     "this message in error, try re-running with 'tvx -- compres'\n\nUSAGE:\n    tvx <SUBCOMMAND>\n\n"
     "For more information try --help\n"},
    {"NoProgramPath", {}, ROOT_HELP},
    {"EmptyProgramPath", {""}, ROOT_HELP},
};

INSTANTIATE_TEST_SUITE_P(Table, ParserProgramName, ::testing::ValuesIn(PROGRAM_NAME_CASES),
                         CaseName());

// ---- parse_operation and its own usage errors ----------------------------------------

cli::SubcommandMatches matches_of(const char* name) {
    // Taking the argument definitions from the real command keeps the hand-built matches in step
    // with the parser. Values set later, and the kind checks in the death test, go by these
    // definitions.
    for (const cli::SubcommandDef& sub : cli::build_command().subcommands) {
        if (sub.name == name) {
            return cli::SubcommandMatches(name, sub.args);
        }
    }
    // Reached for a name that the command does not define; the result then has no argument
    // definitions.
    return cli::SubcommandMatches(name, {});
}

// These rows bypass the parser and hand parse_operation matches that are incomplete. The parser
// reports the same situations itself in other words: it lists every missing positional as <INPUT>
// and <OUTPUT>, while the messages here name a single argument, such as input.
struct ConversionCase {
    const char* name;
    // Empty stands for a command line without a subcommand, which is a different error from a
    // subcommand with an unknown name.
    std::optional<cli::SubcommandMatches> subcommand;
    cli::UsageErrorKind kind;
    std::string message;
};

void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseOperationFails : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ParseOperationFails, WithKindAndMessage) {
    const ConversionCase& c = GetParam();
    const auto result = cli::parse_operation(cli::ParseMatches{c.subcommand});
    // Stops the test if the conversion succeeded, since the lines below read the error.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().message, c.message);
}

cli::SubcommandMatches with_input(const char* name) {
    cli::SubcommandMatches m = matches_of(name);
    // The value has two parts, the platform string and the text. A path fills only the first; the
    // password further down fills both.
    m.set("input", {os("a"), {}});
    return m;
}

// The input is checked before the output: the encrypt row lacks both, yet its message names only
// input. To reach the check for output, the last row has to set the input first. The rows are
// built during static initialization, so matches_of() and build_command() run before main().
const ConversionCase CONVERSION_CASES[] = {
    {"NoSubcommand", std::nullopt, cli::UsageErrorKind::MissingSubcommand,
     "A subcommand is required but one was not provided."},
    {"UnknownName", cli::SubcommandMatches("compresss", {}), cli::UsageErrorKind::UnrecognizedSubcommand,
     "The subcommand 'compresss' wasn't recognized"},
    {"NoInput", matches_of("encrypt"), cli::UsageErrorKind::MissingRequiredArgument,
     "The following required argument was not provided: input"},
    {"NoOutput", with_input("decompress"), cli::UsageErrorKind::MissingRequiredArgument,
     "The following required argument was not provided: output"},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseOperationFails, ::testing::ValuesIn(CONVERSION_CASES),
                         CaseName());

TEST(ParseOperation, KeepsPasswordOnlyForEncryptAndDecrypt) {
    for (const char* name : {"compress", "decompress", "encrypt", "decrypt"}) {
        SCOPED_TRACE(name);
        cli::SubcommandMatches m = with_input(name);
        m.set("output", {os("b"), {}});
        // True for encrypt and decrypt, false for compress and decompress. The password is set
        // only where the subcommand defines one.
        const bool has_password = std::string_view(name).ends_with("crypt");
        if (has_password) {
            m.set("password", {os("pw"), "pw"});
        }
        const auto result = cli::parse_operation(cli::ParseMatches{m});
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result.value().input, os("a"));
        EXPECT_EQ(result.value().output, os("b"));
        // For compress and decompress the result must hold no password at all, not an empty one.
        EXPECT_EQ(result.value().password, has_password ? std::optional<std::string>("pw") : std::nullopt);
    }
}

TEST(ParseOperation, FormatsErrorLikeTheParser) {
    // The program name is passed in separately because the error holds only a kind and a message.
    // The result must match the layout of error_text(), so that both sources of usage errors look
    // alike to the user.
    const Report report = cli::format_usage_error(
        "tavrix", cli::UsageError{cli::UsageErrorKind::MissingSubcommand, "A subcommand is required but one was not provided."});
    EXPECT_EQ(report.stream, Stream::Stderr);
    EXPECT_EQ(report.status, 2);
    EXPECT_EQ(report.text, error_text("A subcommand is required but one was not provided.", "tavrix <SUBCOMMAND>"));
}

TEST(SubcommandMatchesDeathTest, ReadingWithAnotherKindEndsTheRun) {
    // This has to be a subcommand that defines a password, or the second check would test an
    // undefined name, as the third does.
    const cli::SubcommandMatches m = with_input("encrypt");
    // EXPECT_EXIT runs the call in a child process, so the test goes on after each exit and can
    // check all three. They are a path read as text, a text read as a platform string, and a name
    // that is not defined.
    EXPECT_EXIT((void)m.get_text("input"), ::testing::ExitedWithCode(101),
                "Mismatch between definition and access of `input`");
    // No password was set on these matches, so the mismatch has to be found from the argument's
    // definition and not from a stored value.
    EXPECT_EXIT((void)m.get_os("password"), ::testing::ExitedWithCode(101),
                "Mismatch between definition and access of `password`");
    EXPECT_EXIT((void)m.get_os("key"), ::testing::ExitedWithCode(101),
                "Mismatch between definition and access of `key`");
}

// ---- the suggestion rule --------------------------------------------------------------

struct SimilarityCase {
    const char* a;
    const char* b;
    // Rounded to six decimals where the exact value is longer, which is why the comparison allows
    // a difference of 1e-5.
    double expected;
};

// MARTHA and MARHTA share 6 letters with one transposition, so the Jaro score is (6/6 + 6/6 + 5/6)
// / 3 = 0.944444. The common prefix of 3 adds 3 * 0.1 * (1 - 0.944444), giving 0.961111. The rows
// with empty strings pin down the cases where the formula would divide by zero: two empty strings
// score 1, one empty string scores 0.
TEST(JaroWinkler, KnownValues) {
    const SimilarityCase cases[] = {
        {"MARTHA", "MARHTA", 0.961111}, {"DWAYNE", "DUANE", 0.84},  {"DIXON", "DICKSONX", 0.813333},
        {"compress", "compress", 1.0},  {"", "", 1.0},              {"a", "", 0.0},
        {"zzz", "compress", 0.0},       {"a", "a", 1.0},            {"a", "b", 0.0},
        {"压缩", "压缩", 1.0},
    };
    for (const SimilarityCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_NEAR(cli::jaro_winkler(c.a, c.b), c.expected, 1e-5);
        // The score must not depend on which string comes first, so each pair is also tried the
        // other way round.
        EXPECT_NEAR(cli::jaro_winkler(c.b, c.a), c.expected, 1e-5);
    }
}

// "crypt" scores (5/5 + 5/7 + 5/5) / 3 = 0.904762 against both encrypt and decrypt, with no common
// prefix to separate them, so both are returned. One letter more decides it: "decrypte" is nearer
// to decrypt, and encrypt is dropped although it is similar.
TEST(NearestNames, SuggestsOnlyTheClosestUnlessTied) {
    const std::vector<std::string> names{"compress", "decompress", "encrypt", "decrypt", "help"};
    struct Case {
        const char* word;
        std::vector<std::string> expected;
    };
    // A low score is not enough for a suggestion: "nosuch" shares the o of compress at the same
    // position, so it scores above zero, yet nothing is returned. The empty word gets no
    // suggestion either, in line with the EmptyWord row of the parser.
    const Case cases[] = {
        {"compres", {"compress"}},
        {"compresss", {"compress"}},
        {"decompres", {"decompress"}},
        {"decrypte", {"decrypt"}},
        {"decrpyt", {"decrypt"}},
        {"crypt", {"encrypt", "decrypt"}},
        {"hepl", {"help"}},
        {"zzz", {}},
        {"nosuch", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(cli::nearest_names(c.word, names), c.expected);
    }
    // A tie keeps the order of the candidates.
    EXPECT_EQ(cli::nearest_names("crypt", {"decrypt", "encrypt"}), (std::vector<std::string>{"decrypt", "encrypt"}));
}

}  // namespace
}  // namespace tavrix::test
