// The four operations end to end: the real executable on files in a temporary folder,
// checked for standard output, standard error, exit status and the output file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_in_folder.h"
#include "run_process.h"
#include "test_support.h"

namespace tavrix::test {
namespace {

const std::string TEXT = "The quick brown fox jumps over the lazy dog. The quick brown fox jumps again.\n";

// The stream of empty data: the header "0.1.0" with seven zero bytes, then the terminator.
const std::string EMPTY_STREAM = std::string("0.1.0", 5) + std::string(7, '\0') + std::string(4, '\0');

// The masking that the comparisons below rely on: plain decimals only.
TEST(MaskTiming, MasksPlainDecimalsOnly) {
    EXPECT_EQ(mask_timing("A took 2 seconds.\nB took 0.0000001 seconds.\n"), "A took T seconds.\nB took T seconds.\n");
    EXPECT_EQ(mask_timing("took 1e-7 seconds.\n"), "took 1e-7 seconds.\n");
    EXPECT_EQ(mask_timing("took 1. seconds."), "took 1. seconds.");
    EXPECT_EQ(mask_timing("took .5 seconds."), "took .5 seconds.");
    EXPECT_EQ(mask_timing("took  seconds."), "took  seconds.");
}

class Operations : public ::testing::Test {
protected:
    // Runs tavrix in the temporary folder, so the tests name files by relative paths.
    ProcessResult tavrix(const std::vector<std::string>& args, bool merge_stderr = false) const {
        std::vector<std::string> argv{"tavrix"};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::u8string cwd = dir.path().u8string();
        ProcessOptions options;
        options.cwd = std::string(cwd.begin(), cwd.end());
        options.merge_stderr = merge_stderr;
        return run_process(tavrix_exe(), argv, options);
    }

    // Names are given as the command line gives them (UTF-8 on Windows).
    std::filesystem::path at(const std::string& name) const { return dir.path() / os(name); }
    void put(const std::string& name, std::string_view content) const { write_bytes(at(name), content); }
    std::string file(const std::string& name) const { return read_bytes(at(name)); }
    bool exists(const std::string& name) const { return std::filesystem::exists(at(name)); }

