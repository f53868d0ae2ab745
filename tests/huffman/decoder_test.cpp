// Decode tables built from stored code-length tables, and the refusal of damaged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "lumo/huffman/huffman.h"
#include "test_support.h"

namespace lumo::huffman {
namespace {

// The stored table for `lengths`, preceded by `lead` filler bytes, in an exact-size heap buffer.
std::vector<std::uint8_t> stored_table(const std::vector<std::uint8_t>& lengths,
                                       std::size_t lead = 0) {
    std::vector<std::uint8_t> bytes(lead + (lengths.size() + 1) / 2, 0xC3);
    std::size_t pos = lead;
    write_code_lengths(lengths, bytes, pos);
    return bytes;
}

std::optional<HuffmanDecoder> decoder_for(const std::vector<std::uint8_t>& lengths,
                                          HuffmanError* why = nullptr) {
    const std::vector<std::uint8_t> bytes = stored_table(lengths);
    std::size_t pos = 0;
    return HuffmanDecoder::build(lengths.size(), bytes, pos, why);
}

// Exactly the sum of 2^-length over the coded symbols, scaled by 2^15.
std::uint64_t kraft_sum(const std::vector<std::uint8_t>& lengths) {
    std::uint64_t sum = 0;
    for (const std::uint8_t len : lengths) {
        if (len != 0) {
            sum += std::uint64_t{1} << (MAX_CODE_BITS - len);
        }
    }
    return sum;
}

// The decode table written out the long way: canonical codes by a stable sort on length,
// then each symbol's span of windows filled in symbol order over a table of symbol 0.
std::vector<std::uint32_t> reference_table(const std::vector<std::uint8_t>& lengths) {
    std::vector<std::size_t> order;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) {
            order.push_back(s);
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return lengths[a] < lengths[b]; });
    std::vector<std::uint64_t> codes(lengths.size(), 0);
    std::uint64_t code = 0;
    unsigned current = 1;
    for (const std::size_t s : order) {
        if (lengths[s] > current) {
            code <<= lengths[s] - current;
            current = lengths[s];
        }
        codes[s] = code & 0xFFFF;
        ++code;
    }
    const unsigned bits = lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
    std::vector<std::uint32_t> symbols(std::size_t{1} << bits, 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) {
            const unsigned spare = bits - lengths[s];
            for (std::uint64_t j = 0; j < (std::uint64_t{1} << spare); ++j) {
                symbols.at((codes[s] << spare) + j) = static_cast<std::uint32_t>(s);
            }
        }
    }
    std::vector<std::uint32_t> entries;
    for (const std::uint32_t s : symbols) {
        entries.push_back(table_entry(s, lengths.empty() ? 0U : lengths[s]));
    }
    return entries;
}

// Every entry holds its symbol and length and nothing else.
void expect_entries_agree(const HuffmanDecoder& decoder) {
    for (std::uint32_t j = 0; j < decoder.table_size(); ++j) {
        EXPECT_EQ(decoder.entry(j), table_entry(decoder.symbol_at(j), decoder.length_at(j)));
        ASSERT_LT(decoder.symbol_at(j), std::max<std::size_t>(decoder.code_lengths().size(), 1));
    }
}

struct TableCase {
    const char* name;
    std::vector<std::uint8_t> lengths;
    unsigned table_bits;
    std::vector<std::uint16_t> symbols;  // the whole table, window 0 first
    std::vector<unsigned> consumed;      // the bits each window consumes
};

std::vector<TableCase> table_cases() {
    std::vector<std::uint16_t> wide_symbols(32768, 0);
    for (std::uint16_t s = 0; s < 248; ++s) {
        wide_symbols[s] = s;
    }
    return {
        {"OneTwoTwo", {1, 2, 2}, 2, {0, 0, 1, 2}, {1, 1, 2, 2}},
        {"OneThreeThreeTwo", {1, 3, 3, 2}, 3, {0, 0, 0, 0, 3, 3, 1, 2}, {1, 1, 1, 1, 2, 2, 3, 3}},
        // Only symbol 2 occurred: a 0 bit is symbol 2; window 1 is uncovered and, symbol 0
        // having no code, consumes nothing.
        {"SingleSymbol", {0, 0, 1, 0}, 1, {2, 0}, {1, 0}},
        {"SingleSymbolZero", {1, 0, 0}, 1, {0, 0}, {1, 1}},
        {"AllZero", {0, 0, 0, 0, 0}, 0, {0}, {0}},
        {"OneSymbolAllZero", {0}, 0, {0}, {0}},
        // Incomplete: window 11 is uncovered and decodes as symbol 0 with its length, 0.
        {"Incomplete", {0, 1, 2}, 2, {1, 1, 2, 0}, {1, 1, 2, 0}},
        // Incomplete, symbol 0 coded: the uncovered windows consume symbol 0's 2 bits.
        {"IncompleteWithSymbolZero",
         {2, 3, 0, 3},
         3,
         {0, 0, 1, 3, 0, 0, 0, 0},
         {2, 2, 3, 3, 2, 2, 2, 2}},
        {"AllFifteen", std::vector<std::uint8_t>(248, 15), 15, wide_symbols,
         std::vector<unsigned>(32768, 15)},
    };
}

