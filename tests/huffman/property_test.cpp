// Seeded random counts: lengths against a plain reference, and encode/decode round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "lumo/huffman/bit_stream.h"
#include "lumo/huffman/huffman.h"
#include "test_support.h"

namespace lumo::huffman {
namespace {

// ---- Reference construction -------------------------------------------------------------
// Deliberately unlike the library's: a pool of pending nodes scanned for the one that comes
// first, with the node order written as its definition (equal-weight internal nodes compare
// by their first children, recursively) rather than as creation order.

inline constexpr std::uint32_t INTERNAL_SYMBOL = 65535;

struct RefNode {
    std::uint64_t weight;
    std::uint32_t symbol;
    int first;
    int second;
};

bool comes_first(const std::vector<RefNode>& nodes, int a, int b) {
    const RefNode& x = nodes[static_cast<std::size_t>(a)];
    const RefNode& y = nodes[static_cast<std::size_t>(b)];
    if (x.weight != y.weight) {
        return x.weight < y.weight;
    }
    if (x.symbol != y.symbol) {
        return x.symbol > y.symbol;
    }
    return comes_first(nodes, x.first, y.first);
}

int take_first(const std::vector<RefNode>& nodes, std::vector<int>& pending) {
    auto best = pending.begin();
    for (auto it = pending.begin() + 1; it != pending.end(); ++it) {
        if (comes_first(nodes, *it, *best)) {
            best = it;
        }
    }
    const int node = *best;
    pending.erase(best);
    return node;
}

struct RefResult {
    std::vector<std::uint8_t> lengths;
    unsigned shift;
};

RefResult reference_lengths(const std::vector<std::uint32_t>& counts, unsigned max_bits) {
    for (unsigned shift = 0;; ++shift) {
        std::vector<std::uint8_t> lengths(counts.size(), 0);
        std::vector<RefNode> nodes;
        std::vector<int> pending;
        for (std::size_t s = 0; s < counts.size(); ++s) {
            if (counts[s] != 0) {
                const std::uint64_t w = std::uint64_t{counts[s]} >> shift;
                nodes.push_back({w == 0 ? 1 : w, static_cast<std::uint32_t>(s), -1, -1});
                pending.push_back(static_cast<int>(nodes.size() - 1));
            }
        }
        if (nodes.size() <= 1) {
            for (const RefNode& leaf : nodes) {
                lengths[leaf.symbol] = 1;
            }
            return {lengths, shift};
        }
        while (pending.size() > 1) {
            const int a = take_first(nodes, pending);
            const int b = take_first(nodes, pending);
            nodes.push_back({nodes[static_cast<std::size_t>(a)].weight +
                                 nodes[static_cast<std::size_t>(b)].weight,
                             INTERNAL_SYMBOL, a, b});
            pending.push_back(static_cast<int>(nodes.size() - 1));
        }
        unsigned deepest = 0;
        std::vector<std::pair<int, unsigned>> stack = {{pending[0], 0}};
        while (!stack.empty()) {
            const auto [index, depth] = stack.back();
            stack.pop_back();
            const RefNode& node = nodes[static_cast<std::size_t>(index)];
            if (node.symbol == INTERNAL_SYMBOL) {
                stack.push_back({node.first, depth + 1});
                stack.push_back({node.second, depth + 1});
            } else {
                lengths[node.symbol] = static_cast<std::uint8_t>(std::min(depth, 255U));
                deepest = std::max(deepest, depth);
            }
        }
        if (deepest <= max_bits) {
            return {lengths, shift};
        }
    }
}

// ---- Count generators ---------------------------------------------------------------------

struct CountCase {
    std::vector<std::uint32_t> counts;
    unsigned max_bits;
};

std::size_t alphabet_size(test::Rng& rng) {
    switch (rng.below(4)) {
        case 0:
            return 383;
        case 1:
            return 248;
        default:
            return rng.between(1, 383);
    }
}

// Symbols with counts (spread over random places in the alphabet) of the given shapes: many
// ties, wide ranges, exponential spreads and Fibonacci runs that force length-limit retries,
// and sums near 2^32 and beyond.
CountCase random_counts(test::Rng& rng, int round) {
    CountCase c;
    c.counts.assign(alphabet_size(rng), 0);
    const std::size_t n = c.counts.size();
    auto any_symbol = [&] { return rng.below(n); };
    switch (round % 8) {
        case 0:  // small counts: ties everywhere
            for (std::uint32_t& count : c.counts) {
                count = static_cast<std::uint32_t>(rng.below(2) == 0 ? 0 : rng.below(6));
            }
            break;
        case 1:  // uniform wide counts
            for (std::uint32_t& count : c.counts) {
                count = static_cast<std::uint32_t>(rng.below(100000));
            }
            break;
        case 2:  // skewed: random magnitudes from 1 to 2^31
            for (std::uint32_t& count : c.counts) {
                const std::uint64_t magnitude = std::uint64_t{1} << rng.below(32);
                count = rng.below(4) == 0
                            ? 0
                            : static_cast<std::uint32_t>(magnitude + rng.below(magnitude));
            }
            break;
        case 3: {  // Fibonacci-like runs from random seeds
            std::uint64_t a = rng.between(1, 3);
            std::uint64_t b = rng.between(1, 3);
            const std::size_t run = std::min<std::size_t>(n, rng.between(2, 45));
            for (std::size_t i = 0; i < run && a <= 0xFFFFFFFFu; ++i) {
                c.counts[any_symbol()] = static_cast<std::uint32_t>(a);
                a = std::exchange(b, a + b);
            }
            break;
        }
        case 4:  // powers of two, each exponent maybe several times
            for (std::size_t i = 0, m = rng.between(2, 100); i < m; ++i) {
                c.counts[any_symbol()] = std::uint32_t{1} << rng.below(32);
            }
            break;
        case 5:  // two to four symbols
            for (std::size_t i = 0, m = rng.between(1, 4); i < m; ++i) {
                c.counts[any_symbol()] = static_cast<std::uint32_t>(rng.between(1, 50));
            }
            break;
        case 6: {  // all equal
            const auto value = static_cast<std::uint32_t>(rng.between(1, 0xFFFFFFFFu));
            std::fill(c.counts.begin(), c.counts.end(), value);
            break;
        }
        default:  // near the top of the 32-bit range, so that sums exceed it
            for (std::uint32_t& count : c.counts) {
                count = rng.below(3) == 0
                            ? 0
                            : static_cast<std::uint32_t>(0xFFFFFFFFu - rng.below(1000));
            }
            break;
    }
    const auto occurring = static_cast<std::size_t>(std::count_if(
        c.counts.begin(), c.counts.end(), [](std::uint32_t count) { return count != 0; }));
    unsigned fewest_bits = 1;
    while ((std::size_t{1} << fewest_bits) < occurring) {
        ++fewest_bits;
    }
    // Mostly the real limit; sometimes a tight one, which retries harder.
    c.max_bits = rng.below(3) == 0 ? static_cast<unsigned>(rng.between(fewest_bits, MAX_CODE_BITS))
                                   : MAX_CODE_BITS;
    return c;
}

// ---- Tests ----------------------------------------------------------------------------------

TEST(HuffmanCodeLengthsProperty, RandomCountsMatchReferenceAndFillTheCodeSpace) {
    test::Rng rng(0x5EED0001);
    int retried = 0;
    for (int round = 0; round < 500; ++round) {
        const CountCase c = random_counts(rng, round);
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << c.counts.size()
                                        << " symbols, max_bits " << c.max_bits);
        std::vector<std::uint8_t> lengths(c.counts.size(), 0xEE);
        compute_code_lengths(c.counts, c.max_bits, lengths);

        std::size_t occurring = 0;
        std::uint64_t kraft = 0;  // sum of 2^-length, scaled by 2^15
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            ASSERT_EQ(lengths[s] == 0, c.counts[s] == 0) << "symbol " << s;
            ASSERT_LE(lengths[s], c.max_bits) << "symbol " << s;
            if (lengths[s] != 0) {
                ++occurring;
                kraft += std::uint64_t{1} << (MAX_CODE_BITS - lengths[s]);
            }
        }
        if (occurring >= 2) {
            EXPECT_EQ(kraft, std::uint64_t{1} << MAX_CODE_BITS);
        } else if (occurring == 1) {
            EXPECT_EQ(kraft, std::uint64_t{1} << (MAX_CODE_BITS - 1));
        }

