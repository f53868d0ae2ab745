// The command line against the reference transcripts, byte for byte.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <variant>

#include "cli.h"
#include "run_process.h"
#include "reference_case.h"
#include "test_support.h"
#include "utf8.h"

namespace tavrix::test {

// Keeps generated test names readable (the case name, not the bytes of the record).
void PrintTo(const ReferenceCase& c, std::ostream* os) {
    *os << c.name;
}

namespace {

std::filesystem::path reference_dir() {
    return data_dir() / "cli-reference";
}

// Loaded while tests are registered; a folder that cannot be read gives no cases here
// and a failure in CliReferenceFiles below.
std::vector<ReferenceCase> reference_cases() {
    try {
        return load_reference_cases(reference_dir());
    } catch (const std::exception&) {
        return {};
    }
}

std::string camel_case(const std::string& snake) {
    std::string out;
    bool upper = true;
    for (const char c : snake) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

TEST(CliReferenceFiles, AreAllPresentAndReadable) {
    const std::vector<ReferenceCase> cases = load_reference_cases(reference_dir());
    EXPECT_GE(cases.size(), 23u) << "in " << reference_dir();
}

class CliReference : public ::testing::TestWithParam<ReferenceCase> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CliReference);

TEST_P(CliReference, MatchesTranscript) {
    const ReferenceCase& c = GetParam();
#if defined(_WIN32)
    for (const std::string& arg : c.args) {
        if (!is_valid_utf8(arg)) {
            GTEST_SKIP() << "arguments that are not UTF-8 exist only on POSIX";
        }
    }
#endif
    const std::variant<Operation, Report> parsed = parse_command_line(command_line(c.args));

    if (c.accepted) {
        // Running the executable would go on to run the operation, so an accepted command
        // line is checked in-process, in the transcript's own rendering of the result.
        ASSERT_TRUE(std::holds_alternative<Operation>(parsed));
        const Operation& op = std::get<Operation>(parsed);
        EXPECT_EQ(parsed_line(op), c.out);
        ASSERT_TRUE(c.input && c.output);
        EXPECT_EQ(op.input, os(*c.input));
        EXPECT_EQ(op.output, os(*c.output));
        EXPECT_EQ(c.err, "");
        EXPECT_EQ(c.status, 0);
        return;
    }

    std::vector<std::string> argv{"tavrix"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult run = run_process(tavrix_exe(), argv);
    EXPECT_EQ(run.out, as_printed_by_executable(c.out));
    EXPECT_EQ(run.err, as_printed_by_executable(c.err));
    EXPECT_EQ(run.status, c.status);

    // The same report in-process, with the stream it belongs to.
    ASSERT_TRUE(std::holds_alternative<Report>(parsed));
    const Report& report = std::get<Report>(parsed);
    EXPECT_EQ(report.text, report.stream == Stream::Stdout ? c.out : c.err);
    EXPECT_EQ(report.stream == Stream::Stdout ? c.err : c.out, "");
    EXPECT_EQ(report.status, c.status);
}

// Reports that no transcript shows, through the real executable: the same text on
// standard error as in-process, nothing on standard output, status 2.
TEST(CliReportsOfTheExecutable, FlagValueAndSeparatorReports) {
    // The name usage lines give the executable: its file name.
#if defined(_WIN32)
    const std::string program = "tavrix.exe";
#else
    const std::string program = "tavrix";
#endif
    const std::vector<std::vector<std::string>> lines{
        {"--help=foo"}, {"compress", "a", "b", "--version=3"}, {"--", "compress", "a", "b"}, {"decrypte", "a", "b"}};
    for (const std::vector<std::string>& args : lines) {
        SCOPED_TRACE(args.front());
        std::vector<std::string> argv{"tavrix"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<platform::OsString> in_process{os(program)};
        for (const std::string& arg : args) {
            in_process.push_back(os(arg));
        }
        const std::variant<Operation, Report> parsed = parse_command_line(in_process);
        ASSERT_TRUE(std::holds_alternative<Report>(parsed));
        const ProcessResult run = run_process(tavrix_exe(), argv);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::get<Report>(parsed).text);
    }
}

INSTANTIATE_TEST_SUITE_P(Transcripts, CliReference, ::testing::ValuesIn(reference_cases()),
                         [](const ::testing::TestParamInfo<ReferenceCase>& param_info) { return camel_case(param_info.param.name); });

}  // namespace
}  // namespace tavrix::test
