// Deterministic length-limited Huffman construction, canonical codes, length tables, decode tables.
#include "lumo/huffman/huffman.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace lumo::huffman {

namespace {

// A leaf's sort key packs (weight, 65535 - symbol) so that one integer comparison orders
// leaves by weight ascending and, at equal weight, by symbol descending. Shifted counts
// stay below 2^32 and symbols below 2^16, so the key fits in 48 bits.
inline constexpr unsigned KEY_SYMBOL_BITS = 16;
inline constexpr std::uint64_t KEY_SYMBOL_MASK = 0xFFFF;

// Past this shift every count weighs 1, so further retries would build the same tree.
inline constexpr unsigned LAST_WEIGHT_SHIFT = 32;

}  // namespace

// The tree must come out the same on every machine, because the code lengths are the
// stored format. Nodes are ordered by weight; at equal weight an internal node comes before
// any leaf, leaves come by descending symbol, and internal nodes by creation. Leaves are
// sorted once per attempt and internal nodes are created in nondecreasing weight, so two
// queues (sorted leaves, a FIFO of internal nodes) yield exactly that order: take the leaf
// only when it is strictly lighter than the oldest pending internal node.
//
// When the deepest leaf exceeds max_bits, the attempt is repeated with every count shifted
// right by one more bit (a nonzero count keeps weight at least 1), which flattens the tree.
void compute_code_lengths(std::span<const std::uint32_t> weights, unsigned max_bits,
                          std::span<std::uint8_t> lengths) {
    assert(lengths.size() == weights.size());
    assert(weights.size() <= 65535);
    std::fill(lengths.begin(), lengths.end(), std::uint8_t{0});

    std::vector<std::uint16_t> present;
    for (std::size_t s = 0; s < weights.size(); ++s) {
        if (weights[s] != 0) {
            present.push_back(static_cast<std::uint16_t>(s));
        }
    }
    const std::size_t leaves = present.size();
    if (leaves == 0) {
        return;
    }
    if (leaves == 1) {
        // A lone symbol still needs one bit so that the decoder consumes something.
        lengths[present[0]] = 1;
        return;
    }

    // Nodes 0..leaves-1 are the leaves in queue order; internal nodes follow in order of
    // creation, so every node's parent has a higher index and the root is the last node.
    const std::size_t nodes = 2 * leaves - 1;
    std::vector<std::uint64_t> keys(leaves);
    std::vector<std::uint64_t> weight(nodes);
    std::vector<std::uint32_t> parent(nodes);
    std::vector<std::uint32_t> depth(nodes);

    for (unsigned shift = 0;; ++shift) {
        for (std::size_t i = 0; i < leaves; ++i) {
            const std::uint16_t s = present[i];
            const std::uint64_t w = std::max<std::uint64_t>(std::uint64_t{weights[s]} >> shift, 1);
            keys[i] = (w << KEY_SYMBOL_BITS) | (KEY_SYMBOL_MASK - s);
        }
        std::sort(keys.begin(), keys.end());
        for (std::size_t i = 0; i < leaves; ++i) {
            weight[i] = keys[i] >> KEY_SYMBOL_BITS;
        }

        std::size_t next_leaf = 0;
        std::size_t next_internal = leaves;
        std::size_t created = leaves;
        const auto take = [&]() -> std::size_t {
            const bool internal_pending = next_internal < created;
            if (next_leaf < leaves &&
                (!internal_pending || weight[next_leaf] < weight[next_internal])) {
                return next_leaf++;
            }
            return next_internal++;
        };
        for (; created < nodes; ++created) {
            const std::size_t first = take();
            const std::size_t second = take();
            weight[created] = weight[first] + weight[second];
            parent[first] = static_cast<std::uint32_t>(created);
            parent[second] = static_cast<std::uint32_t>(created);
        }

        depth[nodes - 1] = 0;
        for (std::size_t i = nodes - 1; i-- > 0;) {
            depth[i] = depth[parent[i]] + 1;
        }
        const std::uint32_t deepest = *std::max_element(depth.begin(), depth.begin() + leaves);

        if (deepest <= max_bits || shift >= LAST_WEIGHT_SHIFT) {
            // Only reachable with deepest > max_bits when more than 2^max_bits symbols
            // occur, which callers rule out; the depth is then at most 16.
            assert(deepest <= max_bits);
            for (std::size_t i = 0; i < leaves; ++i) {
                const auto s =
                    static_cast<std::uint16_t>(KEY_SYMBOL_MASK - (keys[i] & KEY_SYMBOL_MASK));
                lengths[s] = static_cast<std::uint8_t>(depth[i]);
            }
            return;
        }
    }
}

