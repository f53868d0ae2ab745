// The LZ stage: codec state, the match finder, and the block encoder and decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lumo/lz/bucket.h"
#include "lumo/lz/lz_config.h"
#include "lumo/lz/lz_format.h"
#include "lumo/lz/symbol_rank.h"

namespace lumo::lz {

// What encoder and decoder learn from the data, item by item, in the same order: both must
// hold equal models before every item. Nothing here is reset between blocks or windows; at a
// window slide only the bucket positions move.
struct LzModel {
    std::array<Bucket, NUM_BUCKETS> buckets;
    // Empty until the first block of a stream creates NUM_RANK_CONTEXTS tables from the
    // symbol order stored in that block; that emptiness is how a block coder knows it is
    // handling the first block.
    std::vector<SymbolRank> symbol_ranks;
    // The two bytes that last followed each predictor context.
    std::array<std::array<std::uint8_t, 2>, 32768> pair_predictor;
    bool after_literal;  // the last item coded was a literal

    // The shared per-item updates. Each returns the bucket slot that the item now occupies.
    std::uint16_t update_literal(const std::uint8_t* window, std::uint32_t p, unsigned bucket) {
        Bucket& b = buckets[bucket];
        b.insert(p, 0);
        after_literal = true;
        // The previous position's context learns that byte p followed byte p-1.
        pair_predictor[predictor_context(window, p - 1)] = {window[p - 1], window[p]};
        return b.head;
    }

    std::uint16_t update_pair(std::uint32_t p, unsigned bucket) {
        Bucket& b = buckets[bucket];
        b.insert(p, 0);
        after_literal = false;
        return b.head;
    }

    // A match of len bytes at p taken from `source_slot`; call once the match's bytes are in
    // the window (e = p + len is the next item's position).
    std::uint16_t update_match(const std::uint8_t* window, std::uint32_t p, unsigned bucket,
                               std::uint16_t source_slot, std::uint32_t len) {
        Bucket& b = buckets[bucket];
        b.raise_floor(source_slot, len);
        b.insert(p, len);
        after_literal = false;
        const std::uint32_t e = p + len;
        pair_predictor[predictor_context(window, e - 2)] = {window[e - 2], window[e - 1]};
        return b.head;
    }

    // Rebases every bucket at a window slide.
    void slide();
};

// Encoder state: the shared model plus hash chains over every bucket.
struct LzEncoder : LzModel {
    std::array<HashChains, NUM_BUCKETS> chains;

    // A fresh state: empty buckets (every position 0), no rank tables yet, a zero predictor,
    // after_literal set, every chain empty. Heap-allocated: it is several megabytes.
    static std::unique_ptr<LzEncoder> create();

    struct BlockResult {
        std::uint32_t next;    // position after the last byte coded
        std::uint32_t length;  // bytes written to the block buffer
    };

    // Codes window[start, end) — or a prefix of it, when the block fills MAX_BLOCK_ITEMS items —
    // as one block written from block[0]. `window` is the whole window buffer (its bytes past end
    // are read, never coded); `block` must hold the largest block (BLOCK_BUFFER_SIZE does).
    BlockResult encode_block(const LzConfig& config, const std::uint8_t* window, std::uint32_t end,
                             std::uint8_t* block, std::uint32_t start);

    // Rebases every bucket and drops chain entries that fell out of the history.
    void slide();
};

// Decoder state: the shared model only; a match's source comes from its reduced offset.
struct LzDecoder : LzModel {
    static std::unique_ptr<LzDecoder> create();

    struct BlockResult {
        std::uint32_t end;       // the position after the last item
        std::uint32_t consumed;  // block bytes used, at most block.size()
    };

    // Decodes one block into window[start...]. `window` is the whole window buffer. Fails
    // (nullopt) on data no encoder writes when decoding it would leave the block, the window's
    // data area or a table, or take work out of proportion to its output: a symbol order that
    // is no permutation, tables past the block's end, an over-subscribed code, an item running
    // past the data area or past the block's stored end position. Bytes past the block's end
    // read as zeros.
    std::optional<BlockResult> decode_block(std::span<const std::uint8_t> block,
                                            std::uint8_t* window, std::uint32_t start);
};

// A match found by find_match.
struct Match {
    std::uint16_t dist;      // reduced offset of the source slot
    std::uint32_t len;       // MIN_MATCH..MAX_MATCH
    std::uint32_t len_hint;  // the source slot's hint, at least MIN_MATCH
    std::uint32_t len_floor; // the source slot's floor, at least MIN_MATCH
};

// How many leading bytes of a and b agree, at most MAX_MATCH, compared 8 bytes at a time.
// Reads MAX_MATCH bytes from both whatever the result.
inline std::uint32_t match_length(const std::uint8_t* a, const std::uint8_t* b) {
    for (std::uint32_t i = 0; i < MAX_MATCH; i += 8) {
        const std::uint64_t x = load64(a + i) ^ load64(b + i);
        if (x != 0) return i + static_cast<std::uint32_t>(std::countr_zero(x)) / 8;
    }
    return MAX_MATCH;
}

// The longest earlier occurrence of the bytes at pos among the entries of pos's own bucket,
// found through the hash chain of the four bytes at pos (at most `limit` slots, newest first).
// pos must not be in the bucket yet. A match that would reach `end` is dropped whole. Reads up
// to MAX_MATCH bytes past pos, which the window slack covers.
std::optional<Match> find_match(const HashChains& chains, const Bucket& bucket,
                                const std::uint8_t* window, std::uint32_t end, std::uint32_t pos,
                                std::uint64_t limit);

}  // namespace lumo::lz