TEST(HuffmanDecoder, BuildsTheFlatTable) {
    for (const TableCase& c : table_cases()) {
        SCOPED_TRACE(c.name);
        // The table sits after three bytes of something else and before the bit stream.
        std::vector<std::uint8_t> bytes = stored_table(c.lengths, 3);
        bytes.push_back(0xEE);
        std::size_t pos = 3;
        const std::optional<HuffmanDecoder> decoder =
            HuffmanDecoder::build(c.lengths.size(), bytes, pos);
        ASSERT_TRUE(decoder.has_value());
        EXPECT_EQ(pos, bytes.size() - 1);
        EXPECT_EQ(decoder->table_bits(), c.table_bits);
        EXPECT_EQ(decoder->code_lengths(), c.lengths);
        ASSERT_EQ(decoder->table_size(), c.symbols.size());
        std::vector<std::uint16_t> symbols;
        std::vector<unsigned> consumed;
        for (std::uint32_t j = 0; j < decoder->table_size(); ++j) {
            symbols.push_back(decoder->symbol_at(j));
            consumed.push_back(decoder->length_at(j));
        }
        EXPECT_EQ(symbols, c.symbols);
        EXPECT_EQ(consumed, c.consumed);
        expect_entries_agree(*decoder);
    }
}

TEST(HuffmanDecoder, RejectsOverSubscribedLengths) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> lengths;
        bool accepted;
    };
    std::vector<std::uint8_t> fifteens(32768, 15);
    std::vector<std::uint8_t> one_too_many(32769, 15);
    const Case cases[] = {
        {"TwoOnes", {1, 1}, true},
        {"ThreeOnes", {1, 1, 1}, false},
        {"FiveTwos", {2, 2, 2, 2, 2}, false},
        {"OneAndThreeTwos", {1, 2, 2, 2}, false},
        {"FullFifteenBitSpace", fifteens, true},
        {"OneFifteenTooMany", one_too_many, false},
        // Lengths 1 to 15 and one more 15 fill the space; a third 15 spills by one window.
        {"FullByOneWindow", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, true},
        {"SpillsByOneWindow", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15}, false},
        // The 15-bit code comes out as 5 << 14, which would land inside the table once taken
        // to 16 bits, after the third 1-bit code had already run past its end.
        {"WrapsSixteenBits", {1, 1, 1, 1, 1, 15}, false},
        {"LargestAlphabetAllOnes", std::vector<std::uint8_t>(65535, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = stored_table(c.lengths, 2);
        std::size_t pos = 2;
        HuffmanError why = HuffmanError::Truncated;
        const std::optional<HuffmanDecoder> decoder =
            HuffmanDecoder::build(c.lengths.size(), bytes, pos, &why);
        EXPECT_EQ(decoder.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(pos, bytes.size());
        } else {
            EXPECT_EQ(why, HuffmanError::OverSubscribed);
            EXPECT_EQ(pos, 2U);
        }
    }
}

// Every proper prefix of a table is refused as truncated, from an exact-size heap copy so that
// a sanitizer would see any read past its end; only the whole table builds.
TEST(HuffmanDecoder, RejectsTablesCutShort) {
    std::vector<std::uint8_t> lengths(383, 0);
    for (std::size_t s = 0; s < lengths.size(); s += 3) {
        lengths[s] = 8;
    }
    const std::vector<std::uint8_t> whole = stored_table(lengths);
    ASSERT_EQ(whole.size(), 192U);
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> cut(whole.begin(),
                                            whole.begin() + static_cast<std::ptrdiff_t>(size));
        std::size_t pos = 0;
        HuffmanError why = HuffmanError::OverSubscribed;
        const std::optional<HuffmanDecoder> decoder =
            HuffmanDecoder::build(lengths.size(), cut, pos, &why);
        if (size == whole.size()) {
            ASSERT_TRUE(decoder.has_value());
            EXPECT_EQ(pos, whole.size());
        } else {
            EXPECT_FALSE(decoder.has_value());
            EXPECT_EQ(why, HuffmanError::Truncated);
            EXPECT_EQ(pos, 0U);
        }
    }
    // A start position already past the end is refused too, and `why` stays optional.
    std::size_t pos = whole.size() + 1;
    EXPECT_FALSE(HuffmanDecoder::build(1, whole, pos).has_value());
    EXPECT_EQ(pos, whole.size() + 1);
}

