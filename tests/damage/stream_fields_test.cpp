// Damage to the stream container: absurd block lengths and random garbage behind a header.
#include <gtest/gtest.h>

#include "damage/damage_support.h"
#include "support/block_records.h"

namespace tavrix_test::damage {
namespace {

Bytes first_block_of(const Bytes& stream) {
    const auto bytes = walk_block_records(stream).records.at(0).bytes(stream);
    return {bytes.begin(), bytes.end()};
}

// A length of 50,331,645 (three times the window's history) or more cannot be a block: the
// data is invalid whatever follows. A length below that is a length, and the stream then needs
// that many bytes, so a stream that ends first ends with the source's end-of-data error. Every
// case is checked as the first record and after a good block, whose bytes stay written.
TEST(StreamFields, BlockLengthsAtAndAboveTheLimit) {
    struct Case {
        std::uint32_t length;
        bool data_behind;  // some block bytes and a terminator behind the field, else nothing
        const char* error;
    };
    const Case cases[] = {
        {1, false, END_OF_DATA},
        {50'331'644, false, END_OF_DATA},  // the longest block length
        {50'331'644, true, END_OF_DATA},
        {50'331'645, false, INVALID_DATA},
        {50'331'645, true, INVALID_DATA},
        {50'331'646, true, INVALID_DATA},
        {0x80000000u, true, INVALID_DATA},  // negative as a signed number
        {0xFFFFFFFFu, false, INVALID_DATA},  // wraps around when added to a position
        {0xFFFFFFFFu, true, INVALID_DATA},
    };
    const std::string text = "a good block first";
    const Bytes good = first_block_of(compress_bytes(Bytes(text.begin(), text.end())));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << (c.data_behind ? " with data behind" : " alone"));
        for (const bool after_good_block : {false, true}) {
            SCOPED_TRACE(after_good_block ? "after a good block" : "first record");
            Bytes stream = stream_header();
            if (after_good_block) {
                append_le32(stream, static_cast<std::uint32_t>(good.size()));
                stream.insert(stream.end(), good.begin(), good.end());
            }
            append_le32(stream, c.length);
            if (c.data_behind) {
                // Far fewer bytes than any of these lengths asks for.
                stream.insert(stream.end(), 64, 0x5A);
                append_le32(stream, 0);
            }
            const auto [output, error] = decompress_exact(stream);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(output.size(), after_good_block ? text.size() : 0u);
        }
    }
}

// The longest length that is a length, given all its bytes: an all-zero first block, whose
// symbol order is no permutation.
TEST(StreamFields, LongestBlockLengthIsReadWhole) {
    Bytes stream = stream_header();
    append_le32(stream, 50'331'644);
    stream.resize(stream.size() + 50'331'644, 0);
    append_le32(stream, 0);
    EXPECT_EQ(decompress_exact(stream).second, INVALID_DATA);
}

// Random bytes behind a valid header, in shapes that reach ever deeper: raw garbage (mostly
// absurd lengths), a garbage block behind a consistent length, a garbage block behind a valid
// symbol order, a good block's fixed part with a garbage bit stream, and a garbage block after
// a good first block.
TEST(StreamFields, RandomGarbageAfterAValidHeader) {
    const std::string text = "the good block before the garbage, the good block before the garbage";
    const Bytes good = first_block_of(compress_bytes(Bytes(text.begin(), text.end())));
    Bytes identity_order;
    for (std::uint16_t s = 0; s < lz::NUM_SYMBOLS; ++s) {
        identity_order.push_back(static_cast<std::uint8_t>(s));
        identity_order.push_back(static_cast<std::uint8_t>(s >> 8));
    }

    constexpr std::size_t FIXED_PART = lz::SYMBOL_ORDER_BYTES + lz::BLOCK_HEADER_BYTES +
                                       lz::RANK_TABLE_BYTES + lz::LENGTH_TABLE_BYTES;
    Rng rng(0xDA3A6E);
    int decoded = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const Bytes garbage = rng.bytes(rng.below(3000));
        // The garbage's item count is read from bytes 4-7 of a later block and 770-773 of a
        // first block; a huge one decodes zero bits up to the window's end, which is covered
        // elsewhere, so it is kept small here.
        const auto small_count = [](Bytes block, std::size_t at) {
            if (block.size() >= at + 4) block[at] = block[at + 1] = 0;
            return block;
        };
        Bytes with_order = identity_order;
        with_order.insert(with_order.end(), garbage.begin(), garbage.end());

        Bytes with_good_tables(good.begin(), good.begin() + FIXED_PART);
        with_good_tables.insert(with_good_tables.end(), garbage.begin(), garbage.end());

        Bytes raw = stream_header();
        raw.insert(raw.end(), garbage.begin(), garbage.end());
        const Bytes streams[] = {
            raw,
            frame({small_count(garbage, 770)}),
            frame({small_count(with_order, 770)}),
            frame({with_good_tables}),
            frame({good, small_count(garbage, 4)}),
        };
        for (const Bytes& stream : streams) {
            const auto [output, error] = decompress_exact(stream);
            EXPECT_TRUE(ends_cleanly(error));
            decoded += error.empty();
        }
    }
    // Some garbage decodes: the format cannot tell it from data.
    EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace tavrix_test::damage
