// The LZ stage: codec state and the block encoder and decoder. The block format they share is
// described in docs/format.md.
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
#include "lumo/lz/match_finder.h"
#include "lumo/lz/symbol_rank.h"

namespace lumo::lz {

// What encoder and decoder learn from the data, item by item, in the same order: both must
// hold equal models before every item. Nothing here is reset between blocks or windows; at a
// window slide only the bucket positions move.
//
// The state is megabytes of tables whose fresh contents are all zero bytes (only
// after_literal is set by create), so it comes from calloc and is never cleared or filled:
// the system hands out zero pages on first touch, and a small input touches few of them.
// operator new / delete keep every allocation of the state on calloc / free.
struct LzModel {
    static void* operator new(std::size_t size);
    static void operator delete(void* p);

    std::array<Bucket, NUM_BUCKETS> buckets;
    // Not created until the first block of a stream stores the tables' start order; whether
    // it is created is how a block coder knows that it is handling the first block.
    SymbolRanks symbol_ranks;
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

// One parsed block: everything the write phase needs, and nothing that the parse of the next
// block changes.
struct ParsedBlock {
    struct Item {
        std::uint8_t is_literal;    // 1: literal or predicted pair; 0: match
        std::uint8_t predicted;     // the predictor's first byte at the item, before its updates
        std::uint8_t extra_bits;    // match: extra bits of the offset slot
        std::uint8_t length_value;  // match: the length value
        std::uint16_t symbol;       // the symbol; the write phase replaces it by its rank code
        std::uint16_t context;      // rank context
        std::uint16_t extra_value;  // match: the reduced offset minus its slot's base
    };

    // Room for MAX_BLOCK_ITEMS items, left uninitialised: the parse writes each one it uses.
    ParsedBlock() : items(std::make_unique_for_overwrite<Item[]>(MAX_BLOCK_ITEMS)) {}

    std::unique_ptr<Item[]> items;
    std::uint32_t count = 0;  // items recorded
    std::uint32_t end = 0;    // position after the last item: the block's stored end
};

// Encoder state: the shared model plus hash chains over every bucket.
struct LzEncoder : LzModel {
    std::array<HashChains, NUM_BUCKETS> chains;

    // A fresh state: empty buckets (every position 0), no rank tables yet, a zero predictor,
    // after_literal set, every chain empty. Heap-allocated (zeroed memory): it is several
    // megabytes.
    static std::unique_ptr<LzEncoder> create();

    struct BlockResult {
        std::uint32_t next;    // position after the last byte coded
        std::uint32_t length;  // bytes written to the block buffer
    };

    // Codes window[start, end) — or a prefix of it, when the block fills MAX_BLOCK_ITEMS items —
    // as one block written from block[0]. `window` is the whole window buffer (its bytes past end
    // are read, never coded); `block` must hold the largest block (BLOCK_BUFFER_SIZE does).
    // The same as parse_block, then write_block on this state's rank tables.
    BlockResult encode_block(const LzConfig& config, const std::uint8_t* window, std::uint32_t end,
                             std::uint8_t* block, std::uint32_t start);

    // The parse phase: cuts window[start, end), or a prefix of it, into items and records them
    // in `parsed`, making the model updates both sides make for each item (buckets, chains,
    // pair predictor, after_literal). It neither reads nor changes symbol_ranks.
    void parse_block(const LzConfig& config, const std::uint8_t* window, std::uint32_t end,
                     std::uint32_t start, ParsedBlock& parsed);

    // Rebases every bucket and drops chain entries that fell out of the history.
    void slide();
};

// The write phase: ranks the recorded items in `symbol_ranks` (creating the tables from the
// block's own symbol counts when they are still empty, which marks the first block), builds the
// two Huffman codes and writes the block from block[0]; returns its length. It reads only the
// record and the rank tables, so it can run while the parse of the next block changes the rest
// of the model; the rank tables, though, carry over from block to block, so the write phases of
// a stream run one after another in block order. Turns the items' symbols into rank codes.
std::uint32_t write_block(ParsedBlock& parsed, SymbolRanks& symbol_ranks,
                          std::uint8_t* block);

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

}  // namespace lumo::lz