    TempDir dir;
};

// ---- console lines and output file, one row per outcome --------------------------------

struct ConsoleCase {
    const char* name;
    std::string input;              // content of "in"
    std::vector<std::string> args;  // the command line after the program name
    std::string out;                // standard output, with the timing figure masked
    std::string file;               // expected content of "out", which did not exist before
    int status = 0;                 // 1 after an "Err:" line, and then no "out" is left
};

void PrintTo(const ConsoleCase& c, std::ostream* os) {
    *os << c.name;
}

class OperationConsole : public Operations, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(OperationConsole, PrintsLinesAndWritesOutput) {
    const ConsoleCase& c = GetParam();
    put("in", c.input);
    const ProcessResult run = tavrix(c.args);
    EXPECT_EQ(mask_timing(run.out), c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    if (c.status != 0) {
        // A failed run leaves no file that could later pass for its output.
        EXPECT_EQ(names, std::vector<std::string>{"in"}) << "no output, no temporary file";
        return;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"in", "out"})) << "no temporary file left behind";
    EXPECT_EQ(file("out"), c.file);
}

std::vector<ConsoleCase> console_cases() {
    const std::string compressed = lumo_compress(TEXT);
    const std::string encrypted = xor_with(compressed, "pw");
    const std::string no_terminator = compressed.substr(0, compressed.size() - 4);
    std::string bad_header(16, '\0');
    bad_header[0] = '\xff';
    const std::string huge_block = std::string("0.1.0", 5) + std::string(7, '\0') + "\xff\xff\xff\xff";
    return {
        {"CompressText", TEXT, {"compress", "in", "out"}, "Compress Success! took T seconds.\n", compressed},
        {"CompressEmpty", "", {"compress", "in", "out"}, "Compress Success! took T seconds.\n", EMPTY_STREAM},
        {"DecompressStream", compressed, {"decompress", "in", "out"}, "Decompress Success! took T seconds.\n", TEXT},
        {"DecompressEmptyStream", EMPTY_STREAM, {"decompress", "in", "out"}, "Decompress Success! took T seconds.\n",
         ""},
        {"DecompressEmptyFile", "", {"decompress", "in", "out"}, "Err:failed to fill whole buffer\n", "", 1},
        {"DecompressBadHeader", bad_header, {"decompress", "in", "out"}, "Err:invalid utf-8 version str\n", "", 1},
        {"DecompressOversizedBlock", huge_block, {"decompress", "in", "out"}, "Err:invalid data\n", "", 1},
        // Plain text passes as a header; its next four bytes, read as a block length,
        // are far beyond the largest block.
        {"DecompressPlainText", TEXT, {"decompress", "in", "out"}, "Err:invalid data\n", "", 1},
        // The blocks before the missing terminator were decoded, and go with the temporary file.
        {"DecompressWithoutTerminator", no_terminator, {"decompress", "in", "out"}, "Err:failed to fill whole buffer\n",
         "", 1},
        {"EncryptWithPassword", TEXT, {"encrypt", "in", "out", "pw"}, "Success!\nEncrypt Success! took T seconds.\n",
         encrypted},
        {"EncryptWithoutPassword", TEXT, {"encrypt", "in", "out"},
         "Success!\npassword is empty\nEncrypt Success! took T seconds.\n", compressed},
        {"EncryptEmptyPassword", TEXT, {"encrypt", "in", "out", ""},
         "Success!\npassword is empty\nEncrypt Success! took T seconds.\n", compressed},
        {"EncryptEmptyFile", "", {"encrypt", "in", "out", "k"}, "Success!\nEncrypt Success! took T seconds.\n",
         xor_with(EMPTY_STREAM, "k")},
        {"DecryptWithPassword", encrypted, {"decrypt", "in", "out", "pw"}, "Success!\nDecrypt Success! took T seconds.\n",
         TEXT},
        {"DecryptWithoutPassword", compressed, {"decrypt", "in", "out"},
         "password is empty\nSuccess!\nDecrypt Success! took T seconds.\n", TEXT},
        {"DecryptEmptyPassword", compressed, {"decrypt", "in", "out", ""},
         "password is empty\nSuccess!\nDecrypt Success! took T seconds.\n", TEXT},
        {"DecryptEmptyFileWithPassword", "", {"decrypt", "in", "out", "pw"}, "Err:failed to fill whole buffer\n", "", 1},
        {"DecryptEmptyFileWithoutPassword", "", {"decrypt", "in", "out"},
         "password is empty\nErr:failed to fill whole buffer\n", "", 1},
        {"DecryptEmptyFileEmptyPassword", "", {"decrypt", "in", "out", ""},
         "password is empty\nErr:failed to fill whole buffer\n", "", 1},
        // Nothing tells a wrong password: here its first byte turns the header's "0" into
        // a stray UTF-8 continuation byte, which the decompressor rejects.
        {"DecryptWrongPassword", xor_with(compressed, "a"), {"decrypt", "in", "out", "á"},
         "Err:invalid utf-8 version str\n", "", 1},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, OperationConsole, ::testing::ValuesIn(console_cases()),
                         CaseName());

// ---- fatal stops ----------------------------------------------------------------------

struct FatalCase {
    const char* name;
    std::string input;              // content of "in"; empty name list means no "in" at all
    bool create_input;
    std::vector<std::string> args;
    std::string out;      // standard output before the stop, timing figure masked
    std::string message;  // the fatal report's message
    std::string file;     // the file it names, as the report quotes it
};

void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.name;
}

class OperationFatal : public Operations, public ::testing::WithParamInterface<FatalCase> {};

// The report is "tavrix: <message> '<file>': <Kind> (os error <code>: <system message>)".
TEST_P(OperationFatal, StopsWithStatus101) {
    const FatalCase& c = GetParam();
    if (c.create_input) {
        put("in", c.input);
    }
    const ProcessResult run = tavrix(c.args);
    EXPECT_EQ(mask_timing(run.out), c.out);
    const std::string prefix = "tavrix: " + c.message + " " + c.file + ": NotFound (os error ";
    EXPECT_TRUE(run.err.starts_with(prefix)) << run.err;
    EXPECT_TRUE(run.err.ends_with(")\n")) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line";
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "the system message's line break is cut off";
    EXPECT_EQ(run.status, 101);
    EXPECT_FALSE(exists("out"));
#if !defined(_WIN32)
    EXPECT_EQ(run.err, prefix + "2: No such file or directory)\n");
#endif
}

std::vector<FatalCase> fatal_cases() {
    const std::string compressed = lumo_compress(TEXT);
    const std::string read_error = "could't not read file";
    return {
        {"CompressMissingInput", "", false, {"compress", "in", "out"}, "", read_error, "'in'"},
        {"DecompressMissingInput", "", false, {"decompress", "in", "out"}, "", read_error, "'in'"},
        {"EncryptMissingInput", "", false, {"encrypt", "in", "out", "pw"}, "", read_error, "'in'"},
        {"DecryptMissingInput", "", false, {"decrypt", "in", "out"}, "", read_error, "'in'"},
        // The output is created before the codec runs, so a folder that does not exist
        // stops the run before any line but the one that comes ahead of that step.
        {"CompressOutputInMissingFolder", TEXT, true, {"compress", "in", "nowhere/out"}, "",
         "write compressed file error", "'nowhere/out'"},
        {"DecompressOutputInMissingFolder", compressed, true, {"decompress", "in", "nowhere/out"}, "",
         "write uncompressed file error", "'nowhere/out'"},
        {"DecompressErrorThenOutputInMissingFolder", "", true, {"decompress", "in", "nowhere/out"}, "",
         "write uncompressed file error", "'nowhere/out'"},
        {"EncryptOutputInMissingFolder", TEXT, true, {"encrypt", "in", "nowhere/out", "pw"}, "",
         "write encrypt file error", "'nowhere/out'"},
        {"EncryptNoPasswordOutputInMissingFolder", TEXT, true, {"encrypt", "in", "nowhere/out"}, "",
         "write encrypt file error", "'nowhere/out'"},
        {"DecryptOutputInMissingFolder", compressed, true, {"decrypt", "in", "nowhere/out"}, "password is empty\n",
         "write decrypt file error", "'nowhere/out'"},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, OperationFatal, ::testing::ValuesIn(fatal_cases()),
                         CaseName());

// Lines printed before a fatal stop come out before its report, on one merged stream.
TEST_F(Operations, FatalReportFollowsEarlierLines) {
    put("in", lumo_compress(TEXT));
    const ProcessResult run = tavrix({"decrypt", "in", "nowhere/out"}, true);
    EXPECT_TRUE(run.out.starts_with("password is empty\ntavrix: write decrypt file error 'nowhere/out': ")) << run.out;
    EXPECT_EQ(run.status, 101);
}

// ---- same path for input and output, round trips --------------------------------------

TEST_F(Operations, SamePathForInputAndOutput) {
    put("f", TEXT);
    struct Step {
        std::vector<std::string> args;
        std::string content;
    };
    const std::string compressed = lumo_compress(TEXT);
    const Step steps[] = {
        {{"compress", "f", "f"}, compressed},
        {{"decompress", "f", "f"}, TEXT},
        {{"encrypt", "f", "f", "secret"}, xor_with(compressed, "secret")},
        {{"decrypt", "f", "f", "secret"}, TEXT},
        {{"encrypt", "f", "f"}, compressed},
        {{"decrypt", "f", "f"}, TEXT},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args.front());
        const ProcessResult run = tavrix(step.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(file("f"), step.content);
    }
}

std::string random_bytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return out;
}

TEST_F(Operations, EncryptThenDecryptRestoresInput) {
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) {
        all_bytes += static_cast<char>(i);
    }
    // The 1.5 MiB stream crosses the 1 MiB file buffers in the middle of the longer passwords.
    const std::string data_cases[] = {"", "x", TEXT, all_bytes, random_bytes(200000, 7), random_bytes(3 << 19, 13)};
    // 密钥 is two characters and six bytes; the long password is longer than the small streams.
    const std::string passwords[] = {"k", "pw", "密钥", std::string(5000, 'p')};
    for (const std::string& data : data_cases) {
        for (const std::string& password : passwords) {
            SCOPED_TRACE(std::to_string(data.size()) + " bytes, password of " + std::to_string(password.size()));
            put("in", data);
            ASSERT_EQ(tavrix({"encrypt", "in", "enc", password}).status, 0);
            EXPECT_EQ(file("enc"), xor_with(lumo_compress(data), password));
            const ProcessResult run = tavrix({"decrypt", "enc", "dec", password});
            EXPECT_EQ(mask_timing(run.out), "Success!\nDecrypt Success! took T seconds.\n");
            EXPECT_EQ(file("dec"), data);
        }
    }
}

