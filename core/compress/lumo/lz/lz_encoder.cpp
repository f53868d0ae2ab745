// The LZ block encoder: parse a window range into items, rank them, Huffman-code them.
//
// Block layout (all fields big-endian unless noted):
//   first block of a stream only: the initial symbol order, 383 x u16 little-endian
//   u32 end position, u32 item count
//   rank-code length table (192 bytes), length-value length table (124 bytes), 4-bit lengths
//   bit stream, MSB first, zero-padded to a byte boundary; a whole zero byte when it already
//   ends on one, so it is always floor(T / 8) + 1 bytes for T bits.
// Items: a literal or a predicted pair is one rank code; a match is a rank code, then the extra
// bits of its offset slot, then (length code 5 only) a coded length value.
#include <algorithm>
#include <numeric>

#include "lumo/huffman/huffman.h"
#include "lumo/lz/lz.h"

namespace lumo::lz {
namespace {

// One parsed item, kept until the block's codes are known.
struct PendingItem {
    std::uint8_t is_literal;    // 1: literal or predicted pair; 0: match
    std::uint8_t predicted;     // the predictor's first byte at the item, before its updates
    std::uint8_t extra_bits;    // match: extra bits of the offset slot
    std::uint8_t length_value;  // match: B
    std::uint16_t symbol;       // the symbol; the ranking pass replaces it by the rank code
    std::uint16_t context;      // rank context
    std::uint16_t extra_value;  // match: the reduced offset minus its slot's base
};

// True when the n bytes (n >= 4) at a and b are equal. The far end is compared first, where a
// candidate that is not long enough most likely differs.
inline bool bytes_equal(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
    if (load32(a + n - 4) != load32(b + n - 4)) return false;
    for (std::uint32_t i = 0; i + 4 < n; i += 4) {
        if (load32(a + i) != load32(b + i)) return false;
    }
    return true;
}

// MSB-first bit writer over a buffer known to be large enough. Holds fewer than 32 bits
// between flushes (at most 56 right after a match's rank code and extra bits).
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}

    void put(std::uint32_t value, unsigned n) {
        acc_ = (acc_ << n) | value;
        bits_ += n;
    }
    // Emits the oldest 32 bits as one big-endian word while 32 or more are held.
    void flush() {
        if (bits_ >= 32) {
            bits_ -= 32;
            store32_be(out_, static_cast<std::uint32_t>(acc_ >> bits_));
            out_ += 4;
        }
    }
    // Pads with 1 to 8 zero bits to a byte boundary and writes what is held; returns the end.
    std::uint8_t* finish() {
        const unsigned pad = 8 - bits_ % 8;
        acc_ <<= pad;
        bits_ += pad;
        while (bits_ > 0) {
            bits_ -= 8;
            *out_++ = static_cast<std::uint8_t>(acc_ >> bits_);
        }
        return out_;
    }

private:
    std::uint8_t* out_;
    std::uint64_t acc_ = 0;  // the low bits_ bits are pending, oldest highest
    unsigned bits_ = 0;
};

}  // namespace

