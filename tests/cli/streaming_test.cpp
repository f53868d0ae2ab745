// The streaming front end through the real executable: a failed or interrupted write leaves
// the output path as it was, memory does not grow with the files, and the status line
// appears on a terminal only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lumo/lumo/lumo.h"
#include "lumo/lz/lz_config.h"
#include "run_process.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrix::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves terabytes of address space for its shadow memory.
constexpr bool LIMITS_ADDRESS_SPACE = false;
#else
constexpr bool LIMITS_ADDRESS_SPACE = true;
#endif

// `size` zero bytes, handed out without holding them, so that a test can make the stream of
// a large file in little memory and time (zeros compress about a thousandfold).
class ZeroSource final : public lumo::ByteSource {
public:
    explicit ZeroSource(std::uint64_t size) : left_(size) {}
    lumo::IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left_));
        std::memset(buf.data(), 0, n);
        left_ -= n;
        return n;
    }
    lumo::IoResult<void> read_exact(std::span<std::uint8_t>) override {
        return lumo::unexpected(lumo::IoError(lumo::IoErrorKind::Other));
    }

private:
    std::uint64_t left_;
};

std::string compress_source(lumo::ByteSource& source) {
    std::vector<std::uint8_t> out;
    lumo::VectorSink sink(out);
    if (!lumo::compress(source, sink, lumo::lz::DEFAULT_LZ_CONFIG)) {
        throw std::runtime_error("compress failed");
    }
    return std::string(out.begin(), out.end());
}

std::string stream_of_zeros(std::uint64_t size) {
    ZeroSource source(size);
    return compress_source(source);
}

[[maybe_unused]] std::string random_bytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return out;
}

[[maybe_unused]] std::string xor_with(std::string data, std::string_view password) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(data[i] ^ password[i % password.size()]);
    }
    return data;
}

constexpr std::uint64_t MIB = 1 << 20;

#if !defined(_WIN32)
// The test's end of a FIFO that a run reads as its input or writes as its output, served by a
// thread: the first `pause_at` bytes go through, then nothing until the test lets the rest go.
// A run that reads or writes it lasts as long as the test wants, however fast the machine.
// The thread works with non-blocking calls and gives up once the object is destroyed, so a
// run that never opens the FIFO, or dies halfway, cannot hang the test.
class FifoPeer {
public:
    // Creates the FIFO `path` and feeds it `data`: the run's input.
    static std::unique_ptr<FifoPeer> feeder(const std::filesystem::path& path, std::string data, std::size_t pause_at) {
        return std::unique_ptr<FifoPeer>(new FifoPeer(path, std::move(data), true, pause_at, {}));
    }
    // Creates the FIFO `path` and reads it to its end: the run's output. The rest goes `hold`
    // after the pause.
    static std::unique_ptr<FifoPeer> drain(const std::filesystem::path& path, std::size_t pause_at,
                                           std::chrono::milliseconds hold) {
        return std::unique_ptr<FifoPeer>(new FifoPeer(path, {}, false, pause_at, hold));
    }

    FifoPeer(const FifoPeer&) = delete;
    FifoPeer& operator=(const FifoPeer&) = delete;
    ~FifoPeer() {
        abandoned_ = true;
        thread_.join();
    }

