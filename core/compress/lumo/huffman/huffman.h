// Length-limited canonical Huffman codes: construction, stored code-length tables, table-driven decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumo::huffman {

// The longest code a stored table can carry (lengths are 4-bit nibbles).
inline constexpr unsigned MAX_CODE_BITS = 15;

// Code lengths (0 = no code, else 1..max_bits) for the given occurrence counts.
// Deterministic: the node order fixes the tree wherever several would be optimal.
// `lengths` must have weights.size() entries; at most 2^max_bits counts may be nonzero.
void compute_code_lengths(std::span<const std::uint32_t> weights, unsigned max_bits,
                          std::span<std::uint8_t> lengths);

// Canonical codes from code lengths: ordered by (length, symbol). `codes` must have
// lengths.size() entries; a symbol without a code gets 0.
void assign_canonical_codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes);

// Stores lengths as 4-bit nibbles, two to a byte (even symbol high), ceil(n/2) bytes
// at out[output_pos...]; advances output_pos.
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

    // The symbol at table index `window` (the next table_bits() stream bits, first bit most
    // significant) and its code length, in one lookup: symbol in bits 0-15, length in bits 16-23.
    std::uint32_t entry(std::uint32_t window) const { return table_[window]; }
    std::uint16_t symbol_at(std::uint32_t window) const {
        return static_cast<std::uint16_t>(table_[window] & 0xFFFF);
    }
    unsigned length_at(std::uint32_t window) const { return (table_[window] >> 16) & 0xFF; }
    std::size_t table_size() const { return table_.size(); }

private:
    unsigned table_bits_ = 0;
    std::vector<std::uint8_t> code_lengths_;
    std::vector<std::uint32_t> table_;
};

}  // namespace lumo::huffman
