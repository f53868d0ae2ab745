// Single-bit flips: in the container and every bit of small streams' blocks, and across the
// blocks of a two-block stream.
#include <gtest/gtest.h>

#include "damage/damage_support.h"
#include "support/block_records.h"

namespace tavrix_test::damage {
namespace {

Bytes sample_text() {
    const std::string s =
        "Whose woods these are I think I know. His house is in the village though; "
        "he will not see me stopping here to watch his woods fill up with snow. "
        "My little horse must think it queer to stop without a farmhouse near.\n";
    return {s.begin(), s.end()};
}

// Literals, pairs and matches mixed: a small alphabet with copies of recent stretches.
Bytes sample_mixed() {
    const SmallAlphabet alphabet{"etaoin shrdlu", 6, 40, 30};
    Rng rng(77);
    Bytes out;
    while (out.size() < 1500) alphabet.append_piece(out, rng.next());
    return out;
}

// The records of a stream that the compressor made, so whole and terminated.
std::vector<BlockRecord> block_records(const Bytes& stream) {
    const BlockWalk walk = walk_block_records(stream);
    EXPECT_EQ(walk.end, StreamEnd::Terminator);
    return walk.records;
}

Bytes block_bytes(const Bytes& stream, const BlockRecord& record) {
    const auto bytes = record.bytes(stream);
    return {bytes.begin(), bytes.end()};
}

Bytes flipped(Bytes data, std::size_t bit) {
    data[bit / 8] = static_cast<std::uint8_t>(data[bit / 8] ^ (0x80u >> (bit % 8)));
    return data;
}

// Checks a direct decode of a damaged block: a failure, or a result inside its bounds.
::testing::AssertionResult sane(const std::optional<lz::LzDecoder::BlockResult>& r, std::uint32_t start,
                                std::size_t block_size) {
    if (!r) return ::testing::AssertionSuccess();
    if (r->end < start || r->end > lz::DATA_END) return ::testing::AssertionFailure() << "end " << r->end;
    if (r->consumed > block_size) return ::testing::AssertionFailure() << "consumed " << r->consumed;
    return ::testing::AssertionSuccess();
}

// A flip in the upper half of a block's item count asks for up to 2^31 items, which decode the
// zero bits past the block until the window is full: 2^24 items, a second or so each time
// under a sanitizer. HandMadeBlocks.ItemCountsFarBeyondTheBitStream covers such counts once;
// the flip loops leave these bits out.
bool in_count_high_half(std::size_t bit, bool first_block) {
    const std::size_t at = (first_block ? lz::SYMBOL_ORDER_BYTES : 0) + 4;
    return bit / 8 >= at && bit / 8 < at + 2;
}

// Through the whole driver. Every byte of the container (header, length field, terminator)
// gets one flip, the bit's place turning with the byte's; the block gets sampled flips here,
// and every bit in the next test.
TEST(BitFlips, OneBitInEveryContainerByteAndSampledBlockBytes) {
    Rng rng(0xB17);
    for (const Bytes& sample : {sample_text(), sample_mixed()}) {
        const Bytes stream = compress_bytes(sample);
        const auto records = block_records(stream);
        ASSERT_EQ(records.size(), 1u);
        const BlockRecord& block = records[0];
        std::vector<std::size_t> bytes;
        for (std::size_t i = 0; i < block.offset; ++i) bytes.push_back(i);
        for (std::size_t i = block.end(); i < stream.size(); ++i) bytes.push_back(i);
        for (int k = 0; k < 24; ++k) bytes.push_back(block.offset + rng.below(block.length));
        for (const std::size_t i : bytes) {
            const std::size_t bit = 8 * i + i % 8;
            if (i >= block.offset && in_count_high_half(bit - 8 * block.offset, true)) continue;
            const auto [output, error] = decompress_exact(flipped(stream, bit));
            ASSERT_TRUE(ends_cleanly(error)) << "byte " << i;
        }
    }
}

// Every bit of a small first block, decoded in place from a fresh state each time. The symbol
// order gets one flip per value (any flip there breaks the permutation, which must be
// rejected); the header, tables and bit stream get every bit.
TEST(BitFlips, EveryBitOfASmallBlock) {
    for (const Bytes& sample : {sample_text(), sample_mixed()}) {
        const Bytes stream = compress_bytes(sample);
        const auto records = block_records(stream);
        ASSERT_EQ(records.size(), 1u);
        const Bytes block = block_bytes(stream, records[0]);
        const auto fresh = lz::LzDecoder::create();
        DirectDecoder direct;
        int decoded = 0;
        for (std::size_t bit = 0; bit < 8 * block.size(); ++bit) {
            if (bit < 8 * lz::SYMBOL_ORDER_BYTES && bit % 16 != (bit / 16) % 16) continue;
            if (in_count_high_half(bit, true)) continue;
            direct.state() = *fresh;
            const auto r = direct.decode(flipped(block, bit), lz::WINDOW_START);
            ASSERT_TRUE(sane(r, lz::WINDOW_START, block.size())) << "bit " << bit;
            if (bit < 8 * lz::SYMBOL_ORDER_BYTES) {
                ASSERT_FALSE(r) << "bit " << bit;
            }
            decoded += r.has_value();
        }
        EXPECT_GT(decoded, 0);  // most bit-stream flips give other data, not a failure
    }
}

// A stream of two blocks: a block ends at MAX_BLOCK_ITEMS items, so random bytes (nearly all
// literals) a little longer than that make a full first block and a short second one.
class TwoBlockStream : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Rng rng(0x2B10C);
        input_ = new Bytes(rng.bytes(lz::MAX_BLOCK_ITEMS + 1200));
        stream_ = new Bytes(compress_bytes(*input_));
    }
    static void TearDownTestSuite() {
        delete input_;
        delete stream_;
    }
    static const Bytes& input() { return *input_; }
    static const Bytes& stream() { return *stream_; }