TEST_F(Operations, CompressThenDecompressRestoresInput) {
    const std::string data_cases[] = {"", "a", std::string(100000, 'z'), random_bytes(300000, 11)};
    for (const std::string& data : data_cases) {
        SCOPED_TRACE(data.size());
        put("in", data);
        ASSERT_EQ(tavrix({"compress", "in", "c"}).status, 0);
        ASSERT_EQ(tavrix({"decompress", "c", "d"}).status, 0);
        EXPECT_EQ(file("d"), data);
    }
}

TEST_F(Operations, NonAsciiFileNames) {
    put("压缩文件.txt", TEXT);
    const ProcessResult run = tavrix({"compress", "压缩文件.txt", "输出 文件.tvx"});
    EXPECT_EQ(mask_timing(run.out), "Compress Success! took T seconds.\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(file("输出 文件.tvx"), lumo_compress(TEXT));
    ASSERT_EQ(tavrix({"decompress", "输出 文件.tvx", "还原.txt"}).status, 0);
    EXPECT_EQ(file("还原.txt"), TEXT);
}

#if !defined(_WIN32)
TEST_F(Operations, FileNamesThatAreNotUtf8) {
    put("\xff", TEXT);
    const ProcessResult run = tavrix({"compress", "\xff", "\xfe\xfd"});
    EXPECT_EQ(mask_timing(run.out), "Compress Success! took T seconds.\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(file("\xfe\xfd"), lumo_compress(TEXT));
}
#endif

// ---- the command line through the executable -----------------------------------------

// A usage error stops the run before any file is touched.
TEST_F(Operations, UsageErrorTouchesNoFile) {
    put("in", TEXT);
    std::vector<std::vector<std::string>> lines{
        {"compress", "in", "out", "extra"}, {"encrypt", "in", "out", "pw", "extra"}, {"compres", "in", "out"},
        {"decrypt", "in", "out", "--bogus"},
        // Invalid UTF-8 on POSIX, a lone surrogate on Windows: no valid password either way.
        {"encrypt", "in", "out", "\xed\xa0\x80"}};
#if !defined(_WIN32)
    lines.push_back({"encrypt", "in", "out", "\xff"});
#endif
    for (const auto& args : lines) {
        SCOPED_TRACE(args.back());
        const ProcessResult run = tavrix(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("error: ")) << run.err;
        EXPECT_FALSE(exists("out"));
    }
}

// Reports reach the stream and status that the parser chose.
TEST_F(Operations, ReportsGoToTheirStreams) {
    const std::vector<std::vector<std::string>> lines{
        {"--version"}, {"decrypt", "--version"}, {"help", "decrypt"}, {"help", "help"}, {"decrypt"},
        {"help", "compres"}, {"crypt"}, {"--"}, {"encrypt", "-V", "--bogus"}};
    for (const auto& args : lines) {
        SCOPED_TRACE(args.back());
        const auto parsed = parse_command_line(command_line(args));
        ASSERT_TRUE(std::holds_alternative<Report>(parsed));
        const Report& report = std::get<Report>(parsed);
        const ProcessResult run = tavrix(args);
        const std::string text = as_printed_by_executable(report.text);
        EXPECT_EQ(run.out, report.stream == Stream::Stdout ? text : "");
        EXPECT_EQ(run.err, report.stream == Stream::Stderr ? text : "");
        EXPECT_EQ(run.status, report.status);
    }
}

}  // namespace
}  // namespace tavrix::test