        const RefResult reference = reference_lengths(c.counts, c.max_bits);
        ASSERT_EQ(lengths, reference.lengths);
        retried += reference.shift > 0 ? 1 : 0;
    }
    // The generator must reach the length-limit retries often enough to test them.
    EXPECT_GT(retried, 50);
}

TEST(HuffmanRoundTrip, EncodedSymbolsDecodeBack) {
    test::Rng rng(0x5EED0002);
    for (int round = 0; round < 300; ++round) {
        const CountCase c = random_counts(rng, round);
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << c.counts.size()
                                        << " symbols, max_bits " << c.max_bits);
        const std::size_t n = c.counts.size();
        const std::size_t table_bytes = (n + 1) / 2;

        // The table goes into a block after a few header bytes; building twice from the same
        // counts gives the same bytes.
        std::vector<std::uint8_t> block(4 + table_bytes, 0x3C);
        std::size_t write_pos = 4;
        const HuffmanEncoder encoder =
            HuffmanEncoder::build(c.counts, c.max_bits, block, write_pos);
        ASSERT_EQ(write_pos, block.size());
        std::vector<std::uint8_t> again(4 + table_bytes, 0xC3);
        std::size_t again_pos = 4;
        (void)HuffmanEncoder::build(c.counts, c.max_bits, again, again_pos);
        EXPECT_TRUE(std::equal(block.begin() + 4, block.end(), again.begin() + 4));

        std::size_t read_pos = 4;
        HuffmanError why = HuffmanError::Truncated;
        const std::optional<HuffmanDecoder> decoder =
            HuffmanDecoder::build(n, block, read_pos, &why);
        ASSERT_TRUE(decoder.has_value());
        EXPECT_EQ(read_pos, block.size());
        EXPECT_EQ(decoder->code_lengths(), encoder.code_lengths);
        const unsigned table_bits = decoder->table_bits();
        EXPECT_EQ(table_bits,
                  *std::max_element(encoder.code_lengths.begin(), encoder.code_lengths.end()));

        std::vector<std::uint16_t> alphabet;
        for (std::size_t s = 0; s < n; ++s) {
            if (encoder.code_lengths[s] != 0) {
                alphabet.push_back(static_cast<std::uint16_t>(s));
            }
        }
        if (alphabet.empty()) {
            EXPECT_EQ(table_bits, 0U);
            continue;
        }

        // Every window that starts with a symbol's code decodes to it, whatever follows.
        for (const std::uint16_t s : alphabet) {
            const unsigned len = encoder.code_lengths[s];
            ASSERT_LT(encoder.codes[s], 1U << len);
            const unsigned spare = table_bits - len;
            const auto tail = static_cast<std::uint32_t>(rng.below(std::uint64_t{1} << spare));
            const std::uint32_t window = (std::uint32_t{encoder.codes[s]} << spare) | tail;
            ASSERT_EQ(decoder->symbol_at(window), s);
            ASSERT_EQ(decoder->length_at(window), len);
        }

        // A message through the codec's own bit writer and reader, as the block coder uses
        // them: a flush after every code, a refill before every lookup.
        std::vector<std::uint16_t> message(rng.between(1, 3000));
        std::vector<std::uint8_t> stream(message.size() * 2 + 16, 0xA5);
        BitWriter writer(stream.data());
        std::size_t total_bits = 0;
        for (std::uint16_t& s : message) {
            s = alphabet[rng.below(alphabet.size())];
            writer.put(encoder.codes[s], encoder.code_lengths[s]);
            writer.flush();
            total_bits += encoder.code_lengths[s];
        }
        stream.resize(static_cast<std::size_t>(writer.finish() - stream.data()));
        ASSERT_EQ(stream.size(), total_bits / 8 + 1);
        BitReader reader(stream.data(), stream.size(), 0);
        for (std::size_t i = 0; i < message.size(); ++i) {
            reader.refill();
            const std::uint32_t entry = decoder->entry(reader.peek(table_bits));
            ASSERT_EQ(entry_symbol(entry), message[i]) << "symbol " << i;
            reader.consume(entry_length(entry));
        }
        // What is left is the padding: zero bits up to the byte boundary, then zeros past the end.
        reader.refill();
        EXPECT_EQ(reader.peek(32), 0U);
    }
}

}  // namespace
}  // namespace lumo::huffman