    // The first part has gone through and the rest waits.
    bool paused() const { return paused_; }
    // Lets the rest go `delay` from now. Safe from any thread.
    void resume_after(std::chrono::milliseconds delay) {
        resume_at_ = (Clock::now() + delay).time_since_epoch().count();
    }
    // Bytes that went through so far.
    std::uint64_t moved() const { return moved_; }
    // Waits (up to 10 s) for the thread to reach the end of the FIFO, which the run closed;
    // returns the bytes that went through.
    std::uint64_t finish() {
        for (int i = 0; i < 2000 && !done_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return moved_;
    }

private:
    using Clock = std::chrono::steady_clock;

    FifoPeer(const std::filesystem::path& path, std::string data, bool feeding, std::size_t pause_at,
             std::chrono::milliseconds hold)
        : path_(path), data_(std::move(data)), feeding_(feeding), pause_at_(pause_at), hold_(hold) {
        if (::mkfifo(path.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo failed: " + path.string());
        }
        // A write into the FIFO after its reader has gone fails with EPIPE instead of ending
        // the test (run_process does the same).
        ::signal(SIGPIPE, SIG_IGN);
        thread_ = std::thread([this] { serve(); });
    }

    void serve() {
        // A writer cannot open a FIFO without a reader (ENXIO): wait for the run to open it.
        // A reader can, and then sees neither data nor a hang-up until a writer comes and goes.
        int fd = -1;
        while (!abandoned_) {
            fd = ::open(path_.c_str(), (feeding_ ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0 || errno != ENXIO) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) {
            done_ = true;
            return;
        }
        char buffer[65536];
        while (!abandoned_) {
            if (!resumed_ && moved_ >= pause_at_ && !wait_for_resume()) {
                break;
            }
            pollfd p{fd, static_cast<short>(feeding_ ? POLLOUT : POLLIN), 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            if (feeding_) {
                const std::size_t end = resumed_ ? data_.size() : std::min<std::size_t>(pause_at_, data_.size());
                const ssize_t n = ::write(fd, data_.data() + moved_, end - moved_);
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    break;  // the run stopped reading
                }
                moved_ += n > 0 ? static_cast<std::uint64_t>(n) : 0;
                if (moved_ == data_.size()) {
                    break;
                }
            } else {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    break;  // the run closed its end
                }
                moved_ += n > 0 ? static_cast<std::uint64_t>(n) : 0;
            }
        }
        ::close(fd);
        done_ = true;
    }

    // At the pause: waits until the test lets the rest go. False when the test gave up.
    bool wait_for_resume() {
        if (!paused_) {
            if (hold_.count() > 0) {
                resume_after(hold_);
            }
            paused_ = true;
        }
        while (!abandoned_) {
            const auto at = resume_at_.load();
            if (at != 0 && Clock::now().time_since_epoch().count() >= at) {
                resumed_ = true;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    const std::filesystem::path path_;
    const std::string data_;
    const bool feeding_;
    const std::uint64_t pause_at_;
    bool resumed_ = false;  // the thread's own: past the pause
    const std::chrono::milliseconds hold_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> done_{false};
    std::atomic<Clock::rep> resume_at_{0};
    std::atomic<std::uint64_t> moved_{0};
    std::thread thread_;
};
#endif

class Streaming : public ::testing::Test {
protected:
    ProcessResult tavrix(const std::vector<std::string>& args, ProcessOptions options = {}) const {
        std::vector<std::string> argv{"tavrix"};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::u8string cwd = dir.path().u8string();
        options.cwd = std::string(cwd.begin(), cwd.end());
        return run_process(tavrix_exe(), argv, options);
    }

    void put(const std::string& name, std::string_view content) const { write_bytes(dir / name, content); }
    std::string file(const std::string& name) const { return read_bytes(dir / name); }

    // Every name in the folder, sorted: a temporary file left behind shows up here.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            all.push_back(entry.path().filename().string());
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    // Whether the run's temporary output exists in the folder.
    bool temp_exists() const {
        const std::vector<std::string> all = names();
        return std::any_of(all.begin(), all.end(), [](const std::string& n) { return n.starts_with(".tavrix"); });
    }

    // The size of the temporary output in the folder; 0 while there is none.
    std::uintmax_t temp_size() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ec)) {
            if (entry.path().filename().string().starts_with(".tavrix")) {
                const std::uintmax_t size = std::filesystem::file_size(entry.path(), ec);
                return ec ? 0 : size;
            }
        }
        return 0;
    }

    TempDir dir;
};

// ---- a write that fails halfway ---------------------------------------------------------

struct FailedWriteCase {
    const char* name;
    std::vector<std::string> args;  // after the program name; the files are "in", "out", "f"
    std::string message;            // the fatal report's message
};

void PrintTo(const FailedWriteCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedWrite : public Streaming, public ::testing::WithParamInterface<FailedWriteCase> {};

// The file size limit stops the output at 128 KiB of 600 KiB or more. The file that the
// output would replace, the input itself when it is the same path, stays byte for byte.
TEST_P(FailedWrite, LeavesOutputPathAsItWas) {
#if defined(_WIN32)
    GTEST_SKIP() << "no file size limit for a process on Windows";
#else
    const FailedWriteCase& c = GetParam();
    const std::string data = random_bytes(600 * 1024, 3);
    const std::string zeros_stream = stream_of_zeros(4 * MIB);
    const bool decoding = c.args[0] == "decompress" || c.args[0] == "decrypt";
    const std::string input = decoding ? (c.args[0] == "decrypt" ? xor_with(zeros_stream, "pw") : zeros_stream) : data;
    const bool same_path = c.args[1] == c.args[2];
    if (same_path) {
        put("f", input);
    } else {
        put("in", input);
        put("out", "the previous output\n");
    }
    const std::vector<std::string> before = names();

    ProcessOptions options;
    options.file_size_limit = 128 * 1024;
    const ProcessResult run = tavrix(c.args, options);
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.out, "") << "no line claims a success";
    EXPECT_TRUE(run.err.starts_with("tavrix: " + c.message + " '" + c.args[2] + "': Other (os error 27: File too large)\n"))
        << run.err;
    if (same_path) {
        EXPECT_EQ(file("f"), input);
    } else {
        EXPECT_EQ(file("out"), "the previous output\n");
    }
    EXPECT_EQ(names(), before);
#endif
}

INSTANTIATE_TEST_SUITE_P(Table, FailedWrite,
                         ::testing::Values(
                             FailedWriteCase{"CompressSamePath", {"compress", "f", "f"}, "write compressed file error"},
                             FailedWriteCase{"CompressOverExisting", {"compress", "in", "out"}, "write compressed file error"},
                             FailedWriteCase{"EncryptOverExisting", {"encrypt", "in", "out", "pw"}, "write encrypt file error"},
                             FailedWriteCase{"DecompressOverExisting", {"decompress", "in", "out"},
                                             "write uncompressed file error"},
                             FailedWriteCase{"DecryptSamePath", {"decrypt", "f", "f", "pw"}, "write decrypt file error"}),
                         CaseName());

// ---- a run ended by a signal -----------------------------------------------------------

// A signal while the output is being written removes the temporary file and leaves the
// old output; the process still ends by that signal, so the shell sees how it ended.
TEST_F(Streaming, SignalDuringWriteLeavesOutputPathAsItWas) {
#if defined(_WIN32)
    GTEST_SKIP() << "no POSIX signals on Windows";
#else
    put("in", stream_of_zeros(512 * MIB));
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        put("out", "the previous output\n");
        ProcessOptions options;
        options.interrupt_when = [this] { return temp_size() >= MIB; };
        options.interrupt_signal = sig;
        const ProcessResult run = tavrix({"decompress", "in", "out"}, options);
        EXPECT_EQ(run.signal, sig) << "status " << run.status << ", " << run.err;
        EXPECT_EQ(file("out"), "the previous output\n");
        EXPECT_EQ(names(), (std::vector<std::string>{"in", "out"}));
    }
#endif
}

// Started as nohup starts a program (SIGHUP ignored) or as a shell starts a background job
// (SIGINT ignored), a run keeps that signal ignored: it arrives while the run waits for the
// rest of its input, with the temporary output in place, and the run goes on to write its
// output as usual. A handler put over the ignored signal would end the run there instead.
TEST_F(Streaming, SignalIgnoredAtTheStartStaysIgnored) {
#if defined(_WIN32)
    GTEST_SKIP() << "no POSIX signals on Windows";
#else
    const std::string data = random_bytes(256 * 1024, 5) + std::string(128 * 1024, 'z') + random_bytes(256 * 1024, 6);
    lumo::MemorySource memory({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    const std::string expected = compress_source(memory);
    for (const int sig : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        std::filesystem::remove(dir / "in");
        std::filesystem::remove(dir / "out");
        const auto input = FifoPeer::feeder(dir / "in", data, data.size() / 2);
        ProcessOptions options;
        options.ignored_signals = {sig};
        options.interrupt_signal = sig;
        // Sent at once; the rest of the input follows a little later.
        options.interrupt_when = [&] {
            if (!input->paused() || !temp_exists()) {
                return false;
            }
            input->resume_after(std::chrono::milliseconds(200));
            return true;
        };
        const ProcessResult run = tavrix({"compress", "in", "out"}, options);
        EXPECT_EQ(run.signal, 0) << "ended by " << strsignal(run.signal);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(mask_timing(run.out), "Compress Success! took T seconds.\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(input->moved(), data.size());
        EXPECT_EQ(names(), (std::vector<std::string>{"in", "out"}));
        if (std::filesystem::exists(dir / "out")) {
            EXPECT_TRUE(file("out") == expected);
        }
    }
#endif
}

// A writer that sends the stream and keeps the pipe open, waiting for the run to end, does
// not hold the run: the look for bytes after the stream takes only what has arrived. The
// rest of the input never comes here; a run that waited for it gets SIGTERM after 30 s.
TEST_F(Streaming, WriterThatKeepsTheInputOpenDoesNotHoldTheRun) {
#if defined(_WIN32)
    GTEST_SKIP() << "no FIFOs on Windows";
#else
    const std::string data = random_bytes(300 * 1024, 7);
    lumo::MemorySource memory({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    const std::string stream = compress_source(memory);
    const auto input = FifoPeer::feeder(dir / "in", stream + "held back", stream.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    ProcessOptions options;
    options.interrupt_signal = SIGTERM;
    options.interrupt_when = [&] { return std::chrono::steady_clock::now() > deadline; };
    const ProcessResult run = tavrix({"decompress", "in", "out"}, options);
    EXPECT_EQ(run.signal, 0) << "ended by " << strsignal(run.signal);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(mask_timing(run.out), "Decompress Success! took T seconds.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(input->moved(), stream.size());
    EXPECT_TRUE(file("out") == data);
#endif
}

// The console lines come only once the output is in place, and a reader of standard output
// that has gone away loses them without ending the run: no temporary file is left, and the
// output is there.
TEST_F(Streaming, ClosedStandardOutputLeavesNoTemporaryFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "no POSIX signals on Windows";
#else
    put("in", "some data\n");
    put("out", "the previous output\n");
    ASSERT_EQ(tavrix({"encrypt", "in", "expected", "pw"}).status, 0);
    const std::string expected = file("expected");
    std::filesystem::remove(dir / "expected");
    ProcessOptions options;
    options.stdout_closed = true;
    const ProcessResult run = tavrix({"encrypt", "in", "out", "pw"}, options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(file("out"), expected);
    EXPECT_EQ(names(), (std::vector<std::string>{"in", "out"}));
#endif
}

// ---- memory --------------------------------------------------------------------------

// A 412 KB stream decodes to 512 MiB within 256 MiB of address space: the output is not
// held in memory. And when memory does run out, the run ends with a report, not an abort.
TEST_F(Streaming, MemoryDoesNotGrowWithTheFiles) {
#if defined(_WIN32)
    GTEST_SKIP() << "no address space limit for a process on Windows";
#else
    if (!LIMITS_ADDRESS_SPACE) {
        GTEST_SKIP() << "the sanitizer needs an unlimited address space";
    }
    put("in", stream_of_zeros(512 * MIB));
    ProcessOptions roomy;
    roomy.address_space_limit = 256 * MIB;
    const ProcessResult run = tavrix({"decompress", "in", "out"}, roomy);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::filesystem::file_size(dir / "out"), 512 * MIB);
    std::filesystem::remove(dir / "out");

    // The codec's own buffers do not fit into 40 MiB.
    put("out", "the previous output\n");
    ProcessOptions cramped;
    cramped.address_space_limit = 40 * MIB;
    const ProcessResult starved = tavrix({"decompress", "in", "out"}, cramped);
    EXPECT_EQ(starved.status, 101);
    EXPECT_EQ(starved.out, "");
    EXPECT_EQ(starved.err, "tavrix: out of memory: the system refused a memory allocation that the run needs\n");
    EXPECT_EQ(file("out"), "the previous output\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"in", "out"}));
#endif
}

// ---- a failed read ---------------------------------------------------------------------

#if defined(__linux__)
// /proc/self/mem opens fine, and its first read (of address 0) fails with EIO: a read error
// after the open is the same fatal stop as a missing file, and no output appears.
TEST_F(Streaming, ReadErrorAfterOpenIsFatal) {
    const std::vector<std::string> lines[] = {{"compress", "/proc/self/mem", "out"},
                                              {"decrypt", "/proc/self/mem", "out", "pw"}};
    for (const std::vector<std::string>& args : lines) {
        SCOPED_TRACE(args.front());
        const ProcessResult run = tavrix(args);
        EXPECT_EQ(run.status, 101);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "tavrix: could't not read file '/proc/self/mem': Other (os error 5: Input/output error)\n");
        EXPECT_TRUE(names().empty());
    }
}
#endif

// ---- outputs that are not a file of their own --------------------------------------------

#if !defined(_WIN32)
// /dev/stdout on a pipe is a link to a name like "pipe:[1234]" that only the kernel can
// follow: the output goes into the pipe, exact, with the timing line on standard error,
// and no file appears.
TEST_F(Streaming, OutputThroughDevStdoutOnAPipe) {
    const std::string text = "through the pipe\n";
    put("in", text);
    ASSERT_EQ(tavrix({"compress", "in", "c"}).status, 0);
    const ProcessResult run = tavrix({"decompress", "c", "/dev/stdout"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, text);
    EXPECT_EQ(mask_timing(run.err), "Decompress Success! took T seconds.\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"c", "in"}));
}
#endif

#if !defined(_WIN32)
// A descriptor open for reading and writing (`3<>file`, or the /dev/stdout of an
// interactive shell, a terminal opened both ways) is an output like one open for writing only:
// the data goes through it, at its position, and the file is not replaced.
TEST_F(Streaming, OutputThroughADescriptorOpenBothWays) {
    const std::string text = "through a descriptor open both ways\n";
    put("in", text);
    ASSERT_EQ(tavrix({"compress", "in", "c"}).status, 0);
    for (const std::string path : {"/dev/fd/3", "/proc/self/fd/3"}) {
        SCOPED_TRACE(path);
        put("rw", "");
        ProcessOptions in_dir;
        in_dir.cwd = dir.path().string();
        const ProcessResult run =
            run_process("/bin/sh", {"sh", "-c", "exec 3<>rw && \"$0\" decompress c " + path, tavrix_exe()}, in_dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(mask_timing(run.out), "Decompress Success! took T seconds.\n");
        EXPECT_EQ(file("rw"), text);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"c", "in", "rw"}));
}

// A descriptor or standard output opened on the input's own file is written in place while the
// input is read: refused before a byte is written, whichever way it is named.
TEST_F(Streaming, NoOutputWrittenInPlaceIntoTheInput) {
    put("in", "the input, which must survive\n");
    ASSERT_EQ(tavrix({"compress", "in", "c"}).status, 0);
    const std::string stream = file("c");
    const struct {
        const char* command;
        const char* file;
    } cases[] = {
        {"exec 3<>c && \"$0\" decompress c /dev/fd/3", "c"},
        {"exec 3<>c && \"$0\" decompress - /proc/self/fd/3 < c", "c"},
        {"\"$0\" decompress c - 1<>c", "c"},
        {"exec 3<>in && \"$0\" compress in /dev/fd/3", "in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string before = file(c.file);
        ProcessOptions in_dir;
        in_dir.cwd = dir.path().string();
        const ProcessResult run = run_process("/bin/sh", {"sh", "-c", c.command, tavrix_exe()}, in_dir);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("is the input's own file, written in place"), std::string::npos) << run.err;
        EXPECT_EQ(file(c.file), before);
    }
    EXPECT_EQ(file("c"), stream);
    EXPECT_EQ(names(), (std::vector<std::string>{"c", "in"}));
}
#endif

// A read-only output file is treated as opening it for writing would treat it, although the
// rename that puts the output in place needs only the folder to be writable: refused before
// anything is written for a user whom its mode does not let write it, and on Windows, where
// the read-only attribute holds for every user; replaced by root, who may write any file (as
// cp replaces it), keeping its mode. As root the test runs the program as root and as the
// unprivileged user 65534, who owns the folder and the files, so that only the mode stops it.
TEST_F(Streaming, ReadOnlyOutputIsRefusedToWhomItsModeRefusesIt) {
    put("in", "some data\n");
    put("out", "the previous output\n");
    std::filesystem::permissions(dir / "out", std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                  std::filesystem::perms::others_read);
    const auto refused = [&](const ProcessResult& run) {
        EXPECT_EQ(run.status, 101);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("tavrix: write compressed file error 'out': PermissionDenied")) << run.err;
        EXPECT_EQ(file("out"), "the previous output\n");
    };
#if defined(_WIN32)
    refused(tavrix({"compress", "in", "out"}));
#else
    if (::geteuid() != 0) {
        refused(tavrix({"compress", "in", "out"}));
    } else {
        const std::filesystem::path setpriv = "/usr/bin/setpriv";  // util-linux
        ASSERT_TRUE(std::filesystem::exists(setpriv));
        std::filesystem::copy_file(tavrix_exe(), dir / "tavrix");
        for (const char* name : {"", "in", "out", "tavrix"}) {
            ASSERT_EQ(::chown((dir / name).c_str(), 65534, 65534), 0) << name;
        }
        ProcessOptions in_dir;
        const std::u8string cwd = dir.path().u8string();
        in_dir.cwd = std::string(cwd.begin(), cwd.end());
        refused(run_process(setpriv.string(),
                            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "./tavrix",
                             "compress", "in", "out"},
                            in_dir));
        EXPECT_EQ(names(), (std::vector<std::string>{"in", "out", "tavrix"}));

        const ProcessResult as_root = tavrix({"compress", "in", "out"});
        EXPECT_EQ(as_root.status, 0) << as_root.err;
        struct stat st {};
        ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(tavrix({"decompress", "out", "-"}).out, "some data\n");
        std::filesystem::remove(dir / "tavrix");
    }
#endif
    std::filesystem::permissions(dir / "out", std::filesystem::perms::owner_all);
    EXPECT_EQ(names(), (std::vector<std::string>{"in", "out"}));
}

// ---- the status line ---------------------------------------------------------------------

// A run that lasts longer than a second: on a terminal the status line appears on standard
// error and is erased again before the timing line; standard output is exactly the usual
// line. With standard error redirected, nothing appears at all. The output goes into a FIFO
// that the test stops reading for 1.5 s halfway, so the run lasts that long on any machine.
TEST_F(Streaming, StatusLineOnlyOnATerminal) {
#if defined(_WIN32)
    // No FIFO here: a large output, which may or may not take a second.
    put("in", stream_of_zeros(512 * MIB));
    const ProcessResult redirected = tavrix({"decompress", "in", "out"});
    EXPECT_EQ(redirected.status, 0);
    EXPECT_EQ(mask_timing(redirected.out), "Decompress Success! took T seconds.\n");
    EXPECT_EQ(redirected.err, "");
    GTEST_SKIP() << "the test harness has no console to give the child";
#else
    constexpr std::uint64_t SIZE = 64 * MIB;
    put("in", stream_of_zeros(SIZE));
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "standard error on a terminal" : "standard error redirected");
        std::filesystem::remove(dir / "out");
        const auto output = FifoPeer::drain(dir / "out", SIZE / 2, std::chrono::milliseconds(1500));
        ProcessOptions options;
        options.stderr_terminal = terminal;
        const ProcessResult run = tavrix({"decompress", "in", "out"}, options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(mask_timing(run.out), "Decompress Success! took T seconds.\n");
        EXPECT_TRUE(output->paused());
        EXPECT_EQ(output->finish(), SIZE);
        if (!terminal) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_TRUE(run.err.starts_with("\rdecompress  ")) << run.err;
        EXPECT_NE(run.err.find("% "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(" KiB / "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(" MB/s"), std::string::npos) << run.err;
        // Erased: the last thing on the line is blanks, and the cursor is back at its start.
        ASSERT_GE(run.err.size(), 2u);
        const std::size_t last_draw = run.err.rfind('\r', run.err.size() - 2);
        ASSERT_NE(last_draw, std::string::npos);
        EXPECT_EQ(run.err.find_first_not_of(' ', last_draw + 1), run.err.size() - 1) << run.err;
        EXPECT_EQ(run.err.find('\n'), std::string::npos);
    }
#endif
}

// ---- long paths ------------------------------------------------------------------------

// Paths longer than the 260 characters that plain Windows calls accept, given absolute.
TEST_F(Streaming, PathsLongerThan260Characters) {
    const std::filesystem::path top = std::filesystem::absolute(dir.path()) / std::string(40, 'd');
    std::filesystem::path deep = top;
    while (deep.native().size() < 300) {
        deep /= std::string(40, 'd');
    }
#if defined(_WIN32)
    // The test's own file calls need the extended-length form; tavrix is given the plain path.
    const auto extended = [](const std::filesystem::path& p) { return std::filesystem::path(L"\\\\?\\" + p.native()); };
#else
    const auto extended = [](const std::filesystem::path& p) { return p; };
#endif
    const std::filesystem::path native = extended(deep);
    std::filesystem::create_directories(native);
    const std::string text = "a file in a deep folder\n";
    write_bytes(native / "in", text);
    const std::u8string utf8 = deep.u8string();
    const std::string at(utf8.begin(), utf8.end());
    const std::string sep = at.find('\\') != std::string::npos ? "\\" : "/";
    ASSERT_GT(at.size(), 260u);
    EXPECT_EQ(tavrix({"compress", at + sep + "in", at + sep + "c"}).status, 0);
    const ProcessResult run = tavrix({"decompress", at + sep + "c", at + sep + "out"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_bytes(native / "out"), text);
    std::error_code ignored;
    std::filesystem::remove_all(extended(top), ignored);
}

}  // namespace
}  // namespace tavrix::test
