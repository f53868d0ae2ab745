// Round trips through compress and decompress, from empty input to several windows.
#include <gtest/gtest.h>

#include "lumo/common/byte_order.h"
#include "lumo/lumo/stream_decoder.h"
#include "lumo/lumo/stream_encoder.h"
#include "lumo/lz/lz_format.h"
#include "support/block_records.h"
#include "support/data.h"
#include "support/files.h"
#include "support/same_bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tavrix_test::compress_bytes;
using tavrix_test::decompress_bytes;

void expect_round_trip(const Bytes& input, const lumo::lz::LzConfig& config = lumo::lz::DEFAULT_LZ_CONFIG) {
    const Bytes stream = compress_bytes(input, config);
    const auto [output, error] = decompress_bytes(stream);
    ASSERT_EQ(error, "");
    ASSERT_EQ(output.size(), input.size());
    ASSERT_TRUE(tavrix_test::same_bytes(output, input));
}

Bytes periodic(std::size_t n, std::size_t period) {
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>('a' + i % period);
    return v;
}

TEST(RoundTrip, SmallAndPatternedInputs) {
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {97}},
        {"two bytes", {0, 255}},
        {"zeros", Bytes(100000, 0)},
        {"run of 255", Bytes(5000, 255)},
        {"period 1 after text", [] { Bytes v = tavrix_test::text_like(300, 1); v.insert(v.end(), 3000, 'q'); return v; }()},
        {"period 2", periodic(10000, 2)},
        {"period 3", periodic(10001, 3)},
        {"period 7", periodic(9999, 7)},
        {"period 300", periodic(100000, 300)},
        {"random", tavrix_test::random_bytes(100000, 2)},
        {"text", tavrix_test::text_like(200000, 3)},
        {"mixed", tavrix_test::mixed(600000, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_round_trip(c.data);
    }
}

// The same input always gives the same stream; the search settings change the stream (a
// depth of 0 finds no matches, so it is larger) but any setting decodes with the one decoder.
TEST(RoundTrip, DeterministicForOneConfigAndDecodableForAny) {
    const Bytes input = tavrix_test::text_like(300000, 6);
    const Bytes a = compress_bytes(input);
    EXPECT_EQ(a, compress_bytes(input));
    const lumo::lz::LzConfig no_matches{0, 32, 16};
    const Bytes b = compress_bytes(input, no_matches);
    EXPECT_NE(a, b);
    EXPECT_GT(b.size(), a.size());
    expect_round_trip(input, no_matches);
    expect_round_trip(input, lumo::lz::LzConfig{1, 0, 0});
    expect_round_trip(input, lumo::lz::LzConfig{200, 100, 100});
}

TEST(RoundTrip, InputThatNeedsSeveralBlocksInOneWindow) {
    expect_round_trip(tavrix_test::random_bytes(3 * lumo::lz::MAX_BLOCK_ITEMS + 12345, 7));
}

// The blocks of a whole stream, each as its bytes.
std::vector<Bytes> blocks_of(const Bytes& stream) {
    const tavrix_test::BlockWalk walk = tavrix_test::walk_block_records(stream);
    EXPECT_EQ(walk.end, tavrix_test::StreamEnd::Terminator);
    EXPECT_EQ(walk.end_offset, stream.size());
    std::vector<Bytes> blocks;
    for (const tavrix_test::BlockRecord& record : walk.records) {
        const auto bytes = record.bytes(stream);
        blocks.emplace_back(bytes.begin(), bytes.end());
    }
    return blocks;
}

TEST(RoundTrip, WindowBoundaries) {
    using lumo::lz::WINDOW_SIZE;
    Bytes input = tavrix_test::mixed(WINDOW_SIZE, 8);
    const Bytes full = compress_bytes(input);
    const auto full_blocks = blocks_of(full);
    input.push_back('!');
    const Bytes plus_one = compress_bytes(input);
    const auto plus_blocks = blocks_of(plus_one);
    // One byte more: the same blocks, then one block holding the second window's single byte.
    ASSERT_EQ(plus_blocks.size(), full_blocks.size() + 1);
    for (std::size_t i = 0; i < full_blocks.size(); ++i) ASSERT_EQ(plus_blocks[i], full_blocks[i]) << i;
    const Bytes& last = plus_blocks.back();
    EXPECT_EQ(lumo::load32_be(last.data()), lumo::lz::WINDOW_START + 1);  // end position
    EXPECT_EQ(lumo::load32_be(last.data() + 4), 1u);                     // one item

    auto [output, error] = decompress_bytes(plus_one);
    ASSERT_EQ(error, "");
    ASSERT_TRUE(tavrix_test::same_bytes(output, input));
    input.pop_back();
    std::tie(output, error) = decompress_bytes(full);
    ASSERT_EQ(error, "");
    ASSERT_TRUE(tavrix_test::same_bytes(output, input));
}

TEST(RoundTrip, SeveralWindowsOfMixedData) {
    // Over two full windows, so matches reach back across slides into the history.
    Bytes input = tavrix_test::mixed(2 * lumo::lz::WINDOW_SIZE + 777777, 9);
    const Bytes head(input.begin(), input.begin() + 3000000);
    input.insert(input.end(), head.begin(), head.end());  // a long-distance repeat after two slides
    expect_round_trip(input);
}

// One encoder and one decoder for many streams, as the fuzz harnesses keep them: reset for each
// stream with that stream's settings, they give what new ones give, whatever came before.
TEST(RoundTrip, ResetContextsTakeEachStreamsOwnSettings) {
    struct Case {
        const char* name;
        Bytes data;
        lumo::lz::LzConfig config;
    };
    const Case cases[] = {
        {"text, default", tavrix_test::text_like(400000, 11), lumo::lz::DEFAULT_LZ_CONFIG},
        {"text, no matches", tavrix_test::text_like(300000, 11), {0, 0, 0}},
        {"mixed, shallow", tavrix_test::mixed(1000000, 12), {1, 1, 1}},
        {"empty", {}, {4, 2, 1}},
        {"zeros, default", Bytes(5000, 0), lumo::lz::DEFAULT_LZ_CONFIG},
        {"one byte, shallow", {97}, {1, 0, 0}},
    };
    lumo::StreamEncoder encoder(lumo::lz::DEFAULT_LZ_CONFIG, lumo::EncoderThreads::Two);
    lumo::StreamDecoder decoder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(encoder.reset(c.config));
        Bytes stream;
        lumo::MemorySource source(c.data);
        lumo::VectorSink sink(stream);
        const auto packed = lumo::compress(encoder, source, sink);
        ASSERT_TRUE(packed);
        EXPECT_TRUE(stream == compress_bytes(c.data, c.config));

        ASSERT_TRUE(decoder.reset());
        Bytes output;
        lumo::MemorySource stream_source(stream);
        lumo::VectorSink output_sink(output);
        const auto unpacked = lumo::decompress(decoder, stream_source, output_sink);
        ASSERT_TRUE(unpacked);
        EXPECT_TRUE(unpacked.value() == packed.value());
        EXPECT_TRUE(tavrix_test::same_bytes(output, c.data));
    }
}

}  // namespace
