// The LZ block decoder: the exact inverse of the block encoder, one table lookup per code.
#include <cstring>

#include "lumo/huffman/huffman.h"
#include "lumo/lz/lz.h"

namespace lumo::lz {
namespace {

// MSB-first bit reader over exactly one block. Refills 32 bits at a time whenever 32 or fewer
// are held, so at least 33 bits are available for each rank code or length value (at most 15
// bits) and for the up to 10 extra bits that follow a rank code. Bytes past the block read as
// zeros: a well-formed block fetches up to 7 of them and their values never decide a symbol.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size, std::size_t pos)
        : data_(data), size_(size), pos_(pos) {}

    void refill() {
        if (bits_ <= 32) {
            std::uint32_t word;
            if (pos_ + 4 <= size_) [[likely]] {
                word = load32_be(data_ + pos_);
            } else {
                word = 0;
                for (std::size_t i = 0; i < 4; ++i) {
                    word = (word << 8) | (pos_ + i < size_ ? data_[pos_ + i] : 0u);
                }
            }
            pos_ += 4;
            buf_ |= std::uint64_t{word} << (32 - bits_);
            bits_ += 32;
        }
    }
    // The next n bits (0..32), first bit most significant. Two shifts, so n = 0 gives 0.
    std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>((buf_ >> 1) >> (63 - n)); }
    void consume(unsigned n) {
        buf_ <<= n;
        bits_ -= n;
    }
    std::size_t position() const { return pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_;        // next byte to fetch; may pass size_
    std::uint64_t buf_ = 0;  // the top bits_ bits are unread stream bits, the rest zero
    unsigned bits_ = 0;
};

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

}  // namespace

std::optional<LzDecoder::BlockResult> LzDecoder::decode_block(std::span<const std::uint8_t> block,
                                                              std::uint8_t* window,
                                                              std::uint32_t start) {
    const std::uint8_t* in = block.data();
    const std::size_t size = block.size();
    std::size_t pos = 0;

    if (symbol_ranks.empty()) {
        if (size < SYMBOL_ORDER_BYTES) return std::nullopt;
        std::array<std::uint16_t, NUM_SYMBOLS> order;
        for (std::uint32_t i = 0; i < NUM_SYMBOLS; ++i) {
            order[i] = static_cast<std::uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
        }
        if (!is_symbol_permutation(order)) return std::nullopt;
        create_symbol_ranks(symbol_ranks, order);
        pos = SYMBOL_ORDER_BYTES;
    }
    if (size - pos < BLOCK_HEADER_BYTES) return std::nullopt;
    const std::uint32_t stored_end = load32_be(in + pos);
    const std::uint32_t item_count = load32_be(in + pos + 4);
    pos += BLOCK_HEADER_BYTES;

    const auto rank_code = huffman::HuffmanDecoder::build(NUM_SYMBOLS, block, pos);
    if (!rank_code) return std::nullopt;
    const auto length_code = huffman::HuffmanDecoder::build(NUM_LENGTH_VALUES, block, pos);
    if (!length_code) return std::nullopt;
    const unsigned rank_bits = rank_code->table_bits();
    const unsigned length_bits = length_code->table_bits();

    BitReader bits(in, size, pos);
    std::uint32_t p = start;
    for (std::uint32_t i = 0; i < item_count; ++i) {
        // Every item writes at least one byte; a damaged count cannot run past the data area.
        if (p >= DATA_END) [[unlikely]] return std::nullopt;
        const auto& pair = pair_predictor[predictor_context(window, p)];
        const unsigned k = bucket_context(window, p);
        SymbolRank& table = symbol_ranks[rank_context(after_literal, k)];

        bits.refill();
        const std::uint32_t entry = rank_code->entry(bits.peek(rank_bits));
        bits.consume(entry >> 16);
        const std::uint32_t code = entry & 0xFFFF;  // below NUM_SYMBOLS: the table holds no other
        const std::uint32_t pr = table.rank[pair[0]];
        const auto r = static_cast<std::uint16_t>(code < pr ? code : code >= PREDICTED_BYTE_CODE ? pr : code + 1);
        const std::uint16_t symbol = table.order[r];
        table.promote(symbol, r);

        if (symbol < FIRST_MATCH_SYMBOL) {
            window[p] = static_cast<std::uint8_t>(symbol);
            update_literal(window, p, k);
            p += 1;
        } else if (symbol == PAIR_SYMBOL) {
            if (p + 1 >= DATA_END) [[unlikely]] return std::nullopt;
            window[p] = pair[0];
            window[p + 1] = pair[1];
            update_pair(p, k);
            p += 2;
        } else {
            const unsigned slot = (symbol - FIRST_MATCH_SYMBOL) / LENGTH_CODES;
            std::uint32_t m = (symbol - FIRST_MATCH_SYMBOL) % LENGTH_CODES;
            const SlotBase sb = OFFSET_SLOT_BASES[slot];
            const std::uint32_t dist = sb.base + bits.peek(sb.extra_bits);
            bits.consume(sb.extra_bits);
            const Bucket& b = buckets[k];
            const std::uint16_t source = b.slot_of(dist);
            const std::uint32_t s = b.pos_at(source);
            // Every bucket position is one that an earlier item started at, so it lies before
            // this item as long as blocks start where the previous one ended; the copy below
            // relies on it, so a caller that starts a block anywhere else cannot break it.
            if (s >= p) [[unlikely]] return std::nullopt;
            if (m == LENGTH_ESCAPE) {
                bits.refill();
                const std::uint32_t e = length_code->entry(bits.peek(length_bits));
                bits.consume(e >> 16);
                m = e & 0xFFFF;
            }
            const std::uint32_t len = length_from_value(m, b.len_hint_at(source), b.len_floor_at(source));
            // A damaged length value can make len far larger than any match.
            if (len > DATA_END - p) [[unlikely]] return std::nullopt;
            copy_match(window, p, s, len);
            update_match(window, p, k, source, len);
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
