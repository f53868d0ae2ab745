// Block coding: offset and length coding, first blocks of tiny inputs checked by hand, encoder/decoder agreement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lumo/lz/lz_decoder.h"
#include "lumo/lz/lz_encoder.h"
#include "support/data.h"
#include "support/lz_models.h"

namespace lumo::lz {
namespace {

// The slot bases as docs/format.md lists them; the encoder's table inverts the decoder's.
TEST(OffsetSlots, EncoderAndDecoderTablesAgreeForEveryReducedOffset) {
    // Each base is the previous one plus the span of the previous slot, two to the power of its
    // extra bits. Slot 19 starts at 1534 with 9 bits, so slot 20 starts at 1534 + 512 = 2046; its
    // 10 bits reach 3069, the last offset in the ring.
    const std::uint16_t bases[NUM_OFFSET_SLOTS] = {0,  1,   2,   4,   6,   10,  14,   22,   30,   46,  62,
                                                   94, 126, 190, 254, 382, 510, 766, 1022, 1534, 2046};
    for (unsigned s = 0; s < NUM_OFFSET_SLOTS; ++s) {
        EXPECT_EQ(OFFSET_SLOT_BASES[s].base, bases[s]) << "slot " << s;
        EXPECT_EQ(OFFSET_SLOT_BASES[s].extra_bits, s / 2) << "slot " << s;
    }
    for (std::uint32_t d = 0; d < RING_SIZE; ++d) {
        // The encoder looks up an offset directly while the decoder adds extra bits to a base, so
        // a mismatch would silently copy from the wrong position. For d = 100 the slot is 11: base
        // 94, 5 extra bits, extra value 6.
        const OffsetCode c = OFFSET_CODES[d];
        const SlotBase b = OFFSET_SLOT_BASES[c.slot];
        ASSERT_EQ(c.extra_bits, b.extra_bits) << d;
        ASSERT_LT(c.extra_value, 1u << c.extra_bits) << d;
        ASSERT_EQ(b.base + c.extra_value, d) << d;
    }
}

// Symbols and rank codes: every (slot, length code) has its own match symbol between the
// literals and the pair, and rank codes are a permutation of the ranks for every position of
// the predicted byte, with the predicted byte always on the last code.
TEST(SymbolsAndRankCodes, MappingsAreOneToOne) {
    std::vector<bool> seen(NUM_SYMBOLS, false);
    for (unsigned slot = 0; slot < NUM_OFFSET_SLOTS; ++slot) {
        for (std::uint32_t code = 0; code < LENGTH_CODES; ++code) {
            const std::uint16_t s = match_symbol(slot, code);
            ASSERT_GE(s, NUM_LITERALS);
            ASSERT_LT(s, PAIR_SYMBOL);
            ASSERT_FALSE(seen[s]) << s;
            seen[s] = true;
            EXPECT_EQ(match_slot(s), slot);
            EXPECT_EQ(match_length_code(s), code);
        }
    }
    // Fixed values pin the layout, which the round trip above would not: six length codes per slot
    // after the 256 literals, so slot 20 with code 5 is 256 + 20 * 6 + 5 = 381.
    EXPECT_EQ(match_symbol(0, 0), 256);
    EXPECT_EQ(match_symbol(20, 5), 381);
    // Length values up to 4 are their own code; from 5 to the largest value, 244, they share the
    // escape code.
    EXPECT_EQ(length_code_of(4), 4u);
    EXPECT_EQ(length_code_of(5), LENGTH_ESCAPE);
    EXPECT_EQ(length_code_of(244), LENGTH_ESCAPE);

    // The ranks tried include both ends of the range, where an off-by-one in the shift around the
    // predicted rank would show.
    for (std::uint32_t pr : {0u, 1u, 5u, 200u, 381u, 382u}) {
        std::vector<bool> used(NUM_SYMBOLS, false);
        for (std::uint32_t r = 0; r < NUM_SYMBOLS; ++r) {
            const std::uint16_t c = rank_code(r, pr);
            ASSERT_LT(c, NUM_SYMBOLS);
            ASSERT_FALSE(used[c]) << "pr " << pr << " r " << r;
            used[c] = true;
            ASSERT_EQ(rank_of_code(c, pr), r) << "pr " << pr;
        }
        EXPECT_EQ(rank_code(pr, pr), PREDICTED_BYTE_CODE);
        // The rank just above the predicted one moves down into the gap it leaves: with pr = 5,
        // rank 6 gets code 5. The last rank has no successor, hence the guard.
        if (pr + 1 < NUM_SYMBOLS) {
            EXPECT_EQ(rank_code(pr + 1, pr), pr);
        }
    }
}

// The hinted length gets value 0. Lengths from the floor up to just below the hint shift up by one
// to make room, and those above the hint are plain distances from the floor. With hint 20 and
// floor 4, length 19 gives 19 - 4 + 1 = 16 and length 21 gives 21 - 4 = 17. A hint below the floor
// cannot occur as a length, so then no value is set aside for it.
TEST(LengthValues, CodeLengthsRelativeToHintAndFloor) {
    struct Case {
        std::uint32_t hint, floor, len, value;
    };
    const Case cases[] = {{4, 4, 4, 0},    {4, 4, 8, 4},     {4, 4, 9, 5},     {20, 4, 20, 0}, {20, 4, 21, 17},
                          {20, 4, 19, 16}, {4, 12, 12, 0},   {4, 12, 13, 1},   {4, 4, 248, 244}, {127, 4, 4, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(length_value(c.len, c.hint, c.floor), c.value) << c.hint << " " << c.floor << " " << c.len;
        EXPECT_EQ(length_from_value(c.value, c.hint, c.floor), c.len);
    }
    // Every length from the floor up round-trips for every hint.
    for (std::uint32_t floor : {4u, 5u, 12u, 100u, 249u}) {
        // A bucket keeps no hint above 127 and reads smaller ones as at least 4, so this range
        // covers the hints a match can carry.
        for (std::uint32_t hint = 4; hint <= 127; ++hint) {
            for (std::uint32_t len = floor; len <= MAX_MATCH; ++len) {
                const std::uint32_t v = length_value(len, hint, floor);
                ASSERT_LE(v, 244u);
                ASSERT_EQ(length_from_value(v, hint, floor), len) << hint << " " << floor;
            }
        }
    }
}

using Buffers = tavrix_test::LzBuffers;

using tavrix_test::expect_equal_models;

// Expected pieces of a first block, in stream order: 766 bytes of symbol order, 8 of header,
// tables of 192 and 124 bytes, then the coded bits. Table bytes after the first must be zero.
struct HandCheckedBlock {
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> order_start;  // first bytes of the symbol order
    std::vector<std::uint8_t> header;
    std::uint8_t first_table_byte;
    std::vector<std::uint8_t> bit_stream;
};

TEST(FirstBlock, HandCheckedBlocksAreReproducedByteForByte) {
    // Code lengths are packed two to a byte, high half first: 0x10 is a single one-bit code, 0x11
    // is two. The codes 0 then 1, filled in from the top bit, make the bit stream 0x40 for the
    // two-byte input.
    const HandCheckedBlock cases[] = {
        {{97}, {0x61, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 0, 0, 0, 1}, 0x10, {0x00}},
        {{97, 98}, {0x61, 0, 0x62, 0, 0, 0, 1, 0}, {1, 0, 0, 1, 0, 0, 0, 2}, 0x11, {0x40}},
    };
    for (const HandCheckedBlock& c : cases) {
        SCOPED_TRACE(c.data.size());
        Buffers buf;
        const std::uint32_t end = buf.load(c.data);
        auto enc = LzEncoder::create();
        const auto [next, length] = enc->encode_block(DEFAULT_LZ_CONFIG, buf.window.get(), end, buf.block.get(), WINDOW_START);
        EXPECT_EQ(next, end);
        const std::uint8_t* b = buf.block.get();
        // The 766 bytes are 383 symbols as 16-bit values. They come with the first block of a
        // stream; a later block starts directly with its header.
        ASSERT_EQ(length, 766u + 8 + 192 + 124 + c.bit_stream.size());
        EXPECT_EQ(std::vector<std::uint8_t>(b, b + c.order_start.size()), c.order_start);
        // The rest of the order: the unused symbols in increasing order.
        std::vector<std::uint16_t> order(NUM_SYMBOLS);
        for (std::uint32_t i = 0; i < NUM_SYMBOLS; ++i) order[i] = static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
        // Starting at size + 1 makes the first comparison one between two unused symbols. This
        // takes the data size as the number of used symbols, so the bytes within a case must be
        // distinct.
        for (std::size_t i = c.data.size() + 1; i < NUM_SYMBOLS; ++i) EXPECT_LT(order[i - 1], order[i]);
        // The header carries the end position (big-endian) and the item count.
        std::vector<std::uint8_t> header(b + 766, b + 774);
        EXPECT_EQ(header, c.header);
        EXPECT_EQ(b[774], c.first_table_byte);
        for (std::uint32_t i = 775; i < 774 + 192 + 124; ++i) ASSERT_EQ(b[i], 0) << i;
        EXPECT_EQ(std::vector<std::uint8_t>(b + 1090, b + length), c.bit_stream);

        // The decoder restores the bytes and reports the whole block consumed.
        auto dec = LzDecoder::create();
        const auto r = dec->decode_block({b, length}, buf.out.get(), WINDOW_START);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->end, end);
        EXPECT_EQ(r->consumed, length);
        EXPECT_EQ(0, std::memcmp(buf.out.get() + WINDOW_START, c.data.data(), c.data.size()));
        // Streams this short leave both states young, their full rings empty: grown, the
        // buckets compare too.
        enc->grow();
        dec->grow();
        expect_equal_models(*enc, *dec);
    }
}

// The "abracadabra" stream of docs/format.md, byte for byte.
TEST(FormatDocument, AbracadabraBlockByteForByte) {
    Buffers buf;
    const std::string text = "abracadabra";
    const std::uint32_t end = buf.load({text.begin(), text.end()});
    auto enc = LzEncoder::create();
    const auto [next, length] = enc->encode_block(DEFAULT_LZ_CONFIG, buf.window.get(), end, buf.block.get(), WINDOW_START);
    EXPECT_EQ(next, end);
    ASSERT_EQ(length, 1094u);
    const std::uint8_t* b = buf.block.get();

    // a, b, r, c, d by count, then the unused symbols in increasing order, as little-endian u16.
    std::vector<std::uint16_t> order = {97, 98, 114, 99, 100};
    // The five used symbols are ordered by count (a 5, b and r 2, c and d 1), equal counts by
    // smaller value. Searching those five is enough, as the loop itself adds each other symbol
    // once.
    for (std::uint16_t s = 0; s < NUM_SYMBOLS; ++s) {
        if (std::find(order.begin(), order.begin() + 5, s) == order.begin() + 5) order.push_back(s);
    }
    ASSERT_EQ(order.size(), NUM_SYMBOLS);
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_EQ(b[2 * i] | (b[2 * i + 1] << 8), order[i]) << "order entry " << i;
    }
    EXPECT_EQ(std::vector<std::uint8_t>(b + 766, b + 774),
              (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x0B}));
    // Entries are half bytes: codes 0 to 4 have lengths 1, 2, 4, 4, 4. Code 382, the one for the
    // predicted byte, is the high half of byte 382 / 2 = 191 and has length 4. Together they fill
    // the code space: 1/2 + 1/4 + 4/16 = 1.
    std::vector<std::uint8_t> rank_table(192, 0);
    rank_table[0] = 0x12;
    rank_table[1] = 0x44;
    rank_table[2] = 0x40;
    rank_table[191] = 0x40;
    EXPECT_EQ(std::vector<std::uint8_t>(b + 774, b + 966), rank_table);
    EXPECT_EQ(std::vector<std::uint8_t>(b + 966, b + 1090), std::vector<std::uint8_t>(124, 0));
    // Read with the codes 0, 10 and 1100 to 1111, these bytes split into eleven items: 0 10 1100 0
    // 1101 0 1110 0 10 10 1111. That is 26 bits, and six zero bits pad them to 32.
    EXPECT_EQ(std::vector<std::uint8_t>(b + 1090, b + 1094), (std::vector<std::uint8_t>{0x58, 0xD7, 0x2B, 0xC0}));
}

