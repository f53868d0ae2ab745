// Hand-made streams: a builder of blocks whose items, order and code tables say exactly what a
// damage test or a fuzz seed needs, and the stream frame around them. No test framework here,
// so the seed generator can build with it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "lumo/lumo/stream_format.h"
#include "lumo/lz/lz_decoder.h"

namespace tavrix_test::damage {

using Bytes = std::vector<std::uint8_t>;
namespace lz = lumo::lz;
inline Bytes stream_header() { return {lumo::STREAM_HEADER.begin(), lumo::STREAM_HEADER.end()}; }

inline void append_le32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void append_be32(Bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A stream of one header, the given blocks each behind its length, and the terminator.
inline Bytes frame(const std::vector<Bytes>& blocks) {
    Bytes out = stream_header();
    for (const Bytes& b : blocks) {
        append_le32(out, static_cast<std::uint32_t>(b.size()));
        out.insert(out.end(), b.begin(), b.end());
    }
    append_le32(out, 0);
    return out;
}

// MSB-first bit writer with the block's padding rule: zero bits to the next byte boundary,
// a whole zero byte when the bits already end on one. Written bit by bit and independently of
// the codec's word-wise writer on purpose: the hand-made blocks check the decoder's reader
// against it.
class TestBitWriter {
public:
    void put(std::uint32_t value, unsigned n) {
        for (unsigned i = n; i-- > 0;) {
            if (bits_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1u) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (0x80u >> (bits_ % 8)));
            ++bits_;
        }
    }
    Bytes finish() const {
        Bytes out = bytes_;
        if (bits_ % 8 == 0) out.push_back(0);
        return out;
    }

private:
    Bytes bytes_;
    std::size_t bits_ = 0;
};

// Writes hand-made blocks for a fresh decoder, item by item.
//
// Rank codes are not symbols: each depends on the rank tables, the predictor and the buckets
// that the items before it built. The builder therefore keeps a mirror of the decoder's model
// (the codec's own model type and update rules) and window, and turns every requested symbol
// into the rank code that the decoder will read back as that symbol, with the format's own
// symbol and rank-code mappings (lz_format.h). Its Huffman codes are flat, so
// that a test can read the bits off: every rank code has a code equal to its value, 9 bits
// wide unless set_code_widths says otherwise, and every length value one of 8 bits (both sets
// are incomplete, which the format allows).
class BlockBuilder {
public:
    static constexpr unsigned RANK_CODE_BITS = 9;
    static constexpr unsigned LENGTH_VALUE_BITS = 8;

    explicit BlockBuilder(std::uint32_t start = lz::WINDOW_START)
        : model_(lz::LzDecoder::create()),
          window_(static_cast<std::uint8_t*>(std::calloc(lz::WINDOW_BUFFER_SIZE, 1)), &std::free),
          pos_(start) {
        if (!window_) std::abort();
        std::iota(order_.begin(), order_.end(), std::uint16_t{0});
        rank_lengths_.fill(RANK_CODE_BITS);
        length_lengths_.fill(LENGTH_VALUE_BITS);
    }

    // The position at which the next item is coded.
    std::uint32_t position() const { return pos_; }
    // The mirror's window bytes from `from` up to the position: what the decoder writes.
    Bytes mirror_bytes(std::uint32_t from) const { return {window_.get() + from, window_.get() + pos_}; }

    // What the next block stores instead of the defaults: the first block's symbol order
    // (any 383 values), and raw code-length tables (any nibbles). Only the first block of a
    // stream carries an order; the tables apply to the next block only.
    void set_symbol_order(const std::array<std::uint16_t, lz::NUM_SYMBOLS>& order) { order_ = order; }
    // Flat codes of other widths for this and every later block: rank codes of 9..15 bits,
    // length values of 8..15.
    void set_code_widths(unsigned rank_bits, unsigned length_bits) {
        rank_bits_ = rank_bits;
        length_bits_ = length_bits;
        rank_lengths_.fill(static_cast<std::uint8_t>(rank_bits));
        length_lengths_.fill(static_cast<std::uint8_t>(length_bits));
    }
    void set_code_lengths(const std::array<std::uint8_t, lz::NUM_SYMBOLS>& rank,
                          const std::array<std::uint8_t, lz::NUM_LENGTH_VALUES>& length) {
        rank_lengths_ = rank;
        length_lengths_ = length;
        custom_tables_ = true;
    }

    void literal(std::uint8_t byte) {
        const Item it = begin_item(byte);
        window_.get()[pos_] = byte;
        model_->update_literal(window_.get(), pos_, it.bucket);
        pos_ += 1;
    }

    void pair() {
        const Item it = begin_item(lz::PAIR_SYMBOL);
        window_.get()[pos_] = it.x0;
        window_.get()[pos_ + 1] = it.x1;
        model_->update_pair(pos_, it.bucket);
        pos_ += 2;
    }

