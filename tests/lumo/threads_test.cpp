// Compress with a second thread (block writes behind the next parse; a large first block
// indexed beside its parse and ranked on two threads): the same stream, the same sink calls and
// the same failures as with one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lumo/lumo/lumo.h"
#include "lumo/lumo/side_thread.h"
#include "lumo/lumo/stream_encoder.h"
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

// Around the size from which the first block is indexed beside its parse: one block of text or
// of random bytes just below, at and above it, and random bytes of two blocks, whose indexed
// first block is written behind the second's parse. Every threads setting, the same stream.
TEST(EncoderThreads, StreamsAroundTheIndexedFirstBlockSizeAreTheSame) {
    constexpr std::size_t m = StreamEncoder::INDEX_MIN_BYTES;
    const struct {
        std::size_t size;
        bool random;
        std::size_t blocks;
    } cases[] = {
        {m - 1, false, 1}, {m, false, 1}, {m + 1, false, 1}, {m, true, 1}, {3 * m, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.random ? " random bytes" : " bytes of text"));
        const Bytes input = c.random ? tavrix_test::random_bytes(c.size, 60) : tavrix_test::text_like(c.size, 61);
        const Bytes one = compress_with(input, EncoderThreads::One);
        EXPECT_EQ(tavrix_test::walk_block_records(one).records.size(), c.blocks);
        EXPECT_TRUE(tavrix_test::same_bytes(compress_with(input, EncoderThreads::Two), one));
        EXPECT_TRUE(tavrix_test::same_bytes(compress_with(input, EncoderThreads::Auto), one));
        const auto [output, error] = tavrix_test::decompress_bytes(one);
        EXPECT_EQ(error, "");
        EXPECT_TRUE(tavrix_test::same_bytes(output, input));
    }
}

// One encoder for several streams: a reset between them (also one in the middle of a stream)
// leaves nothing of the index behind.
TEST(EncoderThreads, AnEncoderResetBetweenIndexedStreamsWritesTheSameStreams) {
    const Bytes first = tavrix_test::text_like(StreamEncoder::INDEX_MIN_BYTES * 2, 62);
    const Bytes second = tavrix_test::mixed(StreamEncoder::INDEX_MIN_BYTES * 3, 63);
    StreamEncoder encoder(lz::DEFAULT_LZ_CONFIG, EncoderThreads::Two);
    for (const Bytes* input : {&first, &second, &first}) {
        ASSERT_TRUE(encoder.reset(lz::DEFAULT_LZ_CONFIG));
        Bytes out;
        MemorySource source(*input);
        VectorSink sink(out);
        ASSERT_TRUE(compress(encoder, source, sink));
        EXPECT_TRUE(tavrix_test::same_bytes(out, compress_with(*input, EncoderThreads::One)));
    }
}

// The work beside the caller: whichever side throws, the exception comes out on the caller's
// thread, and only after the second thread has ended (its work done to the end).
TEST(SideThread, AnExceptionOnEitherSideComesBackAfterBothEnded) {
    const struct {
        bool here_throws;
        bool side_throws;
        const char* expected;
    } cases[] = {{false, true, "side"}, {true, false, "here"}, {true, true, "here"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("expecting ") + c.expected);
        std::atomic<bool> side_ended = false;
        try {
            run_beside(
                [&] {
                    if (c.here_throws) throw std::runtime_error("here");
                },
                [&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    side_ended = true;
                    if (c.side_throws) throw std::runtime_error("side");
                });
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.expected);
            EXPECT_TRUE(side_ended);
        }
    }
}

// A thread that follows a parse sees its counts in order up to the last; an exception of its
// work comes back from finish() while the parse runs on; and a follower whose parse never ends
// can still be destroyed.
TEST(SideThread, AFollowerOfAParseCarriesItsExceptionBack) {
    const Bytes input = tavrix_test::text_like(600'000, 64);
    std::vector<std::uint8_t> window(lz::WINDOW_BUFFER_SIZE);
    std::copy(input.begin(), input.end(), window.begin() + lz::WINDOW_START);
    const auto end = static_cast<std::uint32_t>(lz::WINDOW_START + input.size());
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throwing work" : "work");
        auto encoder = lz::LzEncoder::create();
        lz::ParsedBlock parsed;
        std::vector<std::uint32_t> seen;
        ParseFollower follower;
        ASSERT_TRUE(follower.start(parsed, [&](std::uint32_t n) {
            seen.push_back(n);
            if (throws && seen.size() == 2) throw std::bad_alloc();
        }));
        encoder->parse_block(lz::DEFAULT_LZ_CONFIG, window.data(), end, lz::WINDOW_START, parsed);
        ASSERT_GT(parsed.count, 3 * lz::ParsedBlock::PUBLISH_ITEMS);
        if (throws) {
            EXPECT_THROW(follower.finish(), std::bad_alloc);
            EXPECT_EQ(seen.size(), 2u);
        } else {
            follower.finish();
            ASSERT_FALSE(seen.empty());
            EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
            EXPECT_EQ(seen.back(), parsed.count);
        }
    }
    lz::ParsedBlock never_parsed;
    ParseFollower abandoned;
    ASSERT_TRUE(abandoned.start(never_parsed, [](std::uint32_t) {}));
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