// Encoder and decoder hold equal models after every block, including later blocks of a stream.
TEST(Blocks, EncoderAndDecoderModelsStayEqualBlockAfterBlock) {
    auto data = tavrix_test::text_like(300000, 1);
    const auto more = tavrix_test::mixed(300000, 2);
    data.insert(data.end(), more.begin(), more.end());
    for (std::uint64_t depth : {48u, 0u}) {
        SCOPED_TRACE(depth);
        Buffers buf;
        const std::uint32_t end = buf.load(data);
        auto enc = LzEncoder::create();
        auto dec = LzDecoder::create();
        const LzConfig config{depth, 32, 16};
        std::uint32_t start = WINDOW_START;
        int blocks = 0;
        // Small slices through start..end so that several blocks follow each other.
        for (std::uint32_t slice_end = start; start < end; ++blocks) {
            // The limit moves on by a fixed step even if a block stops short of it; the next block
            // still starts where the last one ended, so no byte is skipped.
            slice_end = std::min(end, slice_end + 150000);
            const auto [next, length] = enc->encode_block(config, buf.window.get(), slice_end, buf.block.get(), start);
            const auto r = dec->decode_block({buf.block.get(), length}, buf.out.get(), start);
            ASSERT_TRUE(r);
            ASSERT_EQ(r->end, next);
            ASSERT_EQ(r->consumed, length);
            ASSERT_EQ(0, std::memcmp(buf.out.get() + start, buf.window.get() + start, next - start));
            // Comparing after each block, not just at the end, ties a divergence to the block that
            // caused it, before later blocks build on the wrong state.
            expect_equal_models(*enc, *dec);
            start = next;
        }
        EXPECT_GE(blocks, 4);
    }
}

