// Runs that fail, through the real executable: a codec failure or a foreign input never
// replaces or leaves a file and never reads as a success, every report names its file, bytes
// after a stream are noted, and a file with more than one stream is not decoded onto itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

#include "run_in_folder.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrix::test {
namespace {

// Numbered lines, as `seq` writes them: text that is not a stream (its first twelve bytes
// pass as a header, the next four make a block length far too large), and 2 MB of it
// compress to more than one block.
std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += std::to_string(i);
        text += '\n';
    }
    return text;
}

const std::string LINES = numbered_lines(300000);

// Files of other kinds that pass for an empty stream with bytes after it: their first twelve
// bytes are valid UTF-8, their next four zero.
std::string tar_archive() {
    std::string header(512, '\0');
    header.replace(0, 9, "notes.txt");
    header.replace(100, 7, "0000644");
    header.replace(124, 11, "00000000006");
    header.replace(257, 5, "ustar");
    return header + "notes\n" + std::string(506, '\0') + std::string(1024, '\0');
}

std::string elf_executable() {
    // ELF64, little-endian, version 1, then padding; e_type 2 (an executable), e_machine 62.
    std::string elf("\x7f" "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x3e\x00", 20);
    return elf + std::string(300, '\x90');
}

const std::string ZEROS_THEN_TEXT = std::string(16, '\0') + "some text after sixteen zero bytes\n";

// The length of the stream's first block record, with its length field.
std::size_t first_record(const std::string& stream) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(stream[i])); };
    return 4 + (byte(12) | byte(13) << 8 | byte(14) << 16 | byte(15) << 24);
}

// ---- a codec failure ------------------------------------------------------------------

using Files = std::map<std::string, std::string>;