// Canonical order: by length, then by symbol. Each length's first code is the code that
// follows the previous length's last one, shifted left to the new length, so counting the
// lengths is enough to place every symbol without sorting. For an over-subscribed set the
// codes run past 2^length and are kept to their low 16 bits; the decoder rejects such sets
// before it uses them.
void assign_canonical_codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes) {
    assert(codes.size() == lengths.size());
    // Indexed by any 8-bit length so that a bad length cannot index out of bounds; lengths
    // above MAX_CODE_BITS are outside the format and get code 0.
    std::array<std::uint32_t, 256> count{};
    for (const std::uint8_t len : lengths) {
        assert(len <= MAX_CODE_BITS);
        ++count[len];
    }
    std::array<std::uint32_t, MAX_CODE_BITS + 1> next{};
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= MAX_CODE_BITS; ++len) {
        // Lengths 1..15 of at most 65535 symbols keep `code` below 2^31.
        next[len] = code;
        code = (code + count[len]) << 1;
    }
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const std::uint8_t len = lengths[s];
        codes[s] = (len == 0 || len > MAX_CODE_BITS) ? 0 : static_cast<std::uint16_t>(next[len]++);
    }
}

// The table's layout is in docs/format.md, "Code-length tables": two 4-bit lengths to a byte,
// the even symbol's in the high nibble; its size follows from the alphabet.
void write_code_lengths(std::span<const std::uint8_t> lengths, std::span<std::uint8_t> out,
                        std::size_t& output_pos) {
    const std::size_t bytes = (lengths.size() + 1) / 2;
    assert(output_pos <= out.size() && out.size() - output_pos >= bytes);
    // Even symbols assign whole bytes, clearing the low nibbles, so whatever the buffer held
    // before does not leak into the table; odd symbols are then OR-ed in.
    for (std::size_t i = 0; i < lengths.size(); i += 2) {
        assert(lengths[i] <= MAX_CODE_BITS);
        out[output_pos + i / 2] = static_cast<std::uint8_t>(lengths[i] << 4);
    }
    for (std::size_t i = 1; i < lengths.size(); i += 2) {
        assert(lengths[i] <= MAX_CODE_BITS);
        out[output_pos + i / 2] = static_cast<std::uint8_t>(out[output_pos + i / 2] | lengths[i]);
    }
    output_pos += bytes;
}

bool read_code_lengths(std::span<const std::uint8_t> in, std::size_t& input_pos,
                       std::span<std::uint8_t> lengths) {
    const std::size_t bytes = (lengths.size() + 1) / 2;
    if (input_pos > in.size() || in.size() - input_pos < bytes) {
        return false;
    }
    const std::span<const std::uint8_t> table = in.subspan(input_pos, bytes);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const std::uint8_t byte = table[i / 2];
        lengths[i] = static_cast<std::uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0x0F);
    }
    input_pos += bytes;
    return true;
}

HuffmanEncoder HuffmanEncoder::build(std::span<const std::uint32_t> weights, unsigned max_bits,
                                     std::span<std::uint8_t> out, std::size_t& output_pos) {
    HuffmanEncoder encoder;
    encoder.code_lengths.resize(weights.size());
    encoder.codes.resize(weights.size());
    compute_code_lengths(weights, max_bits, encoder.code_lengths);
    assign_canonical_codes(encoder.code_lengths, encoder.codes);
    write_code_lengths(encoder.code_lengths, out, output_pos);
    return encoder;
}