// The write phase reads only its parsed record and the rank tables: parsing the next block
// before writing this one, as a pipelined encoder does, gives the same bytes as encode_block.
TEST(Blocks, WritingABlockAfterTheNextIsParsedGivesTheSameBytes) {
    auto data = tavrix_test::text_like(200000, 5);
    const auto more = tavrix_test::mixed(200000, 6);
    data.insert(data.end(), more.begin(), more.end());
    Buffers buf;
    const std::uint32_t end = buf.load(data);
    std::vector<std::uint32_t> slice_ends;
    // The strict comparison keeps the end from being listed twice, which would add an empty slice.
    // With 400000 bytes the slices end after 100000, 200000 and 300000 bytes, then at the end.
    for (std::uint32_t e = WINDOW_START + 100000; e < end; e += 100000) slice_ends.push_back(e);
    slice_ends.push_back(end);

    std::vector<std::vector<std::uint8_t>> sequential;
    {
        auto enc = LzEncoder::create();
        std::uint32_t start = WINDOW_START;
        for (const std::uint32_t e : slice_ends) {
            const auto [next, length] = enc->encode_block(DEFAULT_LZ_CONFIG, buf.window.get(), e, buf.block.get(), start);
            sequential.emplace_back(buf.block.get(), buf.block.get() + length);
            start = next;
        }
    }

    // A new encoder is needed, since the one above has already moved its models through the whole
    // input.
    auto enc = LzEncoder::create();
    ParsedBlock parsed[2];
    enc->parse_block(DEFAULT_LZ_CONFIG, buf.window.get(), slice_ends[0], WINDOW_START, parsed[0]);
    // Two records are enough because parsing runs one block ahead. At i = 0, block 1 is parsed
    // into record 1 while block 0 waits in record 0; at i = 1, block 2 may reuse record 0, as
    // block 0 has been written.
    for (std::size_t i = 0; i < slice_ends.size(); ++i) {
        ParsedBlock& current = parsed[i % 2];
        if (i + 1 < slice_ends.size()) {
            enc->parse_block(DEFAULT_LZ_CONFIG, buf.window.get(), slice_ends[i + 1], current.end,
                             parsed[(i + 1) % 2]);
        }
        const std::uint32_t length = write_block(current, enc->write_state(), buf.block.get());
        EXPECT_EQ(std::vector<std::uint8_t>(buf.block.get(), buf.block.get() + length), sequential[i])
            << "block " << i;
    }
    EXPECT_GE(sequential.size(), 4u);
}

