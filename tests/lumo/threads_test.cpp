// Compress with the block writes on a second thread: the same stream, the same sink calls and
// the same failures as with one thread.
#include <gtest/gtest.h>

#include <new>

#include "lumo/lumo/lumo.h"
#include "lumo/lz/lz_format.h"
#include "support/block_records.h"
#include "support/data.h"
#include "support/files.h"
#include "support/scripted_source.h"
#include "support/same_bytes.h"

namespace lumo {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr EncoderThreads BOTH[] = {EncoderThreads::One, EncoderThreads::Two};

const char* name(EncoderThreads t) { return t == EncoderThreads::One ? "one thread" : "two threads"; }

Bytes compress_with(const Bytes& input, EncoderThreads threads) {
    Bytes out;
    MemorySource source(input);
    VectorSink sink(out);
    const auto stats = compress(source, sink, lz::DEFAULT_LZ_CONFIG, threads);
    EXPECT_TRUE(stats);
    if (stats) {
        EXPECT_EQ(stats.value(), (CodecStats{input.size(), out.size()}));
    }
    return out;
}

// Two full windows and a partial third. Each window is a repeated stretch of text, which codes
// as long matches and so quickly, ending in random bytes that need several blocks: blocks are
// written while the next is parsed, also across the slides.
TEST(EncoderThreads, StreamsOfSeveralWindowsAreTheSameAndRoundTrip) {
    const Bytes text = tavrix_test::text_like(1 << 20, 21);
    Bytes input;
    for (std::uint64_t w = 0; w < 2; ++w) {
        const Bytes noise = tavrix_test::random_bytes(1'300'000, 22 + w);
        while (input.size() < (w + 1) * lz::WINDOW_SIZE - noise.size()) {
            input.insert(input.end(), text.begin(), text.end());
        }
        input.resize((w + 1) * lz::WINDOW_SIZE - noise.size());
        input.insert(input.end(), noise.begin(), noise.end());
    }
    const Bytes tail = tavrix_test::random_bytes(700'000, 30);
    input.insert(input.end(), tail.begin(), tail.end());

    const Bytes one = compress_with(input, EncoderThreads::One);
    const Bytes two = compress_with(input, EncoderThreads::Two);
    EXPECT_TRUE(tavrix_test::same_bytes(one, two));
    EXPECT_GE(tavrix_test::walk_block_records(two).records.size(), 8u);
    const auto [output, error] = tavrix_test::decompress_bytes(two);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(tavrix_test::same_bytes(output, input));
}

// A sink that fails, or throws, at one call and records every call after it.
class BrokenSink final : public ByteSink {
public:
    BrokenSink(std::size_t fail_at, bool throws) : fail_at_(fail_at), throws_(throws) {}
    IoResult<void> write_all(std::span<const std::uint8_t> data) override {
        const std::size_t call = calls_++;
        if (call > fail_at_) ++calls_after_failure;
        if (call >= fail_at_) {
            if (throws_) throw std::bad_alloc();
            return unexpected(IoError(IoErrorKind::PermissionDenied, "sink broke at " + std::to_string(call)));
        }
        written.insert(written.end(), data.begin(), data.end());
        return {};
    }
    Bytes written;
    std::size_t calls_after_failure = 0;

private:
    std::size_t calls_ = 0;
    std::size_t fail_at_;
    bool throws_;
};

// Random bytes of three blocks: the header, three length fields and blocks, the terminator.
TEST(EncoderThreads, ASinkFailureEndsTheRunAtOnceWithItsOwnError) {
    const Bytes input = tavrix_test::random_bytes(2 * lz::MAX_BLOCK_ITEMS + 1000, 40);
    const Bytes stream = compress_with(input, EncoderThreads::One);
    ASSERT_EQ(tavrix_test::walk_block_records(stream).records.size(), 3u);
    for (std::size_t fail_at = 0; fail_at < 8; ++fail_at) {
        for (const EncoderThreads threads : BOTH) {
            SCOPED_TRACE(std::string(name(threads)) + ", failing call " + std::to_string(fail_at));
            MemorySource source(input);
            BrokenSink sink(fail_at, false);
            const auto r = compress(source, sink, lz::DEFAULT_LZ_CONFIG, threads);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), IoErrorKind::PermissionDenied);
            EXPECT_EQ(r.error().display(), "sink broke at " + std::to_string(fail_at));
            EXPECT_EQ(sink.calls_after_failure, 0u);
            EXPECT_TRUE(std::equal(sink.written.begin(), sink.written.end(), stream.begin()));

            MemorySource again(input);
            BrokenSink throwing(fail_at, true);
            EXPECT_THROW(compress(again, throwing, lz::DEFAULT_LZ_CONFIG, threads), std::bad_alloc);
            EXPECT_EQ(throwing.calls_after_failure, 0u);
        }
    }
}

// When the source fails after some bytes, the blocks parsed before the failure reach the
// sink first, as with one thread, and the source's error is returned.
TEST(EncoderThreads, ASourceFailureComesAfterTheSameSinkWrites) {
    // One full window of text and noise, then a failing read in the second: the first
    // window's blocks are all written before the error returns.
    Bytes input = tavrix_test::text_like(lz::WINDOW_SIZE - 1'100'000, 50);
    const Bytes noise = tavrix_test::random_bytes(1'100'000 + 500'000, 51);
    input.insert(input.end(), noise.begin(), noise.end());
    Bytes outputs[2];
    for (const EncoderThreads threads : BOTH) {
        SCOPED_TRACE(name(threads));
        tavrix_test::ScriptedSource source(input, 100'000, lz::WINDOW_SIZE + 200'000);
        Bytes& out = outputs[threads == EncoderThreads::Two];
        VectorSink sink(out);
        const auto r = compress(source, sink, lz::DEFAULT_LZ_CONFIG, threads);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "disk on fire");
    }
    EXPECT_TRUE(outputs[0] == outputs[1]);
    EXPECT_GE(tavrix_test::walk_block_records(outputs[1]).records.size(), 3u);
}

}  // namespace
}  // namespace lumo
