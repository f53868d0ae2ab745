// The LZ block format's constants and mappings, each defined once, for the block encoder, the
// block decoder and the stream container. docs/format.md describes the window buffer, the
// block layout and the item coding that these names belong to.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "lumo/common/byte_order.h"

namespace lumo::lz {

// ---- Window buffer (docs/format.md, "Window buffer") ----------------------------------------
// Positions in the buffer are what the buckets remember, so every data position stays below
// 2^25. Bytes between the end of data and the slack keep whatever earlier windows left there;
// the match finder compares across them before it drops a match that reaches the end, so the
// encoder's output depends on that discipline.
inline constexpr std::uint32_t WINDOW_SIZE = 1u << 24;
inline constexpr std::uint32_t HISTORY_SIZE = WINDOW_SIZE - 1;
inline constexpr std::uint32_t WINDOW_START = HISTORY_SIZE;
inline constexpr std::uint32_t DATA_END = WINDOW_START + WINDOW_SIZE;  // 2^25 - 1
// Covers the match finder's reads up to MAX_MATCH bytes past a position and the decoder's
// match copies, which may write a few bytes past a match.
inline constexpr std::uint32_t WINDOW_SLACK = 496;
inline constexpr std::uint32_t WINDOW_BUFFER_SIZE = DATA_END + WINDOW_SLACK;
// At a slide every remembered position moves down by this much.
inline constexpr std::uint32_t SLIDE_SHIFT = WINDOW_SIZE;
// One block of data, encoded or read; far larger than the largest block the encoder writes.
inline constexpr std::uint32_t BLOCK_BUFFER_SIZE = 3 * HISTORY_SIZE;  // 50,331,645

// ---- Items and symbols (docs/format.md, "Symbols and rank codes") ---------------------------
inline constexpr std::uint32_t MIN_MATCH = 4;
inline constexpr std::uint32_t MAX_MATCH = 248;
inline constexpr unsigned NUM_OFFSET_SLOTS = 21;
inline constexpr std::uint32_t LENGTH_CODES = 6;  // length codes 0..4 carry the value, 5 escapes
inline constexpr std::uint32_t LENGTH_ESCAPE = LENGTH_CODES - 1;
inline constexpr std::uint32_t NUM_LENGTH_VALUES = 248;  // the table's alphabet; only 5..244 occur
inline constexpr std::uint32_t MAX_BLOCK_ITEMS = 524288;

// Symbols: the 256 literals, one match symbol per (offset slot, length code), the pair.
inline constexpr std::uint16_t NUM_LITERALS = 256;
inline constexpr std::uint16_t FIRST_MATCH_SYMBOL = NUM_LITERALS;
inline constexpr std::uint16_t NUM_MATCH_SYMBOLS = NUM_OFFSET_SLOTS * LENGTH_CODES;
inline constexpr std::uint16_t PAIR_SYMBOL = FIRST_MATCH_SYMBOL + NUM_MATCH_SYMBOLS;
inline constexpr std::uint32_t NUM_SYMBOLS = PAIR_SYMBOL + 1u;
static_assert(PAIR_SYMBOL == 382 && NUM_SYMBOLS == 383);
// Rank codes share the symbols' range; the last one always stands for the predicted byte.
inline constexpr std::uint16_t PREDICTED_BYTE_CODE = NUM_SYMBOLS - 1;

// The block's fixed fields.
inline constexpr std::uint32_t SYMBOL_ORDER_BYTES = 2 * NUM_SYMBOLS;  // first block only
inline constexpr std::uint32_t BLOCK_HEADER_BYTES = 8;                // end position, item count
inline constexpr std::uint32_t RANK_TABLE_BYTES = (NUM_SYMBOLS + 1) / 2;
inline constexpr std::uint32_t LENGTH_TABLE_BYTES = (NUM_LENGTH_VALUES + 1) / 2;

// ---- Buckets -------------------------------------------------------------------------------
inline constexpr std::uint32_t NUM_BUCKETS = 256;
inline constexpr std::uint16_t RING_SIZE = 3070;
inline constexpr std::uint16_t NO_SLOT = 0xFFFF;
inline constexpr std::uint32_t POS_BITS = 25;
inline constexpr std::uint32_t POS_MASK = (1u << POS_BITS) - 1;
inline constexpr std::uint32_t MAX_LEN_HINT = 127;  // longer matches leave a hint of 0

// ---- Offset slots (docs/format.md, "Offset slots") ------------------------------------------
// Slot s has floor(s / 2) extra bits; slot 0 has base 0 and each further base adds
// 2^(extra bits of the slot before). The decoder looks slots up in OFFSET_SLOT_BASES, the
// encoder reduced offsets in OFFSET_CODES, both built from this one rule.

struct SlotBase {
    std::uint16_t base;
    std::uint8_t extra_bits;
};

inline constexpr std::array<SlotBase, NUM_OFFSET_SLOTS> OFFSET_SLOT_BASES = [] {
    std::array<SlotBase, NUM_OFFSET_SLOTS> t{};
    std::uint32_t base = 0;
    for (unsigned s = 0; s < NUM_OFFSET_SLOTS; ++s) {
        t[s] = {static_cast<std::uint16_t>(base), static_cast<std::uint8_t>(s / 2)};
        base += 1u << (s / 2);
    }
    return t;
}();
static_assert(OFFSET_SLOT_BASES[20].base + (1u << 10) == RING_SIZE,
              "the last slot ends exactly at the oldest ring entry");

struct OffsetCode {
    std::uint8_t slot;
    std::uint8_t extra_bits;
    std::uint16_t extra_value;
};

// The encoder's view: slot, extra bits and extra value per reduced offset.
inline constexpr std::array<OffsetCode, RING_SIZE> OFFSET_CODES = [] {
    std::array<OffsetCode, RING_SIZE> t{};
    for (unsigned s = 0; s < NUM_OFFSET_SLOTS; ++s) {
        const SlotBase b = OFFSET_SLOT_BASES[s];
        for (std::uint32_t v = 0; v < (1u << b.extra_bits); ++v) {
            t[b.base + v] = {static_cast<std::uint8_t>(s), b.extra_bits,
                             static_cast<std::uint16_t>(v)};
        }
    }
    return t;
}();

// ---- Match symbols and length values (docs/format.md, "Matches") ---------------------------
// The symbol of a match from offset slot `slot` with length code `length_code`, and back.
constexpr std::uint16_t match_symbol(unsigned slot, std::uint32_t length_code) {
    return static_cast<std::uint16_t>(FIRST_MATCH_SYMBOL + LENGTH_CODES * slot + length_code);
}
constexpr unsigned match_slot(std::uint16_t symbol) {
    return (symbol - FIRST_MATCH_SYMBOL) / LENGTH_CODES;
}
constexpr std::uint32_t match_length_code(std::uint16_t symbol) {
    return (symbol - FIRST_MATCH_SYMBOL) % LENGTH_CODES;
}
// The length code of a length value: the value itself when below LENGTH_ESCAPE, else the
// escape, after which the value follows with the block's length-value code.
constexpr std::uint32_t length_code_of(std::uint32_t value) { return std::min(value, LENGTH_ESCAPE); }

// A match length L is coded against the source entry's hint H and floor F (both at least 4):
// 0 when L == H, L - F when L > H, L + 1 - F when L < H. Repeating the entry's own length is
// the cheapest case, and lengths below F never occur, so they take no code space.
constexpr std::uint32_t length_value(std::uint32_t len, std::uint32_t hint, std::uint32_t floor) {
    if (len == hint) return 0;
    return len > hint ? len - floor : len + 1 - floor;
}

constexpr std::uint32_t length_from_value(std::uint32_t m, std::uint32_t hint,
                                          std::uint32_t floor) {
    if (floor + m > hint) return floor + m;
    return m == 0 ? hint : floor + m - 1;
}

// ---- Rank codes (docs/format.md, "Symbols and rank codes") ----------------------------------
// The rank code of the symbol at rank r of its table, when the predicted byte is at rank pr:
// the predicted byte gets the last code whatever its rank, and the ranks above it move down one.
constexpr std::uint16_t rank_code(std::uint32_t r, std::uint32_t pr) {
    return static_cast<std::uint16_t>(r < pr ? r : r == pr ? PREDICTED_BYTE_CODE : r - 1);
}
// The inverse; a code c below NUM_SYMBOLS gives a rank below NUM_SYMBOLS.
constexpr std::uint16_t rank_of_code(std::uint32_t c, std::uint32_t pr) {
    return static_cast<std::uint16_t>(c < pr ? c : c >= PREDICTED_BYTE_CODE ? pr : c + 1);
}

// ---- Contexts ------------------------------------------------------------------------------
// 1 for an ASCII digit or letter, else 0.
inline constexpr std::array<std::uint8_t, 256> ALNUM = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        t[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    return t;
}();

// The bucket of position p: whether byte p-2 is alphanumeric, and byte p-1 folded to 7 bits.
inline unsigned bucket_context(const std::uint8_t* window, std::uint32_t p) {
    return 128u * ALNUM[window[p - 2]] + (window[p - 1] & 127u);
}

// The pair-predictor entry of position p (15 bits: bytes p-3, p-2, p-1).
inline unsigned predictor_context(const std::uint8_t* window, std::uint32_t p) {
    return 16384u * ALNUM[window[p - 3]] + 128u * (window[p - 2] & 127u) + (window[p - 1] & 127u);
}

// The symbol-rank table of an item: the last-item flag and the bucket context.
inline unsigned rank_context(bool after_literal, unsigned bucket) {
    return (after_literal ? 256u : 0u) + bucket;
}

}  // namespace lumo::lz