// Random length sets around the Kraft boundary: complete sets, sets with one length one bit
// shorter (over-subscribed) or longer (incomplete), and arbitrary nibbles. A set is accepted
// exactly when its Kraft sum is at most 1, and then its table matches the long-hand one.
TEST(HuffmanDecoder, RandomLengthSetsMatchLongHandTable) {
    test::Rng rng(0xDEC0DE);
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < 600; ++round) {
        const std::size_t n = rng.between(1, 383);
        std::vector<std::uint8_t> lengths(n, 0);
        if (round % 3 == 2) {
            const std::uint64_t zero_odds = rng.below(8);
            const std::uint64_t shortest = rng.between(1, MAX_CODE_BITS);
            for (std::uint8_t& len : lengths) {
                len = rng.below(8) < zero_odds
                          ? 0
                          : static_cast<std::uint8_t>(rng.between(shortest, MAX_CODE_BITS));
            }
        } else {
            std::vector<std::uint32_t> counts(n, 0);
            for (std::uint32_t& count : counts) {
                count = rng.below(3) == 0 ? 0
                                          : static_cast<std::uint32_t>(
                                                rng.below(std::uint64_t{1} << rng.below(20)) + 1);
            }
            compute_code_lengths(counts, MAX_CODE_BITS, lengths);
            const std::size_t s = rng.below(n);
            if (lengths[s] > 1 && round % 3 == 0) {
                --lengths[s];
            } else if (lengths[s] != 0 && lengths[s] < MAX_CODE_BITS) {
                ++lengths[s];
            }
        }
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << n << " symbols");
        HuffmanError why = HuffmanError::Truncated;
        const std::optional<HuffmanDecoder> decoder = decoder_for(lengths, &why);
        const bool valid = kraft_sum(lengths) <= (std::uint64_t{1} << MAX_CODE_BITS);
        ASSERT_EQ(decoder.has_value(), valid);
        if (!valid) {
            EXPECT_EQ(why, HuffmanError::OverSubscribed);
            ++refused;
            continue;
        }
        ++accepted;
        const std::vector<std::uint32_t> expected = reference_table(lengths);
        ASSERT_EQ(decoder->table_size(), expected.size());
        std::vector<std::uint32_t> entries(expected.size());
        for (std::uint32_t j = 0; j < entries.size(); ++j) {
            entries[j] = decoder->entry(j);
        }
        const auto [got, want] = std::mismatch(entries.begin(), entries.end(), expected.begin());
        ASSERT_TRUE(got == entries.end()) << "window " << (got - entries.begin()) << ": entry 0x"
                                          << std::hex << *got << ", expected 0x" << *want;
        EXPECT_EQ(decoder->code_lengths(), lengths);
        // The first-level table answers like the full one wherever it answers at all, and
        // defers every window whose codes it cannot tell apart.
        const unsigned bits = decoder->table_bits();
        for (std::uint32_t w = 0; w < (1u << MAX_CODE_BITS); ++w) {
            const std::uint32_t fast = decoder->fast_entry(w >> (MAX_CODE_BITS - HuffmanDecoder::FAST_BITS));
            if (fast == HuffmanDecoder::FAST_LONG) continue;
            const std::uint32_t full = decoder->entry(w >> (MAX_CODE_BITS - bits));
            ASSERT_EQ(HuffmanDecoder::fast_symbol(fast), entry_symbol(full)) << "window " << w;
            ASSERT_EQ(HuffmanDecoder::fast_length(fast), entry_length(full)) << "window " << w;
        }
        if (bits <= HuffmanDecoder::FAST_BITS) {
            for (std::uint32_t j = 0; j < (1u << HuffmanDecoder::FAST_BITS); ++j) {
                ASSERT_NE(decoder->fast_entry(j), HuffmanDecoder::FAST_LONG) << "window " << j;
            }
        }
    }
    // The generator must exercise both outcomes to mean anything.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace lumo::huffman
