// Hand-checked code lengths and canonical codes, chosen to catch tie-break and retry faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lumo/huffman/huffman.h"
#include "test_support.h"

namespace lumo::huffman {
namespace {

struct CodeCase {
    const char* name;
    std::vector<std::uint32_t> counts;
    unsigned max_bits;
    std::vector<std::uint8_t> lengths;
    std::vector<std::string> codes;  // bit strings, "" for a symbol without a code
};

std::vector<CodeCase> code_cases() {
    return {
        // The two higher symbols are merged first: at equal weight the larger symbol leads.
        {"ThreeEqual", {1, 1, 1}, 15, {1, 2, 2}, {"0", "10", "11"}},
        {"FourEqual", {1, 1, 1, 1}, 15, {2, 2, 2, 2}, {"00", "01", "10", "11"}},
        // The internal node {1,2} of weight 2 is taken before the leaves 0 and 3 of weight 2.
        {"InternalBeforeEqualLeaf", {2, 1, 1, 2}, 15, {1, 3, 3, 2}, {"0", "110", "111", "10"}},
        {"ZeroCountHasNoCode", {3, 0, 1, 1}, 15, {1, 0, 2, 2}, {"0", "", "10", "11"}},
        {"AllZero", {0, 0, 0, 0}, 15, {0, 0, 0, 0}, {"", "", "", ""}},
        {"Empty", {}, 15, {}, {}},
        {"SingleSymbolGetsOneBit", {0, 0, 7, 0}, 15, {0, 0, 1, 0}, {"", "", "0", ""}},
        {"SingleSymbolAtMaxCount", {0xFFFFFFFFu}, 15, {1}, {"0"}},
        // Shift 0 gives depths (3,3,2,1); shifts 1 and 2 still do; at shift 3 all weigh 1.
        {"RetriesUntilFlat", {1, 2, 4, 8}, 2, {2, 2, 2, 2}, {"00", "01", "10", "11"}},
        // Shift 1: the counts 1 and 1 shift to 0 yet keep a leaf of weight 1.
        {"FibonacciNeedsOneRetry",
         {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597},
         15,
         {15, 15, 15, 15, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
         {"111111111111100", "111111111111101", "111111111111110", "111111111111111",
          "1111111111110", "111111111110", "11111111110", "1111111110", "111111110", "11111110",
          "1111110", "111110", "11110", "1110", "110", "10", "0"}},
        // Counts near 2^32 must add up in 64 bits: a 32-bit sum of 3 and 2 would wrap to 0,
        // be merged again first and give (1, 2, 3, 3).
        {"SumsDoNotWrap",
         {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 1},
         15,
         {2, 2, 2, 2},
         {"00", "01", "10", "11"}},
    };
}

TEST(HuffmanCodeLengths, HandCheckedCountSets) {
    for (const CodeCase& c : code_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> lengths(c.counts.size(), 0xEE);
        compute_code_lengths(c.counts, c.max_bits, lengths);
        EXPECT_EQ(lengths, c.lengths);

        std::vector<std::uint16_t> codes(lengths.size(), 0xBEEF);
        assign_canonical_codes(lengths, codes);
        for (std::size_t s = 0; s < codes.size(); ++s) {
            SCOPED_TRACE(s);
            EXPECT_EQ(test::code_bits(codes[s], lengths[s]), c.codes[s]);
            if (lengths[s] == 0) {
                EXPECT_EQ(codes[s], 0U);
            }
        }
    }
}

// The encoder's build gives the hand-checked lengths and codes and stores the table in place:
// two lengths to a byte, the even symbol's in the high nibble, nothing touched around it.
TEST(HuffmanCodeLengths, EncoderBuildStoresItsLengthsInPlace) {
    for (const CodeCase& c : code_cases()) {
        SCOPED_TRACE(c.name);
        const std::size_t table_bytes = (c.counts.size() + 1) / 2;
        std::vector<std::uint8_t> out(table_bytes + 6, 0xAA);
        std::size_t pos = 3;
        const HuffmanEncoder encoder = HuffmanEncoder::build(c.counts, c.max_bits, out, pos);
        EXPECT_EQ(pos, 3 + table_bytes);
        EXPECT_EQ(encoder.code_lengths, c.lengths);
        ASSERT_EQ(encoder.codes.size(), c.counts.size());
        for (std::size_t s = 0; s < c.codes.size(); ++s) {
            SCOPED_TRACE(s);
            EXPECT_EQ(test::code_bits(encoder.codes[s], encoder.code_lengths[s]), c.codes[s]);
        }
        for (std::size_t k = 0; k < table_bytes; ++k) {
            const unsigned high = c.lengths[2 * k];
            const unsigned low = 2 * k + 1 < c.lengths.size() ? c.lengths[2 * k + 1] : 0;
            EXPECT_EQ(out[3 + k], high * 16 + low) << "table byte " << k;
        }
        for (const std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) EXPECT_EQ(out[k], 0xAA);
        for (std::size_t k = 3 + table_bytes; k < out.size(); ++k) EXPECT_EQ(out[k], 0xAA);
    }
}

// Canonical order is (length, symbol) whatever order the symbols have: codes of one length
// increase with the symbol number and shorter codes take the smaller prefixes.
TEST(HuffmanCanonicalCodes, OrderedByLengthThenSymbol) {
    const std::vector<std::uint8_t> lengths = {3, 0, 2, 3, 1, 0, 4, 4};
    const std::vector<std::string> expected = {"110", "", "10", "111", "0", ""};
    std::vector<std::uint16_t> codes(lengths.size());
    assign_canonical_codes(lengths, codes);
    for (std::size_t s = 0; s < expected.size(); ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(test::code_bits(codes[s], lengths[s]), expected[s]);
    }
    // Lengths 1, 2, 3, 3 already fill the code space, so the 4-bit codes run on to 10000 and
    // 10001: an over-subscribed set, which only the decoder's Kraft check turns away.
    EXPECT_EQ(codes[6], 0x10U);
    EXPECT_EQ(codes[7], 0x11U);
}

TEST(HuffmanCanonicalCodes, SkippedLengthsShiftByTheGap) {
    // One code of length 1, then nothing until length 4: 0, then 1 shifted left by 3.
    const std::vector<std::uint8_t> lengths = {4, 1, 4, 0, 4, 4, 4, 4, 4, 4};
    std::vector<std::uint16_t> codes(lengths.size());
    assign_canonical_codes(lengths, codes);
    const std::vector<std::string> expected = {"1000", "0",    "1001", "",     "1010",
                                               "1011", "1100", "1101", "1110", "1111"};
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(test::code_bits(codes[s], lengths[s]), expected[s]);
    }
}

}  // namespace
}  // namespace lumo::huffman