// A first-level entry stands for the 2^(table_bits - FAST_BITS) full-table windows that start
// with its bits (or, for a short table, for the one window that its leading bits give): it can
// answer on its own only when they all hold the same entry, so that both lookups always agree,
// also for incomplete sets.
void HuffmanDecoder::build_fast_table() {
    if (code_lengths_.size() > FAST_SYMBOLS) {
        fast_.fill(FAST_LONG);
        return;
    }
    const auto pack = [](std::uint32_t e) {
        return static_cast<std::uint16_t>(entry_symbol(e) | (entry_length(e) << FAST_LENGTH_SHIFT));
    };
    if (table_bits_ <= FAST_BITS) {
        for (std::uint32_t j = 0; j < fast_.size(); ++j) fast_[j] = pack(table_[j >> (FAST_BITS - table_bits_)]);
        return;
    }
    const std::size_t span = std::size_t{1} << (table_bits_ - FAST_BITS);
    for (std::uint32_t j = 0; j < fast_.size(); ++j) {
        const auto first = table_.begin() + static_cast<std::ptrdiff_t>(j * span);
        const bool alike = std::all_of(first, first + static_cast<std::ptrdiff_t>(span),
                                       [&](std::uint32_t e) { return e == *first; });
        fast_[j] = alike ? pack(*first) : FAST_LONG;
    }
}

// Entry j of the table answers "which code is a prefix of the table_bits-bit window j":
// a code of length L covers the 2^(table_bits - L) windows that start with it. An
// incomplete set leaves windows uncovered; they decode as symbol 0 with symbol 0's length,
// which is 0 bits when symbol 0 has no code, and the block decoder's item count bounds any
// loop that results. An over-subscribed set would place codes past the table's end, so it is
// rejected by its Kraft sum before anything is written.
std::optional<HuffmanDecoder> HuffmanDecoder::build(std::size_t n, std::span<const std::uint8_t> in,
                                                    std::size_t& input_pos, HuffmanError* why) {
    assert(n <= 65535);
    const auto fail = [why](HuffmanError error) -> std::optional<HuffmanDecoder> {
        if (why != nullptr) {
            *why = error;
        }
        return std::nullopt;
    };

    HuffmanDecoder decoder;
    decoder.code_lengths_.resize(n);
    std::size_t pos = input_pos;
    if (!read_code_lengths(in, pos, decoder.code_lengths_)) {
        return fail(HuffmanError::Truncated);
    }

    std::array<std::uint32_t, MAX_CODE_BITS + 1> count{};
    unsigned table_bits = 0;
    for (const std::uint8_t len : decoder.code_lengths_) {
        ++count[len];
        table_bits = std::max<unsigned>(table_bits, len);
    }
    // Windows claimed by all codes together; a valid set claims at most all of them.
    std::uint64_t claimed = 0;
    for (unsigned len = 1; len <= table_bits; ++len) {
        claimed += std::uint64_t{count[len]} << (table_bits - len);
    }
    const std::size_t table_size = std::size_t{1} << table_bits;
    if (claimed > table_size) {
        return fail(HuffmanError::OverSubscribed);
    }

    std::vector<std::uint16_t> codes(n);
    assign_canonical_codes(decoder.code_lengths_, codes);

    const std::uint32_t uncovered = n == 0 ? 0 : table_entry(0, decoder.code_lengths_[0]);
    decoder.table_.assign(table_size, uncovered);
    for (std::size_t s = 0; s < n; ++s) {
        const unsigned len = decoder.code_lengths_[s];
        if (len == 0) {
            continue;
        }
        const unsigned spare = table_bits - len;
        const std::size_t first = std::size_t{codes[s]} << spare;
        std::fill_n(decoder.table_.begin() + static_cast<std::ptrdiff_t>(first),
                    std::size_t{1} << spare, table_entry(static_cast<std::uint32_t>(s), len));
    }
    decoder.table_bits_ = table_bits;
    decoder.build_fast_table();
    input_pos = pos;
    return decoder;
}

}  // namespace lumo::huffman