    // The data of block record i.
    static Bytes block(std::size_t i) { return block_bytes(stream(), block_records(stream()).at(i)); }

private:
    static inline Bytes* input_ = nullptr;
    static inline Bytes* stream_ = nullptr;
};

// The second block against the state that the first one left: one bit in every byte.
TEST_F(TwoBlockStream, OneBitInEveryByteOfTheSecondBlock) {
    ASSERT_EQ(block_records(stream()).size(), 2u);
    const Bytes first = block(0);
    const Bytes second = block(1);

    DirectDecoder direct;
    const auto r1 = direct.decode(first, lz::WINDOW_START);
    ASSERT_TRUE(r1);
    ASSERT_GE(r1->end - lz::WINDOW_START, lz::MAX_BLOCK_ITEMS);
    ASSERT_LT(r1->end - lz::WINDOW_START, input().size());
    // Decoding reads only window bytes below its position, written by the decoder in this
    // call or by the first block, so restoring the model state is enough between runs.
    const auto after_first = std::make_unique<lz::LzDecoder>(direct.state());
    for (std::size_t i = 0; i < second.size(); ++i) {
        const std::size_t bit = 8 * i + i % 8;
        if (in_count_high_half(bit, false)) continue;
        direct.state() = *after_first;
        const auto r = direct.decode(flipped(second, bit), r1->end);
        ASSERT_TRUE(sane(r, r1->end, second.size())) << "byte " << i;
    }
    direct.state() = *after_first;
    const auto r2 = direct.decode(second, r1->end);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->end - lz::WINDOW_START, input().size());
    EXPECT_TRUE(std::equal(input().begin(), input().end(), direct.window() + lz::WINDOW_START));
}

// The first block: its header and tables, the start of its bit stream, and random places.
// Each decode runs the whole first block, about half a million items, so places are sampled.
TEST_F(TwoBlockStream, SampledFlipsInTheFirstBlock) {
    const Bytes first = block(0);
    constexpr std::size_t BITS_START = lz::SYMBOL_ORDER_BYTES + lz::BLOCK_HEADER_BYTES +
                                       lz::RANK_TABLE_BYTES + lz::LENGTH_TABLE_BYTES;
    Rng rng(0xF1195);
    std::vector<std::size_t> bits;
    for (int k = 0; k < 12; ++k) bits.push_back(8 * lz::SYMBOL_ORDER_BYTES + rng.below(8 * (BITS_START - lz::SYMBOL_ORDER_BYTES)));
    for (int k = 0; k < 12; ++k) bits.push_back(8 * BITS_START + rng.below(8 * 2048));
    for (int k = 0; k < 8; ++k) bits.push_back(8 * BITS_START + rng.below(8 * (first.size() - BITS_START)));

    const auto fresh = lz::LzDecoder::create();
    DirectDecoder direct;
    for (const std::size_t bit : bits) {
        if (in_count_high_half(bit, true)) continue;
        direct.state() = *fresh;
        const auto r = direct.decode(flipped(first, bit), lz::WINDOW_START);
        ASSERT_TRUE(sane(r, lz::WINDOW_START, first.size())) << "bit " << bit;
    }
}

// Through the whole driver, at random places of the whole stream.
TEST_F(TwoBlockStream, RandomFlipsThroughTheDriver) {
    Rng rng(0xD21E);
    const auto records = block_records(stream());
    for (int k = 0; k < 8; ++k) {
        const std::size_t bit = rng.below(8 * stream().size());
        if (in_count_high_half(bit - 8 * records[0].offset, true) ||
            in_count_high_half(bit - 8 * records[1].offset, false)) {
            continue;
        }
        const auto [output, error] = decompress_exact(flipped(stream(), bit));
        ASSERT_TRUE(ends_cleanly(error)) << "bit " << bit;
    }
}

}  // namespace
}  // namespace tavrix_test::damage
