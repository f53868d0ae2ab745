// Length-limited canonical Huffman codes: construction, stored code-length tables, table-driven decoding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lumo/huffman/bit_stream.h"

namespace lumo::huffman {

// The longest code a stored table can carry (lengths are 4-bit nibbles).
inline constexpr unsigned MAX_CODE_BITS = 15;

// A decoding-table entry holds a symbol and its code length in one word, so that one lookup
// gives both: the symbol in bits 0-15, the length in bits 16-23.
inline constexpr unsigned ENTRY_LENGTH_SHIFT = 16;
constexpr std::uint32_t table_entry(std::uint32_t symbol, unsigned length) {
    return symbol | (std::uint32_t{length} << ENTRY_LENGTH_SHIFT);
}
constexpr std::uint16_t entry_symbol(std::uint32_t entry) {
    return static_cast<std::uint16_t>(entry);
}
constexpr unsigned entry_length(std::uint32_t entry) { return entry >> ENTRY_LENGTH_SHIFT; }

// Code lengths (0 = no code, else 1..max_bits) for the given occurrence counts.
// Deterministic: the node order fixes the tree wherever several would be optimal.
// `lengths` must have weights.size() entries; at most 2^max_bits counts may be nonzero.
void compute_code_lengths(std::span<const std::uint32_t> weights, unsigned max_bits,
                          std::span<std::uint8_t> lengths);

// Canonical codes from code lengths: ordered by (length, symbol). `codes` must have
// lengths.size() entries; a symbol without a code gets 0.
void assign_canonical_codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes);

// Stores a code-length table (docs/format.md, "Code-length tables"): ceil(n/2) bytes at
// out[output_pos...]; advances output_pos.
void write_code_lengths(std::span<const std::uint8_t> lengths, std::span<std::uint8_t> out,
                        std::size_t& output_pos);

// Reads lengths.size() lengths from in[input_pos...] and advances input_pos.
// Returns false (and reads nothing) when the table would run past in.size().
[[nodiscard]] bool read_code_lengths(std::span<const std::uint8_t> in, std::size_t& input_pos,
                                     std::span<std::uint8_t> lengths);

struct HuffmanEncoder {
    std::vector<std::uint8_t> code_lengths;
    std::vector<std::uint16_t> codes;

    // compute_code_lengths, assign_canonical_codes, then write_code_lengths at output_pos.
    static HuffmanEncoder build(std::span<const std::uint32_t> weights, unsigned max_bits,
                                std::span<std::uint8_t> out, std::size_t& output_pos);
};

// Why a stored code-length table cannot be decoded.
enum class HuffmanError {
    Truncated,       // the table runs past the end of the block
    OverSubscribed,  // more codes than the lengths allow
};

class HuffmanDecoder {
public:
    // Reads an n-symbol code-length table at in[input_pos...], advances input_pos and builds
    // the flat lookup table. Incomplete length sets are accepted (uncovered entries decode as
    // symbol 0 with symbol 0's length); over-subscribed ones and tables past the end are not:
    // then the result is empty, *why (when given) says which, and input_pos is unchanged.
    static std::optional<HuffmanDecoder> build(std::size_t n, std::span<const std::uint8_t> in,
                                               std::size_t& input_pos,
                                               HuffmanError* why = nullptr);

    unsigned table_bits() const { return table_bits_; }
    const std::vector<std::uint8_t>& code_lengths() const { return code_lengths_; }

    // Reads one code from `bits` and returns its symbol (below the table's n). `bits` must hold
    // a whole code, as it does after a refill. The first-level entry answers most codes; one
    // longer than FAST_BITS bits whose first bits are shared with another code takes the full
    // table. Defined here, so that it inlines into the block decoder's item loop.
    std::uint32_t decode(BitReader& bits) const {
        const std::uint32_t fast = fast_[bits.peek(FAST_BITS)];
        if (fast & FAST_LONG) [[unlikely]] {
            const std::uint32_t e = table_[bits.peek(table_bits_)];
            bits.consume(entry_length(e));
            return entry_symbol(e);
        }
        bits.consume(fast_length(fast));
        return fast_symbol(fast);
    }

    // The entry at table index `window` (the next table_bits() stream bits, first bit most
    // significant): the symbol whose code starts the window and its code length, for
    // entry_symbol and entry_length.
    std::uint32_t entry(std::uint32_t window) const { return table_[window]; }
    std::uint16_t symbol_at(std::uint32_t window) const { return entry_symbol(table_[window]); }
    unsigned length_at(std::uint32_t window) const { return entry_length(table_[window]); }
    std::size_t table_size() const { return table_.size(); }

    // The first level of the lookup, for the per-item loop: 2^FAST_BITS entries of 16 bits
    // (4 KiB, stays in the L1 cache while the full table of up to 2^15 32-bit entries does
    // not), indexed by the next FAST_BITS stream bits. An entry holds the symbol in bits 0-8
    // and its code length in bits 9-12 when every full-table window that starts with those
    // bits decodes alike (always so for codes of at most FAST_BITS bits); otherwise it is
    // FAST_LONG and entry() decides. Alphabets of more than FAST_SYMBOLS symbols get only
    // FAST_LONG entries.
    static constexpr unsigned FAST_BITS = 11;
    static constexpr std::uint32_t FAST_SYMBOLS = 512;
    static constexpr unsigned FAST_LENGTH_SHIFT = 9;
    static constexpr std::uint16_t FAST_LONG = 0x8000;
    std::uint16_t fast_entry(std::uint32_t window) const { return fast_[window]; }
    static std::uint16_t fast_symbol(std::uint32_t fast) { return fast & (FAST_SYMBOLS - 1); }
    static unsigned fast_length(std::uint32_t fast) { return fast >> FAST_LENGTH_SHIFT; }

private:
    void build_fast_table();

    unsigned table_bits_ = 0;
    std::vector<std::uint8_t> code_lengths_;
    std::vector<std::uint32_t> table_;
    std::array<std::uint16_t, std::size_t{1} << FAST_BITS> fast_;
};

}  // namespace lumo::huffman
