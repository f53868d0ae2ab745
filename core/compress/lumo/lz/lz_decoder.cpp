// The LZ block decoder.
#include "lumo/lz/lz_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "lumo/common/byte_order.h"
#include "lumo/huffman/bit_stream.h"
#include "lumo/huffman/huffman.h"

namespace lumo::lz {
namespace {

// Copies len bytes from window position s to p (s < p) so that an overlapping source repeats
// its pattern, as a byte-by-byte copy would. Works in groups of 4, 8 or 16 bytes and may write
// up to 15 bytes past p + len; the window slack takes them, and later items overwrite them.
inline void copy_match(std::uint8_t* window, std::uint32_t p, std::uint32_t s, std::uint32_t len) {
    std::uint8_t* d = window + p;
    const std::uint8_t* src = window + s;
    std::uint8_t* const e = d + len;
    if (p - s >= 16) {
        do {
            std::memcpy(d, src, 16);
            d += 16;
            src += 16;
        } while (d < e);
        return;
    }
    if (p - s >= 8) {
        do {
            std::memcpy(d, src, 8);
            d += 8;
            src += 8;
        } while (d < e);
        return;
    }
    // Close sources: copy the pattern onto itself, which doubles its distance (1 -> 2 -> 4,
    // 2 -> 4, 3 -> 6) until whole 4-byte groups can be taken from the source start.
    while (d - src < 4) {
        std::uint32_t v;
        std::memcpy(&v, src, 4);
        std::memcpy(d, &v, 4);
        d += d - src;
    }
    while (d < e) {
        std::memcpy(d, src, 4);
        d += 4;
        src += 4;
    }
}


enum class YoungStop { done, grow, fail };

// Where the young loop stopped. Passed and returned by value, so that the full loop's reader and
// position never have their addresses taken (they stay in registers there).
struct YoungRun {
    huffman::BitReader bits;
    std::uint32_t p;
    std::uint32_t i;
    YoungStop stop;
};

// The item loop of decode_block on young buckets (young_buckets.h), the same steps on another
// layout: from item i on, until the block's item_count, a failure, or an item whose bucket has
// no room left (stopped before anything of it is read). Kept out of line, apart from the full
// loop, so that a long stream's loop is compiled as if this one did not exist.
[[gnu::noinline]] YoungRun decode_young_items(LzDecoder& d, const huffman::HuffmanDecoder& rank_codes,
                                              const huffman::HuffmanDecoder& length_codes,
                                              huffman::BitReader bits, std::uint8_t* window,
                                              std::uint32_t p, std::uint32_t item_count) {
    std::uint32_t i = 0;
    const auto stop = [&](YoungStop why) { return YoungRun{bits, p, i, why}; };
    for (; i < item_count; ++i) {
        const YoungStop step = [&]() -> YoungStop {
            // Every item writes at least one byte; a damaged count cannot run past the data area.
            if (p >= DATA_END) [[unlikely]] return YoungStop::fail;
            const auto& pair = d.pair_predictor[predictor_context(window, p)];
            const unsigned bucket = bucket_context(window, p);
            YoungBucket b = d.young_bucket(bucket);
            if (!b.has_room()) return YoungStop::grow;
            SymbolRank& table = d.symbol_ranks[rank_context(d.after_literal, bucket)];

            bits.refill();
            const std::uint32_t code = rank_codes.decode(bits);  // below NUM_SYMBOLS
            // The rank is code below the predicted byte's rank pr, code + 1 above it, and pr for
            // PREDICTED_BYTE_CODE, whose symbol is the predicted byte itself. Both candidates are
            // loaded while rank[x0] is still on its way, so order[rank] is not one more load in
            // the chain from one item's bytes to the next item's contexts.
            const std::uint8_t x0 = pair[0];
            const std::uint16_t at_code = table.order[code];
            const std::uint16_t after_code = table.order[code < PREDICTED_BYTE_CODE ? code + 1 : code];
            const std::uint32_t pr = table.rank[x0];
            const bool below = code < pr;
            const bool predicted = code >= PREDICTED_BYTE_CODE;
            const std::uint16_t symbol = below ? at_code : predicted ? x0 : after_code;
            const std::uint16_t r = rank_of_code(code, pr);
            table.promote(symbol, r);

            if (symbol < FIRST_MATCH_SYMBOL) {
                window[p] = static_cast<std::uint8_t>(symbol);
                d.update_literal_in(b, window, p);
                p += 1;
            } else if (symbol == PAIR_SYMBOL) {
                if (p + 1 >= DATA_END) [[unlikely]] return YoungStop::fail;
                window[p] = pair[0];
                window[p + 1] = pair[1];
                d.update_pair_in(b, p);
                p += 2;
            } else {
                std::uint32_t m = match_length_code(symbol);
                const SlotBase sb = OFFSET_SLOT_BASES[match_slot(symbol)];
                const std::uint32_t dist = sb.base + bits.peek(sb.extra_bits);
                bits.consume(sb.extra_bits);
                const std::uint16_t source = b.slot_of(dist);
                const std::uint32_t s = b.pos_at(source);
                // Every bucket position is one that an earlier item started at, so it lies before
                // this item as long as blocks start where the previous one ended; the copy below
                // relies on it, so a caller that starts a block anywhere else cannot break it.
                if (s >= p) [[unlikely]] return YoungStop::fail;
                if (m == LENGTH_ESCAPE) {
                    bits.refill();
                    m = length_codes.decode(bits);
                }
                const std::uint32_t len = length_from_value(m, b.len_hint_at(source), b.len_floor_at(source));
                // A damaged length value can make len far larger than any match.
                if (len > DATA_END - p) [[unlikely]] return YoungStop::fail;
                copy_match(window, p, s, len);
                d.update_match_in(b, window, p, source, len);
                p += len;
            }
            return YoungStop::done;
        }();
        if (step != YoungStop::done) return stop(step);
    }
    return stop(YoungStop::done);
}

}  // namespace

std::optional<LzDecoder::BlockResult> LzDecoder::decode_block(std::span<const std::uint8_t> block,
                                                              std::uint8_t* window,
                                                              std::uint32_t start) {
    const std::uint8_t* in = block.data();
    const std::size_t size = block.size();
    std::size_t pos = 0;

    // Initial symbol order (first block only), end position, item count, the two code-length
    // tables, then the bit stream.
    if (!symbol_ranks.created()) {
        if (size < SYMBOL_ORDER_BYTES) return std::nullopt;
        std::array<std::uint16_t, NUM_SYMBOLS> order;
        for (std::uint32_t i = 0; i < NUM_SYMBOLS; ++i) {
            order[i] = static_cast<std::uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
        }
        if (!is_symbol_permutation(order)) return std::nullopt;
        symbol_ranks.create(order);
        pos = SYMBOL_ORDER_BYTES;
    }
    if (size - pos < BLOCK_HEADER_BYTES) return std::nullopt;
    const std::uint32_t stored_end = load32_be(in + pos);
    const std::uint32_t item_count = load32_be(in + pos + 4);
    pos += BLOCK_HEADER_BYTES;

    const auto rank_codes = huffman::HuffmanDecoder::build(NUM_SYMBOLS, block, pos);
    if (!rank_codes) return std::nullopt;
    const auto length_codes = huffman::HuffmanDecoder::build(NUM_LENGTH_VALUES, block, pos);
    if (!length_codes) return std::nullopt;

    huffman::BitReader bits(in, size, pos);
    std::uint32_t p = start;
    std::uint32_t first = 0;  // the first item for the full loop
    if (is_young()) {
        // A block that would take the stream past its young budget grows it first, so a long
        // input never runs the young loop (young_buckets.h).
        if (item_count > YOUNG_ITEMS - young.coded) {
            grow();
        } else {
            const YoungRun run =
                decode_young_items(*this, *rank_codes, *length_codes, bits, window, p, item_count);
            if (run.stop == YoungStop::fail) return std::nullopt;
            young.coded += run.i;
            if (run.stop == YoungStop::grow) grow();
            bits = run.bits;
            p = run.p;
            first = run.i;
        }
    }
    // The items on the full layout. decode_young_items takes the same steps for a young
    // stream: a change here is made there too (tests/lz/young_test.cpp holds the two to each
    // other).
    for (std::uint32_t i = first; i < item_count; ++i) {
        // Every item writes at least one byte; a damaged count cannot run past the data area.
        if (p >= DATA_END) [[unlikely]] return std::nullopt;
        const auto& pair = pair_predictor[predictor_context(window, p)];
        const unsigned bucket = bucket_context(window, p);
        SymbolRank& table = symbol_ranks[rank_context(after_literal, bucket)];

        bits.refill();
        const std::uint32_t code = rank_codes->decode(bits);  // below NUM_SYMBOLS
        // The rank is code below the predicted byte's rank pr, code + 1 above it, and pr for
        // PREDICTED_BYTE_CODE, whose symbol is the predicted byte itself. Both candidates are
        // loaded while rank[x0] is still on its way, so order[rank] is not one more load in
        // the chain from one item's bytes to the next item's contexts.
        const std::uint8_t x0 = pair[0];
        const std::uint16_t at_code = table.order[code];
        const std::uint16_t after_code = table.order[code < PREDICTED_BYTE_CODE ? code + 1 : code];
        const std::uint32_t pr = table.rank[x0];
        const bool below = code < pr;
        const bool predicted = code >= PREDICTED_BYTE_CODE;
        const std::uint16_t symbol = below ? at_code : predicted ? x0 : after_code;
        const std::uint16_t r = rank_of_code(code, pr);
        table.promote(symbol, r);

        if (symbol < FIRST_MATCH_SYMBOL) {
            window[p] = static_cast<std::uint8_t>(symbol);
            update_literal(window, p, bucket);
            p += 1;
        } else if (symbol == PAIR_SYMBOL) {
            if (p + 1 >= DATA_END) [[unlikely]] return std::nullopt;
            window[p] = pair[0];
            window[p + 1] = pair[1];
            update_pair(p, bucket);
            p += 2;
        } else {
            std::uint32_t m = match_length_code(symbol);
            const SlotBase sb = OFFSET_SLOT_BASES[match_slot(symbol)];
            const std::uint32_t dist = sb.base + bits.peek(sb.extra_bits);
            bits.consume(sb.extra_bits);
            const Bucket& b = buckets[bucket];
            const std::uint16_t source = b.slot_of(dist);
            const std::uint32_t s = b.pos_at(source);
            // Every bucket position is one that an earlier item started at, so it lies before
            // this item as long as blocks start where the previous one ended; the copy below
            // relies on it, so a caller that starts a block anywhere else cannot break it.
            if (s >= p) [[unlikely]] return std::nullopt;
            if (m == LENGTH_ESCAPE) {
                bits.refill();
                m = length_codes->decode(bits);
            }
            const std::uint32_t len = length_from_value(m, b.len_hint_at(source), b.len_floor_at(source));
            // A damaged length value can make len far larger than any match.
            if (len > DATA_END - p) [[unlikely]] return std::nullopt;
            copy_match(window, p, s, len);
            update_match(window, p, bucket, source, len);
            p += len;
        }
    }

    // Items that run past the block's own end position are damage. Rejecting them also bounds
    // the work per block by the bytes it delivers: otherwise a few hundred bytes of codes of
    // length 0 could decode a whole window, claim an end at their start, and repeat.
    if (stored_end < p) return std::nullopt;
    return BlockResult{p, static_cast<std::uint32_t>(std::min(bits.position(), size))};
}

}  // namespace lumo::lz