LzEncoder::BlockResult LzEncoder::encode_block(const LzConfig& config, const std::uint8_t* window,
                                               std::uint32_t end, std::uint8_t* block,
                                               std::uint32_t start) {
    // Allocated at full capacity once per call, so recording an item never reallocates.
    const auto items = std::make_unique_for_overwrite<PendingItem[]>(MAX_BLOCK_ITEMS);
    std::uint32_t count = 0;
    std::uint32_t p = start;

    // The look-ahead: does position q have an earlier occurrence of its next t bytes in its
    // own bucket's chain (at most `limit` candidates)? It decides only; no state changes.
    // Its compares may run past `end`; such a candidate only makes the encoder prefer a literal.
    const auto better_at = [&](std::uint32_t q, std::uint32_t t, std::uint64_t limit) {
        const unsigned k = bucket_context(window, q);
        bool found = false;
        chains[k].for_each_candidate(hash4(load32(window + q)), buckets[k], limit,
                                     [&](std::uint16_t, std::uint32_t c) {
                                         found = bytes_equal(window + c, window + q, t);
                                         return !found;
                                     });
        return found;
    };

    // ---- Parse: one item per pass, with the model updates both sides make. ----
    while (p < end && count < MAX_BLOCK_ITEMS) {
        const auto& pair = pair_predictor[predictor_context(window, p)];
        const std::uint8_t x0 = pair[0];
        const std::uint8_t x1 = pair[1];
        const unsigned k = bucket_context(window, p);
        PendingItem& item = items[count++];
        item.predicted = x0;
        item.context = static_cast<std::uint16_t>(rank_context(after_literal, k));

        bool pairs_allowed = true;
        std::optional<Match> m = find_match(chains[k], buckets[k], window, end, p, config.match_depth);
        if (m && m->len <= 123) {
            // Give way to a longer match one or two bytes on. Far offsets (8 or more extra
            // bits) cost more, so a match there yields to one byte more; a near one to two.
            const std::uint32_t t =
                m->len + 1 + (OFFSET_CODES[m->dist].extra_bits < 8 ? 1u : 0u);
            const bool pair_hit = window[p] == x0 && window[p + 1] == x1;
            if (better_at(p + 1, t, config.lazy_depth_1)) {
                m.reset();
                pairs_allowed = false;
            } else if (better_at(p + 2, pair_hit ? t - 1 : t, config.lazy_depth_2)) {
                m.reset();
            }
        }

        const std::uint32_t hash = hash4(load32(window + p));
        if (m) {
            const OffsetCode oc = OFFSET_CODES[m->dist];
            const std::uint32_t b = length_value(m->len, m->len_hint, m->len_floor);
            item.is_literal = 0;
            item.extra_bits = oc.extra_bits;
            item.extra_value = oc.extra_value;
            item.length_value = static_cast<std::uint8_t>(b);
            item.symbol = static_cast<std::uint16_t>(FIRST_MATCH_SYMBOL + LENGTH_CODES * oc.slot +
                                                     std::min(b, LENGTH_ESCAPE));
            const std::uint16_t source = buckets[k].slot_of(m->dist);
            chains[k].insert(hash, update_match(window, p, k, source, m->len));
            p += m->len;
            continue;
        }

        item.is_literal = 1;
        if (pairs_allowed && p + 1 < end && window[p] == x0 && window[p + 1] == x1) {
            item.symbol = PAIR_SYMBOL;
            chains[k].insert(hash, update_pair(p, k));
            p += 2;
        } else {
            item.symbol = window[p];
            chains[k].insert(hash, update_literal(window, p, k));
            p += 1;
        }
    }

    // ---- Write. ----
    std::uint8_t* out = block;
    if (symbol_ranks.empty()) {
        // The first block stores the start order of every rank table: symbols by decreasing
        // count in this block, ties in increasing symbol number.
        std::array<std::uint32_t, NUM_SYMBOLS> counts{};
        for (std::uint32_t i = 0; i < count; ++i) ++counts[items[i].symbol];
        std::array<std::uint16_t, NUM_SYMBOLS> order;
        std::iota(order.begin(), order.end(), std::uint16_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint16_t a, std::uint16_t b) { return counts[a] > counts[b]; });
        for (std::uint16_t s : order) {
            *out++ = static_cast<std::uint8_t>(s);
            *out++ = static_cast<std::uint8_t>(s >> 8);
        }
        create_symbol_ranks(symbol_ranks, order);
    }
    store32_be(out, p);
    store32_be(out + 4, count);
    out += BLOCK_HEADER_BYTES;

    // Ranking pass, in item order, promoting as the decoder will.
    std::array<std::uint32_t, NUM_SYMBOLS> rank_counts{};
    std::array<std::uint32_t, NUM_LENGTH_VALUES> length_counts{};
    for (std::uint32_t i = 0; i < count; ++i) {
        PendingItem& item = items[i];
        SymbolRank& table = symbol_ranks[item.context];
        const std::uint16_t r = table.rank[item.symbol];
        const std::uint16_t pr = table.rank[item.predicted];
        table.promote(item.symbol, r);
        const std::uint16_t code =
            r < pr ? r : (r == pr ? PREDICTED_BYTE_CODE : static_cast<std::uint16_t>(r - 1));
        item.symbol = code;
        ++rank_counts[code];
        if (!item.is_literal && item.length_value >= LENGTH_ESCAPE) ++length_counts[item.length_value];
    }

    std::size_t pos = static_cast<std::size_t>(out - block);
    const std::span<std::uint8_t> buffer(block, BLOCK_BUFFER_SIZE);
    const auto rank_code = huffman::HuffmanEncoder::build(rank_counts, huffman::MAX_CODE_BITS, buffer, pos);
    const auto length_code =
        huffman::HuffmanEncoder::build(length_counts, huffman::MAX_CODE_BITS, buffer, pos);

    BitWriter bits(block + pos);
    for (std::uint32_t i = 0; i < count; ++i) {
        const PendingItem& item = items[i];
        bits.put(rank_code.codes[item.symbol], rank_code.code_lengths[item.symbol]);
        if (!item.is_literal) {
            bits.put(item.extra_value, item.extra_bits);
            bits.flush();
            if (item.length_value >= LENGTH_ESCAPE) {
                bits.put(length_code.codes[item.length_value],
                         length_code.code_lengths[item.length_value]);
            }
        }
        bits.flush();
    }
    const std::uint8_t* block_end = bits.finish();
    return {p, static_cast<std::uint32_t>(block_end - block)};
}

}  // namespace lumo::lz
