// Byte layout of stored code-length tables: two 4-bit lengths a byte, even symbol high.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lumo/huffman/huffman.h"
#include "test_support.h"

namespace lumo::huffman {
namespace {

// Checks the packing of code lengths into nibbles by the writer and the reader, which both take a
// position by reference and move it past the table. One list of hand-written cases drives both the
// write test and the read test, so each side is held to fixed bytes; the random round trip alone
// would miss a layout mistake that both sides shared. The remaining tests cover the unused nibble
// of an odd-sized table and tables that don't fit in the input.
struct TableCase {
    const char* name;
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint8_t> bytes;
};

// An odd count rounds up to a whole byte: lengths 1, 2, 2 give 0x12 and then 0x20, and 383 lengths
// take 192 bytes.
std::vector<TableCase> table_cases() {
    return {
        {"OddCountLastLowNibbleZero", {1, 2, 2}, {0x12, 0x20}},
        {"EvenCount", {1, 3, 3, 2}, {0x13, 0x32}},
        {"OneSymbol", {15}, {0xF0}},
        {"NoSymbols", {}, {}},
        {"AllZeroLargeAlphabet", std::vector<std::uint8_t>(383, 0),
         std::vector<std::uint8_t>(192, 0)},
        {"AllFifteen", std::vector<std::uint8_t>(248, 15), std::vector<std::uint8_t>(124, 0xFF)},
        {"MixedNibbles", {0, 15, 15, 0, 7, 8}, {0x0F, 0xF0, 0x78}},
    };
}

// The table is written at an offset, over old contents, and must touch exactly its own bytes.
TEST(HuffmanLengthTable, WriteGivesExactBytesOverAnyOldContents) {
    constexpr std::size_t OFFSET = 5;
    constexpr std::size_t GUARD = 4;
    for (const TableCase& c : table_cases()) {
        SCOPED_TRACE(c.name);
        // Differing old contents expose a writer that merges into a byte instead of replacing it:
        // over 0x00 that would go unnoticed, but over 0xFF the low nibble closing an odd table
        // would stay 15 instead of 0.
        for (const std::uint8_t fill :
             {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x5A}}) {
            SCOPED_TRACE(static_cast<int>(fill));
            std::vector<std::uint8_t> out(OFFSET + c.bytes.size() + GUARD, fill);
            std::size_t pos = OFFSET;
            write_code_lengths(c.lengths, out, pos);
            EXPECT_EQ(pos, OFFSET + c.bytes.size());

            std::vector<std::uint8_t> expected(out.size(), fill);
            // Everything outside the table keeps the fill value, so one comparison covers the
            // table, the bytes before it and the guard after it.
            std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + OFFSET);
            EXPECT_EQ(out, expected);
        }
    }
}

TEST(HuffmanLengthTable, ReadGivesLengthsBack) {
    for (const TableCase& c : table_cases()) {
        SCOPED_TRACE(c.name);
        // No case contains the length 9, so a reader that started in these leading bytes would
        // give a visibly wrong result.
        std::vector<std::uint8_t> in = {0x99, 0x99};
        in.insert(in.end(), c.bytes.begin(), c.bytes.end());
        std::size_t pos = 2;
        // 0xEE can't come out of a nibble, so an element the reader skipped stands out.
        std::vector<std::uint8_t> lengths(c.lengths.size(), 0xEE);
        ASSERT_TRUE(read_code_lengths(in, pos, lengths));
        EXPECT_EQ(pos, in.size());
        EXPECT_EQ(lengths, c.lengths);
    }
}

TEST(HuffmanLengthTable, ReadIgnoresLowNibbleAfterOddLastSymbol) {
    // The last byte's low nibble is 15 here rather than the 0 the writer stores; the result must
    // still be 1, 2, 2, with both bytes consumed.
    const std::vector<std::uint8_t> in = {0x12, 0x2F};
    std::size_t pos = 0;
    std::vector<std::uint8_t> lengths(3);
    ASSERT_TRUE(read_code_lengths(in, pos, lengths));
    EXPECT_EQ(lengths, (std::vector<std::uint8_t>{1, 2, 2}));
    EXPECT_EQ(pos, 2U);
}

// A table that does not fit in what is left of the input is refused whole: nothing is read
// (the span is an exact-size heap copy, so a sanitizer sees any overread) and the position
// stays where it was.
TEST(HuffmanLengthTable, ReadRefusesTableRunningPastTheEnd) {
    struct Case {
        std::size_t input_size;
        std::size_t pos;
        std::size_t symbols;
        bool fits;
    };
    // From position 8 of 10, four symbols need 2 bytes and fit, while five need 3 and don't. An
    // empty table is accepted at the very end but refused beyond it. In the last case the position
    // plus the 1 byte needed wraps to 0, so a bounds check made by plain addition would wrongly
    // accept it.
    const Case cases[] = {
        {192, 0, 383, true},
        {191, 0, 383, false},
        {0, 0, 383, false},
        {10, 8, 4, true},
        {10, 8, 5, false},
        {10, 9, 2, true},
        {10, 10, 1, false},
        {10, 10, 0, true},
        {10, 11, 0, false},
        {10, 11, 2, false},
        {0, 0, 0, true},
        {0, 1, 0, false},
        {10, static_cast<std::size_t>(-1), 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.input_size << " bytes, pos " << c.pos << ", " << c.symbols << " symbols");
        // Both nibbles are 7, so a successful read yields 7 for each symbol whatever the position.
        const std::vector<std::uint8_t> in(c.input_size, 0x77);
        std::size_t pos = c.pos;
        std::vector<std::uint8_t> lengths(c.symbols, 0xEE);
        EXPECT_EQ(read_code_lengths(in, pos, lengths), c.fits);
        if (c.fits) {
            EXPECT_EQ(pos, c.pos + (c.symbols + 1) / 2);
            EXPECT_EQ(lengths, std::vector<std::uint8_t>(c.symbols, 7));
        } else {
            EXPECT_EQ(pos, c.pos);
            EXPECT_EQ(lengths, std::vector<std::uint8_t>(c.symbols, 0xEE));
        }
    }
}

TEST(HuffmanLengthTable, RandomLengthsRoundTrip) {
    test::Rng rng(0x7AB1E5);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint8_t> lengths(rng.below(400));
        for (std::uint8_t& len : lengths) {
            // Lengths are drawn independently and need not form a usable prefix code; packing and
            // unpacking don't depend on that.
            len = static_cast<std::uint8_t>(rng.below(MAX_CODE_BITS + 1));
        }
        std::vector<std::uint8_t> buffer((lengths.size() + 1) / 2);
        std::size_t write_pos = 0;
        write_code_lengths(lengths, buffer, write_pos);
        std::size_t read_pos = 0;
        std::vector<std::uint8_t> back(lengths.size());
        ASSERT_TRUE(read_code_lengths(buffer, read_pos, back));
        EXPECT_EQ(back, lengths);
        EXPECT_EQ(read_pos, write_pos);
        EXPECT_EQ(write_pos, buffer.size());
    }
}

}  // namespace
}  // namespace lumo::huffman
