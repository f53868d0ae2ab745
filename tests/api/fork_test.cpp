// Fork while an encoder writes a block on its second thread: the fork waits for the write, so
// that the child goes on with the encoder and writes the stream a fresh encoder would, as the
// parent does. The block writer's test hooks hold the write in flight until the fork waits
// for it, so the fork always comes while the write runs. (Windows has no fork.)
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumo/lumo/block_writer.h"
#include "support/data.h"
#include "tavrix/tavrix.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t WINDOW = std::size_t{1} << 24;

// A window of zeros is one block (of long matches), written on the second thread since more
// input may follow; a little text after it is the stream's last window.
Bytes input() {
    Bytes data(WINDOW, 0);
    const Bytes tail = tavrix_test::text_like(20000, 31);
    data.insert(data.end(), tail.begin(), tail.end());
    return data;
}

Bytes one_shot(const Bytes& in) {
    Bytes out(tavrix_compress_bound(in.size()));
    std::size_t size = 0;
    if (tavrix_compress(in.data(), in.size(), out.data(), out.size(), &size) != TAVRIX_OK) return {};
    out.resize(size);
    return out;
}

// Where a write on the second thread waits: it is let go when a fork waits for the writes in
// flight. Without a fork that waits, the writes go on after a while, so that a test of a
// library that does not wait still ends.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int held = 0;          // writes that came to the gate
    int forks_waited = 0;  // forks that waited for a write in flight
};
Gate gate;

void hold_write() {
    std::unique_lock lock(gate.mutex);
    ++gate.held;
    gate.opened.wait_for(lock, std::chrono::seconds(5), [] { return gate.open; });
}

void open_gate() {
    const std::lock_guard lock(gate.mutex);
    gate.open = true;
    ++gate.forks_waited;
    gate.opened.notify_all();
}

struct HooksSet {
    HooksSet() {
        gate.open = false;
        gate.held = 0;
        gate.forks_waited = 0;
        lumo::block_writer_test_hooks = {hold_write, open_gate};
    }
    ~HooksSet() { lumo::block_writer_test_hooks = {}; }
};

// The rest of a push stream: `rest` given with finish, output in pieces until its end.
bool push_rest(tavrix_encoder* encoder, const std::uint8_t* rest, std::size_t size, Bytes& out) {
    tavrix_in_buffer in{rest, size, 0};
    Bytes room(1 << 20);
    for (;;) {
        tavrix_out_buffer ob{room.data(), room.size(), 0};
        const tavrix_status s = tavrix_encode(encoder, &in, &ob, 1);
        out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(ob.pos));
        if (s == TAVRIX_STREAM_END) return true;
        if (s != TAVRIX_OK) return false;
    }
}

// The pull case's read function: the input in pieces of a window; at the read that follows
// the first window, the window's block is being written, and the read forks.
struct ForkingReader {
    const Bytes& data;
    std::size_t pos = 0;
    pid_t child = -1;
    static ptrdiff_t read(void* user, void* buf, size_t size) {
        auto* r = static_cast<ForkingReader*>(user);
        if (r->pos == WINDOW && r->child < 0) r->child = fork();
        const std::size_t n = std::min({size, WINDOW, r->data.size() - r->pos});
        std::memcpy(buf, r->data.data() + r->pos, n);
        r->pos += n;
        return static_cast<ptrdiff_t>(n);
    }
};

int append(void* user, const void* data, size_t size) {
    auto* out = static_cast<Bytes*>(user);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
    return 0;
}

// How the child ended: "" when it wrote the expected stream (exit 0).
std::string child_outcome(pid_t child) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return "the child hung";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFSIGNALED(status)) return "the child died of signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) == 1) return "the child wrote other bytes";
    if (WEXITSTATUS(status) != 0) return "the child's encoder failed";
    return "";
}

// In the child: exits with 0 when `stream` is the expected one, else 1 (2: a failure). No test
// framework here: the parent judges.
[[noreturn]] void child_exit(bool ok, const Bytes& stream, const Bytes& expected) {
    _exit(!ok ? 2 : stream == expected ? 0 : 1);
}

TEST(Fork, AChildGoesOnWithAnEncoderWhoseWriteWasInFlight) {
    const Bytes data = input();
    const Bytes expected = one_shot(data);
    ASSERT_FALSE(expected.empty());
    for (const bool pull : {false, true}) {
        SCOPED_TRACE(pull ? "pull: fork in the read function" : "push: fork between two calls");
        const HooksSet hooks;
        Bytes stream;
        pid_t child = -1;
        bool ok = false;
        if (pull) {
            ForkingReader reader{data};
            ok = tavrix_compress_stream(ForkingReader::read, &reader, append, &stream, TAVRIX_THREADS_TWO,
                                        nullptr) == TAVRIX_OK;
            child = reader.child;
        } else {
            tavrix_encoder* encoder = nullptr;
            ASSERT_EQ(tavrix_encoder_create(&encoder, TAVRIX_THREADS_TWO), TAVRIX_OK);
            tavrix_in_buffer in{data.data(), WINDOW, 0};
            Bytes room(1 << 20);
            tavrix_out_buffer out{room.data(), room.size(), 0};
            // Takes the window and codes it; its block's write is in flight when the call returns.
            ok = tavrix_encode(encoder, &in, &out, 0) == TAVRIX_OK && in.pos == WINDOW;
            stream.assign(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(out.pos));
            child = fork();
            ok = ok && push_rest(encoder, data.data() + WINDOW, data.size() - WINDOW, stream);
            tavrix_encoder_free(encoder);
        }
        if (child == 0) child_exit(ok, stream, expected);
        ASSERT_GT(child, 0) << "fork failed";
        EXPECT_EQ(child_outcome(child), "");
        EXPECT_TRUE(ok);
        EXPECT_TRUE(stream == expected);
        EXPECT_EQ(gate.held, 1) << "one write, held until the fork";
        EXPECT_EQ(gate.forks_waited, 1) << "the fork came while the write was in flight, and waited for it";
    }
}

}  // namespace

#endif  // !defined(_WIN32)
