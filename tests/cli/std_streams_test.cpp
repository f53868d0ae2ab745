// "-" as standard input and standard output, through the real executable: the data in
// pipes stays exact, the console lines move to standard error when the data takes standard
// output, a terminal gets no compressed data, and a reader that goes away ends the run.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "run_in_folder.h"

namespace tavrix::test {
namespace {

// Text and binary data with every byte that a text-mode stream would change: line feeds,
// carriage returns, Ctrl-Z, NUL.
std::string sample_data() {
    std::string data = "line one\nline two\r\nend of file: \x1a, NUL: ";
    data += '\0';
    data += "\n";
    std::mt19937_64 rng(42);
    for (int i = 0; i < 300000; ++i) {
        data += static_cast<char>(rng() & 0xFF);
    }
    for (int i = 0; i < 20000; ++i) {
        data += "a line of text, again and again\r\n";
    }
    return data;
}

const std::string DATA = sample_data();

struct StreamCase {
    const char* name;
    std::string input;              // standard input; with a "-" output, also the file "in"
    std::vector<std::string> args;  // the command line after the program name
    std::string out;                // standard output, with the timing figure masked
    std::string err;                // standard error, with the timing figure masked
    int status;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class StandardStreams : public RunInFolder, public ::testing::WithParamInterface<StreamCase> {};

// Whatever goes through standard output is the data and nothing else; the lines that a run
// prints are then on standard error, exactly as they are otherwise on standard output.
TEST_P(StandardStreams, CarryExactData) {
    const StreamCase& c = GetParam();
    put("in", c.input);
    ProcessOptions options;
    options.stdin_data = c.input;
    const ProcessResult run = tavrix(c.args, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(mask_timing(run.out) == c.out) << run.out.size() << " bytes, expected " << c.out.size();
    EXPECT_EQ(mask_timing(run.err), c.err);
    EXPECT_EQ(names(), std::vector<std::string>{"in"}) << "no file named -";
}

std::vector<StreamCase> stream_cases() {
    const std::string stream = lumo_compress(DATA);
    const std::string encrypted = xor_with(stream, "密钥");
    const std::string truncated = stream.substr(0, stream.size() - 4);
    std::vector<StreamCase> cases = {
        {"CompressPipeToPipe", DATA, {"compress", "-", "-"}, stream, "Compress Success! took T seconds.\n", 0},
        {"DecompressPipeToPipe", stream, {"decompress", "-", "-"}, DATA, "Decompress Success! took T seconds.\n", 0},
        {"EncryptPipeToPipe", DATA, {"encrypt", "-", "-", "密钥"}, encrypted,
         "Success!\nEncrypt Success! took T seconds.\n", 0},
        {"DecryptPipeToPipe", encrypted, {"decrypt", "-", "-", "密钥"}, DATA,
         "Success!\nDecrypt Success! took T seconds.\n", 0},
        {"DecryptWithoutPasswordPipeToPipe", stream, {"decrypt", "-", "-"}, DATA,
         "password is empty\nSuccess!\nDecrypt Success! took T seconds.\n", 0},
        {"DecompressFileToPipe", stream, {"decompress", "in", "-"}, DATA, "Decompress Success! took T seconds.\n", 0},
        // What was decoded before the error is already out; the line says it is not all.
        {"DecompressTruncatedToPipe", truncated, {"decompress", "-", "-"}, DATA, "Err:failed to fill whole buffer\n",
         1},
        {"DecompressNotAStreamToPipe", DATA, {"decompress", "in", "-"}, "", "Err:invalid data\n", 1},
        // An empty stream followed by what is not a stream: the wrong file, from a pipe too.
        {"DecompressForeignPipeToPipe", std::string(16, '\0') + DATA, {"decompress", "-", "-"}, "",
         "Err:not a tavrix stream\n", 1},
    };
#if !defined(_WIN32)
    // A path that names standard output streams as "-" does: the beginning of a damaged
    // stream is out when the "Err:" line comes.
    cases.push_back({"DecompressTruncatedThroughDevStdout", truncated, {"decompress", "in", "/dev/stdout"}, DATA,
                     "Err:failed to fill whole buffer\n", 1});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, StandardStreams, ::testing::ValuesIn(stream_cases()), CaseName());

class StandardStreamFiles : public RunInFolder {};

// Standard input to a file: the lines stay on standard output, as for any file.
TEST_F(StandardStreamFiles, InputFromAPipeToAFile) {
    ProcessOptions options;
    options.stdin_data = DATA;
    const ProcessResult run = tavrix({"encrypt", "-", "out", "pw"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(mask_timing(run.out), "Success!\nEncrypt Success! took T seconds.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(file("out") == xor_with(lumo_compress(DATA), "pw"));
}

// "./-" names the file "-" on either side.
TEST_F(StandardStreamFiles, DotSlashDashIsAFile) {
    put("-", DATA);
    const ProcessResult compressed = tavrix({"compress", "./-", "c"});
    EXPECT_EQ(compressed.status, 0) << compressed.err;
    const ProcessResult run = tavrix({"decompress", "c", "./-"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(mask_timing(run.out), "Decompress Success! took T seconds.\n");
    EXPECT_TRUE(file("-") == DATA);
    EXPECT_TRUE(file("c") == lumo_compress(DATA));
}

// Standard output is written, never replaced: two runs appending to one redirected file
// leave both streams in it, one after the other, and nothing else.
TEST_F(StandardStreamFiles, TwoRunsAppendToOneRedirectedFile) {
    put("a", "the first file\n");
    put("b", DATA);
    ProcessOptions append;
    append.stdout_file = utf8(dir / "both");
    append.stdout_append = true;
    for (const char* name : {"a", "b"}) {
        const ProcessResult run = tavrix({"compress", name, "-"}, append);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(mask_timing(run.err), "Compress Success! took T seconds.\n");
    }
    EXPECT_TRUE(file("both") == lumo_compress("the first file\n") + lumo_compress(DATA));
}

// ---- a terminal ------------------------------------------------------------------------

// Compressed data is refused to a terminal before the codec runs: status 1, a report, and
// nothing on the screen. Decompressed data may go there.
TEST_F(StandardStreamFiles, TerminalGetsNoCompressedData) {
#if defined(_WIN32)
    GTEST_SKIP() << "the test harness has no console to give the child";
#else
    put("in", DATA);
    ProcessOptions terminal;
    terminal.stdout_terminal = true;
    const std::string advice = " data is not written to one; name an output file, or redirect standard output to a "
                               "file or a pipe\n";
    const ProcessResult compress = tavrix({"compress", "in", "-"}, terminal);
    EXPECT_EQ(compress.status, 1);
    EXPECT_EQ(compress.out, "");
    EXPECT_EQ(compress.err, "tavrix: '-' (standard output) is a terminal: compressed" + advice);
    const ProcessResult encrypt = tavrix({"encrypt", "in", "-", "pw"}, terminal);
    EXPECT_EQ(encrypt.status, 1);
    EXPECT_EQ(encrypt.out, "");
    EXPECT_EQ(encrypt.err, "tavrix: '-' (standard output) is a terminal: encrypted" + advice);
    EXPECT_EQ(names(), std::vector<std::string>{"in"});

    put("c", lumo_compress("readable text\n"));
    const ProcessResult decompress = tavrix({"decompress", "c", "-"}, terminal);
    EXPECT_EQ(decompress.status, 0) << decompress.err;
    EXPECT_EQ(decompress.out, "readable text\r\n") << "the terminal turns a line feed into CR LF";
    EXPECT_EQ(mask_timing(decompress.err), "Decompress Success! took T seconds.\n");
#endif
}

// Nobody types a compressed stream: a terminal as the input of decompress or decrypt is
// refused before anything is read or created, as gzip refuses it.
TEST_F(StandardStreamFiles, TerminalIsNoInputOfCompressedData) {
#if defined(_WIN32)
    GTEST_SKIP() << "the test harness has no console to give the child";
#else
    ProcessOptions terminal;
    terminal.stdin_terminal = true;
    const std::string advice = " data is not read from one; name an input file, or redirect standard input from a "
                               "file or a pipe\n";
    const ProcessResult decompress = tavrix({"decompress", "-", "out"}, terminal);
    EXPECT_EQ(decompress.status, 1);
    EXPECT_EQ(decompress.out, "");
    EXPECT_EQ(decompress.err, "tavrix: '-' (standard input) is a terminal: compressed" + advice);
    const ProcessResult decrypt = tavrix({"decrypt", "-", "-", "pw"}, terminal);
    EXPECT_EQ(decrypt.status, 1);
    EXPECT_EQ(decrypt.out, "");
    EXPECT_EQ(decrypt.err, "tavrix: '-' (standard input) is a terminal: encrypted" + advice);
    EXPECT_TRUE(names().empty());

    // Data to compress may come from one.
    const ProcessResult compress = tavrix({"compress", "-", "c"}, terminal);
    EXPECT_EQ(compress.status, 0) << compress.err;
    EXPECT_EQ(file("c"), lumo_compress(""));
#endif
}

// ---- standard streams that fail ----------------------------------------------------------

// Help and version are the data of their run: when standard output cannot take them, the
// run ends as any other failed write does, with a report and status 101.
TEST_F(StandardStreamFiles, HelpAndVersionToAFailingStandardOutput) {
#if defined(_WIN32)
    GTEST_SKIP() << "no /dev/full, and the harness cannot close the child's standard output";
#else
    const std::string report = "tavrix: write error '-' (standard output): ";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"--help"}, {"help", "decrypt"}}) {
        SCOPED_TRACE(args.front());
        ProcessOptions full;
        full.stdout_file = "/dev/full";
        const ProcessResult to_full = tavrix(args, full);
        EXPECT_EQ(to_full.status, 101);
        EXPECT_EQ(to_full.err, report + "StorageFull (os error 28: No space left on device)\n");

        ProcessOptions closed;
        closed.closed_descriptors = {1};
        const ProcessResult to_closed = tavrix(args, closed);
        EXPECT_EQ(to_closed.status, 101);
        EXPECT_EQ(to_closed.err, report + "Other (os error 9: Bad file descriptor)\n");

        ProcessOptions gone;
        gone.stdout_closed = true;
        const ProcessResult to_gone = tavrix(args, gone);
        EXPECT_EQ(to_gone.signal, 0);
        EXPECT_EQ(to_gone.status, 101);
        EXPECT_EQ(to_gone.err, report + "Other (os error 32: Broken pipe)\n");
    }
    // A usage error goes to standard error, which is no failed write of standard output.
    ProcessOptions full;
    full.stdout_file = "/dev/full";
    EXPECT_EQ(tavrix({"--bogus"}, full).status, 2);
#endif
}

// A reader that stops early is a failed write of the data: a report and status 101, not a
// signal that kills the run.
TEST_F(StandardStreamFiles, ReaderThatClosesThePipeEarly) {
#if defined(_WIN32)
    GTEST_SKIP() << "the test harness cannot close the pipe's reading end before the child starts";
#else
    put("in", DATA);
    put("c", lumo_compress(DATA));
    ProcessOptions closed;
    closed.stdout_closed = true;
    const struct {
        std::vector<std::string> args;
        const char* message;
    } lines[] = {{{"decompress", "c", "-"}, "write uncompressed file error"},
                 {{"encrypt", "in", "-", "pw"}, "write encrypt file error"}};
    for (const auto& line : lines) {
        SCOPED_TRACE(line.args.front());
        const ProcessResult run = tavrix(line.args, closed);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 101);
        EXPECT_EQ(run.err, std::string("tavrix: ") + line.message +
                               " '-' (standard output): Other (os error 32: Broken pipe)\n");
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"c", "in"}));
#endif
}

// Standard output redirected to a file past a file size limit (ulimit -f) is a failed write
// of the data like any other: a report and status 101, not SIGXFSZ killing the run.
TEST_F(StandardStreamFiles, RedirectedOutputPastAFileSizeLimit) {
#if defined(_WIN32)
    GTEST_SKIP() << "no file size limit for a process on Windows";
#else
    put("c", lumo_compress(DATA));
    ProcessOptions limited;
    limited.stdout_file = utf8(dir / "redirected");
    limited.file_size_limit = 64 * 1024;
    const ProcessResult run = tavrix({"decompress", "c", "-"}, limited);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.err, "tavrix: write uncompressed file error '-' (standard output): Other (os error 27: File too "
                       "large)\n");
#endif
}

// A program started without a standard stream: using it fails as a closed one does, and no
// file that the run opens can take its place, so the console lines cannot end up in the
// output file.
TEST_F(StandardStreamFiles, StartedWithoutStandardStreams) {
#if defined(_WIN32)
    GTEST_SKIP() << "descriptors are POSIX";
#else
    put("in", DATA);
    ProcessOptions no_input;
    no_input.closed_descriptors = {0};
    const ProcessResult read = tavrix({"compress", "-", "out"}, no_input);
    EXPECT_EQ(read.status, 101);
    EXPECT_EQ(read.err, "tavrix: could't not read file '-' (standard input): Other (os error 9: Bad file descriptor)\n");

    ProcessOptions no_output;
    no_output.closed_descriptors = {1};
    const ProcessResult write = tavrix({"compress", "in", "-"}, no_output);
    EXPECT_EQ(write.status, 101);
    EXPECT_EQ(write.err,
              "tavrix: write compressed file error '-' (standard output): Other (os error 9: Bad file descriptor)\n");
    EXPECT_EQ(names(), std::vector<std::string>{"in"});

    ProcessOptions neither;
    neither.closed_descriptors = {0, 1};
    const ProcessResult run = tavrix({"encrypt", "in", "out", "pw"}, neither);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(file("out") == xor_with(lumo_compress(DATA), "pw"));
#endif
}

}  // namespace
}  // namespace tavrix::test
