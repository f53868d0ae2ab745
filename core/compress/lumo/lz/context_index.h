// The part of a block's write phase that needs no rank table: the block's items grouped by
// rank context, with the symbol and length-value counts. It can be built beside the parse, a
// chunk of items at a time, as the parse publishes them; the write phase then ranks each
// context's items in one run, and two threads can rank disjoint halves of the contexts at once.
//
// Why not rank beside the parse outright: the first block of a stream creates every rank table
// from the order of its own symbol counts, so none of its items can be ranked before its last
// item is parsed; and a one-block input has only a first block. What does not depend on that
// order (the counts, the grouping, the pages of the arrays) is done here, beside the parse.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "lumo/lz/lz_encoder.h"

namespace lumo::lz {

class ContextIndex {
public:
    // Items handed over at a time: the parse publishes its count at every multiple.
    static constexpr std::uint32_t CHUNK_ITEMS = ParsedBlock::PUBLISH_ITEMS;
    static constexpr std::uint32_t MAX_CHUNKS = MAX_BLOCK_ITEMS / CHUNK_ITEMS;
    static_assert(MAX_BLOCK_ITEMS % CHUNK_ITEMS == 0);

    // One item as the ranking reads it: where its rank code goes, and what it ranks.
    struct Entry {
        std::uint32_t item;
        std::uint16_t symbol;
        std::uint16_t predicted;
    };

    // Allocates room for one block of MAX_BLOCK_ITEMS items (about 5 MiB, not initialised).
    ContextIndex();

    // Empty again, for the next block.
    void clear();

    // Adds items [indexed(), to) of `parsed`, which the parse has finished: `to` is a multiple of
    // CHUNK_ITEMS or the block's last count.
    void add(const ParsedBlock& parsed, std::uint32_t to);
    std::uint32_t indexed() const { return indexed_; }

    // Counts over the items indexed so far.
    const std::array<std::uint32_t, NUM_SYMBOLS>& symbol_counts() const { return symbol_counts_; }
    const std::array<std::uint32_t, NUM_LENGTH_VALUES>& length_counts() const { return length_counts_; }
    const std::array<std::uint32_t, NUM_RANK_CONTEXTS>& context_counts() const { return context_counts_; }

    // The chunk's entries of rank context c, in item order.
    const Entry* begin(std::uint32_t chunk, unsigned c) const {
        return entries_.get() + chunk * CHUNK_ITEMS + offsets_[chunk][c];
    }
    const Entry* end(std::uint32_t chunk, unsigned c) const {
        return entries_.get() + chunk * CHUNK_ITEMS + offsets_[chunk][c + 1];
    }
    std::uint32_t chunks() const { return (indexed_ + CHUNK_ITEMS - 1) / CHUNK_ITEMS; }

    // The rank code of every item, filled in by the ranking (rank_codes()[i] for item i).
    std::uint16_t* rank_codes() { return codes_.get(); }

private:
    std::unique_ptr<Entry[]> entries_;  // chunk by chunk, each chunk's entries by context
    std::unique_ptr<std::uint16_t[]> codes_;
    // offsets_[k][c]: where context c's entries begin in chunk k; [k][512] is the chunk's size.
    std::unique_ptr<std::array<std::uint32_t, NUM_RANK_CONTEXTS + 1>[]> offsets_;
    std::uint32_t indexed_ = 0;
    std::array<std::uint32_t, NUM_SYMBOLS> symbol_counts_{};
    std::array<std::uint32_t, NUM_LENGTH_VALUES> length_counts_{};
    std::array<std::uint32_t, NUM_RANK_CONTEXTS> context_counts_{};
};

// The write phase of a block from its complete ContextIndex, in three steps: the constructor
// (the first block's symbol order and rank tables, and the block header), rank() of the two
// parts of the contexts, which may run at the same time on two threads, and finish() (the
// Huffman codes and the bit stream). It writes the same block as write_block.
class IndexedWrite {
public:
    IndexedWrite(ParsedBlock& parsed, WriteState state, ContextIndex& index, std::uint8_t* block);

    // Ranks the items of part 0 or part 1 of the rank contexts: two runs of contexts with about
    // as many items each. Each part reads and changes only its own contexts' tables.
    void rank(unsigned part);

    // Returns the block's length.
    std::uint32_t finish();

private:
    ParsedBlock& parsed_;
    SymbolRanks& symbol_ranks_;
    ContextIndex& index_;
    std::uint8_t* block_;
    std::uint8_t* out_;
    unsigned split_ = 0;  // part 1's first context
    std::array<std::array<std::uint32_t, NUM_SYMBOLS>, 2> rank_counts_{};
};

}  // namespace lumo::lz
