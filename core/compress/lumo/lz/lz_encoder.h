// The LZ block encoder: a parse phase that cuts the window into items, with the model updates
// both sides make, and a write phase that ranks the items and Huffman-codes them into the
// block layout of docs/format.md. How the parse chooses its items is described there too,
// under "How the encoder chooses its items".
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "lumo/lz/lz_config.h"
#include "lumo/lz/lz_format.h"
#include "lumo/lz/lz_model.h"
#include "lumo/lz/match_finder.h"
#include "lumo/lz/symbol_rank.h"

namespace lumo::lz {

// One parsed block: everything the write phase needs, and nothing that the parse of the next
// block changes.
struct ParsedBlock {
    struct Item {
        bool is_match;              // false: a literal or a predicted pair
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

// What the write phase reads and changes besides the parsed record: the rank tables, and
// nothing else of the encoder. The parse neither reads nor changes them, so a block can be
// written while the next one is parsed; but they carry over from block to block, so the writes
// of a stream run one after another in block order.
class WriteState {
public:
    explicit WriteState(SymbolRanks& symbol_ranks) : symbol_ranks_(&symbol_ranks) {}
    SymbolRanks& symbol_ranks() const { return *symbol_ranks_; }

private:
    SymbolRanks* symbol_ranks_;
};

// Encoder state: the shared model plus hash chains over every bucket.
struct LzEncoder : LzModel {
    std::array<HashChains, NUM_BUCKETS> chains;
    // While the stream is short the buckets live here instead, and the chains are not used
    // (young_buckets.h). Last, so that the full tables lie where they would without it.
    YoungBuckets young;

    bool is_young() const { return young.grown == 0; }
    // Bucket k of a young state.
    YoungBucket young_bucket(unsigned k) { return young_bucket_of(young, k); }

    // A fresh state: the model's fresh state and every chain empty. Heap-allocated (zeroed
    // memory): it is several megabytes.
    static std::unique_ptr<LzEncoder> create() { return fresh<LzEncoder>(); }
    // Back to the state create() gives, for the next stream (see LzModel::renew).
    [[nodiscard]] bool reset() { return renew(*this); }

    struct BlockResult {
        std::uint32_t end;     // position after the last byte coded
        std::uint32_t length;  // bytes written to the block buffer
    };

    // Codes window[start, end) — or a prefix of it, when the block fills MAX_BLOCK_ITEMS items —
    // as one block written from block[0]. `window` is the whole window buffer (its bytes past end
    // are read, never coded); `block` must hold the largest block (BLOCK_BUFFER_SIZE does).
    // The same as parse_block, then write_block on this state's write_state().
    BlockResult encode_block(const LzConfig& config, const std::uint8_t* window, std::uint32_t end,
                             std::uint8_t* block, std::uint32_t start);

    // The parse phase: cuts window[start, end), or a prefix of it, into items and records them
    // in `parsed`, making the model updates both sides make for each item (buckets, chains,
    // pair predictor, after_literal). It neither reads nor changes the write state.
    void parse_block(const LzConfig& config, const std::uint8_t* window, std::uint32_t end,
                     std::uint32_t start, ParsedBlock& parsed);

    // The part of this state that write_block uses.
    WriteState write_state() { return WriteState(symbol_ranks); }

    // Rebases every bucket and drops chain entries that fell out of the history (growing the
    // state first).
    void slide();

    // Where a parse loop stopped: the position reached and the items recorded.
    struct ParseRun {
        std::uint32_t p;
        std::uint32_t count;
    };

    // Ends the young state (young_buckets.h): buckets copied into their full rings and the
    // chains rebuilt. Does nothing once grown.
    [[gnu::noinline]] void grow();
};

// The write phase: ranks the recorded items in the rank tables (creating them from the block's
// own symbol counts when they are still empty, which marks the first block), builds the two
// Huffman codes and writes the block from block[0]; returns its length. Turns the items'
// symbols into rank codes.
std::uint32_t write_block(ParsedBlock& parsed, WriteState state, std::uint8_t* block);

}  // namespace lumo::lz