TEST(Blocks, LastByteOfAWindowIsOneLiteralWithAOneBitCode) {
    Buffers buf;
    const auto data = tavrix_test::text_like(1000, 3);
    const std::uint32_t end = buf.load(data);
    auto enc = LzEncoder::create();
    // Stopping one byte early leaves exactly one byte for the next call, which continues from the
    // same models.
    auto first = enc->encode_block(DEFAULT_LZ_CONFIG, buf.window.get(), end - 1, buf.block.get(), WINDOW_START);
    ASSERT_EQ(first.end, end - 1);
    const auto [next, length] = enc->encode_block(DEFAULT_LZ_CONFIG, buf.window.get(), end, buf.block.get(), end - 1);
    EXPECT_EQ(next, end);
    ASSERT_EQ(length, 8u + 192 + 124 + 1);
    EXPECT_EQ(load32_be(buf.block.get() + 4), 1u);  // one item
    int nonzero = 0;
    for (std::uint32_t i = 8; i < 8 + 192; ++i) {
        const std::uint8_t v = buf.block[i];
        // Both halves of each byte are counted, since the literal's code may fall in either: a
        // one-bit length shows as 0x10 or 0x01.
        nonzero += (v >> 4 != 0) + ((v & 15) != 0);
        if (v != 0) {
            EXPECT_TRUE(v == 0x10 || v == 0x01);
        }
    }
    EXPECT_EQ(nonzero, 1);
}