struct FailureCase {
    const char* name;
    Files before;                   // the folder before the run
    std::vector<std::string> args;  // the command line after the program name
    std::string out;                // standard output: the "Err:" line, and nothing after it
    Files after;                    // the whole folder after the run
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedRun : public RunInFolder, public ::testing::WithParamInterface<FailureCase> {};

// Status 1, the "Err:" line and no success line after it. A file that was at the output
// path, the input itself when it is the same path, stays as it was; where there was none,
// none appears: what was decoded before the error goes with the temporary file.
TEST_P(FailedRun, EndsWithStatus1AndReplacesNoFile) {
    const FailureCase& c = GetParam();
    for (const auto& [name, content] : c.before) {
        put(name, content);
    }
    const ProcessResult run = tavrix(c.args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    Files after;
    for (const std::string& name : names()) {
        after[name] = file(name);
    }
    EXPECT_EQ(after.size(), c.after.size());
    for (const auto& [name, content] : c.after) {
        ASSERT_TRUE(after.contains(name)) << name;
        EXPECT_TRUE(after[name] == content) << name << ": " << after[name].size() << " bytes, expected "
                                            << content.size();
    }
}

std::vector<FailureCase> failure_cases() {
    const std::string stream = lumo_compress(LINES);
    const std::string encrypted = xor_with(stream, "secret");
    // Cut in the middle of the second block: the first decodes, then the stream ends.
    const std::string truncated = stream.substr(0, 12 + first_record(stream) + 1000);
    const std::string wrong_password_error = lumo_decompress(xor_with(encrypted, "wrong password")).error;
    const std::string previous = "the previous output\n";
    return {
        {"NotAStreamOntoItself", {{"f", LINES}}, {"decompress", "f", "f"}, "Err:invalid data\n", {{"f", LINES}}},
        {"WrongPasswordOntoItself",
         {{"f", encrypted}},
         {"decrypt", "f", "f", "wrong password"},
         "Err:" + wrong_password_error + "\n",
         {{"f", encrypted}}},
        {"TruncatedOntoExistingFile",
         {{"in", truncated}, {"out", previous}},
         {"decompress", "in", "out"},
         "Err:failed to fill whole buffer\n",
         {{"in", truncated}, {"out", previous}}},
        {"TruncatedEncryptedOntoItself",
         {{"f", xor_with(truncated, "secret")}},
         {"decrypt", "f", "f", "secret"},
         "Err:failed to fill whole buffer\n",
         {{"f", xor_with(truncated, "secret")}}},
        // A decoded beginning under a new name would later pass for the whole file (a make
        // rule would find it up to date): none is left.
        {"TruncatedToNewPath",
         {{"in", truncated}},
         {"decompress", "in", "out"},
         "Err:failed to fill whole buffer\n",
         {{"in", truncated}}},
        {"TruncatedEncryptedToNewPath",
         {{"in", xor_with(truncated, "secret")}},
         {"decrypt", "in", "out", "secret"},
         "Err:failed to fill whole buffer\n",
         {{"in", xor_with(truncated, "secret")}}},
        // Files that decode as an empty stream with other bytes after it: the wrong file.
        {"TarArchiveOntoExistingFile",
         {{"in", tar_archive()}, {"out", previous}},
         {"decompress", "in", "out"},
         "Err:not a tavrix stream\n",
         {{"in", tar_archive()}, {"out", previous}}},
        {"ExecutableToNewPath", {{"in", elf_executable()}}, {"decompress", "in", "out"}, "Err:not a tavrix stream\n",
         {{"in", elf_executable()}}},
        {"ZerosThenTextOntoItself", {{"f", ZEROS_THEN_TEXT}}, {"decompress", "f", "f"}, "Err:not a tavrix stream\n",
         {{"f", ZEROS_THEN_TEXT}}},
        {"TarArchiveDecryptedWithoutPassword",
         {{"in", tar_archive()}, {"out", previous}},
         {"decrypt", "in", "out"},
         "password is empty\nErr:not a tavrix stream\n",
         {{"in", tar_archive()}, {"out", previous}}},
        // Foreign once the password step has combined it.
        {"ZerosThenTextDecrypted", {{"in", xor_with(ZEROS_THEN_TEXT, "pw")}}, {"decrypt", "in", "out", "pw"},
         "Err:not a tavrix stream\n", {{"in", xor_with(ZEROS_THEN_TEXT, "pw")}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, FailedRun, ::testing::ValuesIn(failure_cases()), CaseName());

// The fixtures above are what they claim to be.
TEST(FailedRunFixtures, TruncatedStreamDecodesItsFirstBlockOnly) {
    const std::string stream = lumo_compress(LINES);
    const Decoded beginning = lumo_decompress(stream.substr(0, 12 + first_record(stream) + 1000));
    EXPECT_EQ(beginning.error, "failed to fill whole buffer");
    EXPECT_GT(beginning.data.size(), 0u);
    EXPECT_LT(beginning.data.size(), LINES.size());
    EXPECT_TRUE(LINES.starts_with(beginning.data));
    EXPECT_NE(lumo_decompress(xor_with(xor_with(stream, "secret"), "wrong password")).error, "");
}

#if !defined(_WIN32)
class FailedRunRace : public RunInFolder {};

// A file that someone else put at the output path while the run read its input stays as
// it is after a failure, as does any other file there. The input is a FIFO that the test
// feeds, so that the file appears while the run waits for the rest of its data.
TEST_F(FailedRunRace, AFileThatAppearsDuringTheRunStays) {
    const std::string stream = lumo_compress(LINES);
    const std::string truncated = stream.substr(0, 12 + first_record(stream) + 1000);
    ASSERT_EQ(::mkfifo(at("in").c_str(), 0600), 0);
    bool appeared = false;
    std::thread feeder([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int fd = -1;
        // ENXIO until tavrix opens its end; a run that failed early leaves no thread behind.
        while ((fd = ::open(at("in").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) return;
        const auto temp_exists = [&] {
            const std::vector<std::string> all = names();
            return std::any_of(all.begin(), all.end(), [](const std::string& n) { return n.starts_with(".tavrix."); });
        };
        while (!temp_exists() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        put("out", "someone else's file\n");
        appeared = true;
        ::fcntl(fd, F_SETFL, 0);  // from here on, each write waits for the reader
        std::size_t done = 0;
        while (done < truncated.size()) {
            const ssize_t n = ::write(fd, truncated.data() + done, truncated.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(done, truncated.size());
        ::close(fd);
    });
    const ProcessResult run = tavrix({"decompress", "in", "out"});
    feeder.join();
    ASSERT_TRUE(appeared);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "Err:failed to fill whole buffer\n");
    EXPECT_EQ(file("out"), "someone else's file\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"in", "out"}));
}
#endif

// ---- reports name their file ---------------------------------------------------------

struct ReportCase {
    const char* name;
    std::vector<std::string> args;
    std::string report;  // the report's first part, up to the system's own text
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class FatalReport : public RunInFolder, public ::testing::WithParamInterface<ReportCase> {};

// One line on standard error, naming the file that failed, status 101, nothing on standard
// output and no file created.
TEST_P(FatalReport, NamesTheFile) {
    const ReportCase& c = GetParam();
    put("in", "some data\n");
    const ProcessResult run = tavrix(c.args);
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(c.report)) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(names(), std::vector<std::string>{"in"});
}

std::vector<ReportCase> report_cases() {
    std::vector<ReportCase> cases = {
        {"MissingInput", {"compress", "nosuch", "out"}, "tavrix: could't not read file 'nosuch': NotFound ("},
        {"OutputInMissingFolder",
         {"decrypt", "in", "nowhere/out", "pw"},
         "tavrix: write decrypt file error 'nowhere/out': NotFound ("},
        // A lone surrogate on Windows, three bytes that are not UTF-8 on POSIX: the same
        // three bytes either way in the report.
        {"NameThatIsNotText", {"decompress", "\xed\xa0\x80-1", "out"},
         "tavrix: could't not read file '\\xED\\xA0\\x80-1': NotFound ("},
        {"NonAsciiName", {"encrypt", "输入 文件", "out"}, "tavrix: could't not read file '输入 文件': NotFound ("},
        // An empty path is refused before anything is opened: the missing input is not
        // even looked at when the output path is empty.
        {"EmptyInputPath", {"compress", "", "out"},
         "tavrix: could't not read file '': InvalidFilename: the path is empty\n"},
        {"EmptyOutputPath", {"decompress", "nosuch", ""},
         "tavrix: write uncompressed file error '': InvalidFilename: the path is empty\n"},
        {"EmptyOutputPathWithAnInput", {"encrypt", "in", "", "pw"},
         "tavrix: write encrypt file error '': InvalidFilename: the path is empty\n"},
    };
#if !defined(_WIN32)
    // Windows allows neither in a file name.
    cases.push_back({"ByteThatIsNotUtf8", {"compress", "a\xff", "out"},
                     "tavrix: could't not read file 'a\\xFF': NotFound (os error 2: No such file or directory)\n"});
    cases.push_back({"LineBreakInName", {"compress", "two\nlines", "out"},
                     "tavrix: could't not read file 'two\\x0Alines': NotFound (os error 2: No such file or directory)\n"});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, FatalReport, ::testing::ValuesIn(report_cases()), CaseName());

// ---- bytes after the end of a stream ---------------------------------------------------

class TrailingBytes : public RunInFolder {};

// Two streams joined decode as the first alone, as the format says; the run says so on
// standard error, with the count for a file, and its status and lines stay those of a success.
TEST_F(TrailingBytes, AfterAFileAreCountedInANote) {
    const std::string first = "the first file\n";
    const std::string second_stream = lumo_compress("the second file\n");
    put("joined", lumo_compress(first) + second_stream);
    const ProcessResult run = tavrix({"decompress", "joined", "out"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(mask_timing(run.out), "Decompress Success! took T seconds.\n");
    EXPECT_EQ(run.err, "tavrix: " + std::to_string(second_stream.size()) +
                           " bytes after the end of the stream in 'joined' were ignored (only the first stream is "
                           "decoded)\n");
    EXPECT_EQ(file("out"), first);

    put("enc", xor_with(lumo_compress(first) + "x", "pw"));
    const ProcessResult decrypt = tavrix({"decrypt", "enc", "out", "pw"});
    EXPECT_EQ(decrypt.status, 0);
    EXPECT_EQ(mask_timing(decrypt.out), "Success!\nDecrypt Success! took T seconds.\n");
    EXPECT_EQ(decrypt.err,
              "tavrix: 1 byte after the end of the stream in 'enc' was ignored (only the first stream is decoded)\n");
    EXPECT_EQ(file("out"), first);
}

// Standard input is not read to its end to count them: 8 MiB follow the stream here.
TEST_F(TrailingBytes, AfterStandardInputAreNotedWithoutDrainingIt) {
    const std::string first = "the first file\n";
    ProcessOptions options;
    options.stdin_data = lumo_compress(first) + std::string(8 << 20, 'x');
    const ProcessResult run = tavrix({"decompress", "-", "out"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(mask_timing(run.out), "Decompress Success! took T seconds.\n");
    EXPECT_EQ(run.err,
              "tavrix: more data after the end of the stream in '-' (standard input) was ignored (only the first "
              "stream is decoded)\n");
    EXPECT_EQ(file("out"), first);

    // Three bytes, all in the decoder's read-ahead: the next read finds the end, so only the
    // library's word tells that they were there.
    options.stdin_data = lumo_compress(first) + "xyz";
    const ProcessResult few = tavrix({"decompress", "-", "out"}, options);
    EXPECT_EQ(few.status, 0);
    EXPECT_EQ(few.err, run.err);
    EXPECT_EQ(file("out"), first);

    // Without anything after the stream, there is no note.
    options.stdin_data = lumo_compress(first);
    const ProcessResult exact = tavrix({"decompress", "-", "out"}, options);
    EXPECT_EQ(exact.status, 0);
    EXPECT_EQ(exact.err, "");
}

// What follows a stream that decoded to nothing is another stream as tavrix writes it (an
// empty file compressed, then more appended: `tavrix compress a - >> all.tvx`), or the start
// of one: a success with the note, from a file and from a pipe, whose bytes after the stream
// all arrive in the read-ahead, as with a file.
TEST_F(TrailingBytes, AfterAnEmptyStreamAnotherStreamIsNoForeignInput) {
    const std::string empty = lumo_compress("");
    const std::string second = lumo_compress("the second file\n");
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> args;  // after the operation and its input and output
    } cases[] = {
        {"compressed", empty + second, {}},
        {"encrypted, each stream from the password's first byte", xor_with(empty, "pw") + xor_with(second, "pw"),
         {"pw"}},
        {"the header cut short", empty + "0.1.0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* operation = c.args.empty() ? "decompress" : "decrypt";
        put("in", c.input);
        std::vector<std::string> from_file{operation, "in", "out"};
        from_file.insert(from_file.end(), c.args.begin(), c.args.end());
        const ProcessResult run = tavrix(from_file);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.err, "tavrix: " + std::to_string(c.input.size() - empty.size()) +
                               " bytes after the end of the stream in 'in' were ignored (only the first stream is "
                               "decoded)\n");
        EXPECT_EQ(file("out"), "");

        ProcessOptions piped;
        piped.stdin_data = c.input;
        std::vector<std::string> from_pipe{operation, "-", "-"};
        from_pipe.insert(from_pipe.end(), c.args.begin(), c.args.end());
        const ProcessResult pipe = tavrix(from_pipe, piped);
        EXPECT_EQ(pipe.status, 0) << pipe.err;
        EXPECT_EQ(pipe.out, "");
        EXPECT_NE(pipe.err.find("more data after the end of the stream in '-' (standard input) was ignored"),
                  std::string::npos) << pipe.err;
    }
}

// A file of joined streams decoded onto itself would be replaced by its first stream, the
// rest lost for good: it is kept as it was, with a report, and the run fails. However the
// output names it: the same path, a hard link, a symbolic link.
TEST_F(TrailingBytes, AFileWithMoreThanOneStreamIsNotDecodedOntoItself) {
    const std::string second = lumo_compress("the second file\n");
    const std::string joined = lumo_compress("the first file\n") + second;
    const std::string tail = " holds more than one stream (" + std::to_string(second.size()) +
                             " bytes follow the first), and it is also the output: it was kept as it was, since "
                             "only the first stream is decoded; name another output\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"same path", {"decompress", "both", "both"}, ""},
        {"decrypt, same path", {"decrypt", "both", "both"}, "password is empty\n"},
        {"hard link", {"decompress", "hard", "both"}, ""},
#if !defined(_WIN32)
        {"symbolic link", {"decompress", "both", "link"}, ""},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        put("both", joined);
        std::filesystem::create_hard_link(at("both"), at("hard"));
#if !defined(_WIN32)
        std::filesystem::create_symlink("both", at("link"));
#endif
        const ProcessResult run = tavrix(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "tavrix: '" + c.args[1] + "'" + tail);
        EXPECT_TRUE(file("both") == joined);
#if defined(_WIN32)
        EXPECT_EQ(names(), (std::vector<std::string>{"both", "hard"}));
#else
        EXPECT_EQ(names(), (std::vector<std::string>{"both", "hard", "link"}));
#endif
    }
    // A single stream onto itself is decoded as ever.
    put("single", lumo_compress("one stream\n"));
    const ProcessResult single = tavrix({"decompress", "single", "single"});
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(file("single"), "one stream\n");
}

}  // namespace
}  // namespace tavrix::test