    // A match from reduced offset `dist` (0..3069) with length value `value` (0..247; 5 and
    // above go through the length code). Returns the length that the decoder will derive.
    std::uint32_t match(std::uint32_t dist, std::uint32_t value) {
        const lz::OffsetCode oc = lz::OFFSET_CODES[dist];
        const std::uint32_t code = lz::length_code_of(value);
        const lz::Bucket& b = model_->buckets[bucket_here()];
        const std::uint16_t source = b.slot_of(dist);
        const std::uint32_t s = b.pos_at(source);
        const std::uint32_t len = lz::length_from_value(value, b.len_hint_at(source), b.len_floor_at(source));
        const Item it = begin_item(lz::match_symbol(oc.slot, code));
        bits_.put(oc.extra_value, oc.extra_bits);
        if (code == lz::LENGTH_ESCAPE) bits_.put(value, length_bits_);
        // The mirror follows only matches that the decoder accepts; a test that codes a bad
        // one codes nothing after it.
        if (s < pos_ && len <= lz::DATA_END - pos_) {
            for (std::uint32_t i = 0; i < len; ++i) window_.get()[pos_ + i] = window_.get()[s + i];
            model_->update_match(window_.get(), pos_, it.bucket, source, len);
            pos_ += len;
        }
        return len;
    }

    // Moves the mirror to another start, for a test that hands the block decoder a start of
    // its own choosing.
    void restart_at(std::uint32_t pos) { pos_ = pos; }

    // Bits of the test's choosing, after the items coded so far.
    void raw_bits(std::uint32_t value, unsigned n) { bits_.put(value, n); }

    // The block's bytes. Its stored end is the position reached unless given, its item count
    // the items coded unless given. The mirror continues at the position reached, where the
    // decoder continues after a block that it accepts.
    Bytes end_block(std::optional<std::uint32_t> stored_end = std::nullopt,
                    std::optional<std::uint32_t> item_count = std::nullopt) {
        Bytes out;
        if (first_block_) {
            for (const std::uint16_t s : order_) {
                out.push_back(static_cast<std::uint8_t>(s));
                out.push_back(static_cast<std::uint8_t>(s >> 8));
            }
        }
        append_be32(out, stored_end.value_or(pos_));
        append_be32(out, item_count.value_or(items_));
        append_nibbles(out, rank_lengths_);
        append_nibbles(out, length_lengths_);
        const Bytes bits = bits_.finish();
        out.insert(out.end(), bits.begin(), bits.end());

        first_block_ = false;
        items_ = 0;
        bits_ = TestBitWriter();
        if (custom_tables_) {
            rank_lengths_.fill(static_cast<std::uint8_t>(rank_bits_));
            length_lengths_.fill(static_cast<std::uint8_t>(length_bits_));
            custom_tables_ = false;
        }
        return out;
    }

private:
    struct Item {
        unsigned bucket;
        std::uint8_t x0, x1;
    };

    unsigned bucket_here() const { return lz::bucket_context(window_.get(), pos_); }

    // Codes the rank code of `symbol` at the current position and promotes it, as the decoder
    // will; returns the item's contexts.
    Item begin_item(std::uint16_t symbol) {
        if (!model_->symbol_ranks.created()) model_->symbol_ranks.create(valid_order());
        const auto& pair = model_->pair_predictor[lz::predictor_context(window_.get(), pos_)];
        const unsigned bucket = bucket_here();
        lz::SymbolRank& table = model_->symbol_ranks[lz::rank_context(model_->after_literal, bucket)];
        const std::uint16_t r = table.rank[symbol];
        bits_.put(lz::rank_code(r, table.rank[pair[0]]), rank_bits_);
        table.promote(symbol, r);
        ++items_;
        return {bucket, pair[0], pair[1]};
    }

    // The order the mirror ranks with: the stored one when it is a permutation (otherwise
    // the decoder stops at the order and the items do not matter).
    std::array<std::uint16_t, lz::NUM_SYMBOLS> valid_order() const {
        if (lz::is_symbol_permutation(order_)) return order_;
        std::array<std::uint16_t, lz::NUM_SYMBOLS> identity;
        std::iota(identity.begin(), identity.end(), std::uint16_t{0});
        return identity;
    }

    template <std::size_t N>
    static void append_nibbles(Bytes& out, const std::array<std::uint8_t, N>& lengths) {
        for (std::size_t i = 0; i < N; i += 2) {
            const std::uint8_t lo = i + 1 < N ? lengths[i + 1] : 0;
            out.push_back(static_cast<std::uint8_t>((lengths[i] << 4) | lo));
        }
    }

    std::unique_ptr<lz::LzDecoder> model_;
    std::unique_ptr<std::uint8_t, decltype(&std::free)> window_;
    std::uint32_t pos_;
    std::array<std::uint16_t, lz::NUM_SYMBOLS> order_;
    std::array<std::uint8_t, lz::NUM_SYMBOLS> rank_lengths_;
    std::array<std::uint8_t, lz::NUM_LENGTH_VALUES> length_lengths_;
    unsigned rank_bits_ = RANK_CODE_BITS;
    unsigned length_bits_ = LENGTH_VALUE_BITS;
    bool custom_tables_ = false;
    bool first_block_ = true;
    std::uint32_t items_ = 0;
    TestBitWriter bits_;
};

}  // namespace tavrix_test::damage