TEST(Blocks, ABlockEndsAfterTheMostItemsItMayHold) {
    Buffers buf;
    // Random bytes offer few matches, so items cover little more than a byte each and the item
    // limit is reached before the data ends.
    const auto data = tavrix_test::random_bytes(MAX_BLOCK_ITEMS + 100000, 4);
    const std::uint32_t end = buf.load(data);
    auto enc = LzEncoder::create();
    auto dec = LzDecoder::create();
    const auto [next, length] = enc->encode_block(DEFAULT_LZ_CONFIG, buf.window.get(), end, buf.block.get(), WINDOW_START);
    EXPECT_LT(next, end);
    // The item count is the second header field, which in a first block follows the 766 bytes of
    // symbol order.
    EXPECT_EQ(load32_be(buf.block.get() + 766 + 4), MAX_BLOCK_ITEMS);
    const auto r = dec->decode_block({buf.block.get(), length}, buf.out.get(), WINDOW_START);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->end, next);
    // This overwrites the block buffer, so the first block has to be decoded before it. Every item
    // covers at least one byte, so at most 100000 bytes are left to code.
    const auto second = enc->encode_block(DEFAULT_LZ_CONFIG, buf.window.get(), end, buf.block.get(), next);
    EXPECT_EQ(second.end, end);
}

}  // namespace
}  // namespace lumo::lz
