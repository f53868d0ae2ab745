// The model of the LZ stage: what the block encoder and decoder learn from the data, item by
// item, and the updates both make for each item (docs/format.md, "Model").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "lumo/lz/bucket.h"
#include "lumo/lz/lz_format.h"
#include "lumo/lz/symbol_rank.h"
#include "lumo/lz/young_buckets.h"

namespace lumo::lz {

// Encoder and decoder must hold equal models before every item. Nothing here is reset between
// blocks or windows; at a window slide only the bucket positions move.
//
// The state is megabytes of tables whose fresh contents are all zero bytes (only
// after_literal is set by fresh), so it comes from zero pages (common/zero_pages.h) and is
// never filled: the system hands out zero pages on first touch, and a small input touches few
// of them. For the next stream the pages are given back (renew), which costs only the pages
// the last stream touched. operator new / delete keep every allocation of the state there.
struct LzModel {
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size);

    std::array<Bucket, NUM_BUCKETS> buckets;
    // Not created until the first block of a stream stores the tables' start order; whether
    // it is created is how a block coder knows that it is handling the first block.
    SymbolRanks symbol_ranks;
    // The two bytes that last followed each predictor context.
    std::array<std::array<std::uint8_t, 2>, 32768> pair_predictor;
    bool after_literal;  // the last item coded was a literal

    // The shared per-item updates, on bucket `b` (a Bucket or a YoungBucket). Each returns the
    // bucket slot that the item now occupies.
    template <class B>
    std::uint16_t update_literal_in(B& b, const std::uint8_t* window, std::uint32_t p) {
        const std::uint16_t slot = b.insert(p, 0);
        after_literal = true;
        // The previous position's context learns that byte p followed byte p-1.
        pair_predictor[predictor_context(window, p - 1)] = {window[p - 1], window[p]};
        return slot;
    }

    template <class B>
    std::uint16_t update_pair_in(B& b, std::uint32_t p) {
        const std::uint16_t slot = b.insert(p, 0);
        after_literal = false;
        return slot;
    }

    // A match of len bytes at p taken from `source_slot`; call once the match's bytes are in
    // the window (e = p + len is the next item's position).
    template <class B>
    std::uint16_t update_match_in(B& b, const std::uint8_t* window, std::uint32_t p,
                                  std::uint16_t source_slot, std::uint32_t len) {
        b.raise_floor(source_slot, len);
        const std::uint16_t slot = b.insert(p, len);
        after_literal = false;
        const std::uint32_t e = p + len;
        pair_predictor[predictor_context(window, e - 2)] = {window[e - 2], window[e - 1]};
        return slot;
    }

    // The same on the full bucket of context `bucket`.
    std::uint16_t update_literal(const std::uint8_t* window, std::uint32_t p, unsigned bucket) {
        return update_literal_in(buckets[bucket], window, p);
    }
    std::uint16_t update_pair(std::uint32_t p, unsigned bucket) {
        return update_pair_in(buckets[bucket], p);
    }
    std::uint16_t update_match(const std::uint8_t* window, std::uint32_t p, unsigned bucket,
                               std::uint16_t source_slot, std::uint32_t len) {
        return update_match_in(buckets[bucket], window, p, source_slot, len);
    }

    // Rebases every bucket at a window slide. A young state is grown first (the types built on
    // the model do it in their own slide).
    void slide();

protected:
    // A fresh state of a type built on the model: empty buckets (every position 0), no rank
    // tables yet, a zero predictor, after_literal set, and whatever the type adds all zero
    // bytes. The types are implicit-lifetime aggregates whose fresh value is all zero bytes:
    // the allocation function creates the object in the zeroed storage, with those bytes as
    // its value (a new-expression would default-initialise it and leave the values
    // indeterminate).
    template <class State>
    static std::unique_ptr<State> fresh() {
        static_assert(std::is_base_of_v<LzModel, State> &&
                      std::is_trivially_default_constructible_v<State> &&
                      std::is_trivially_destructible_v<State>);
        std::unique_ptr<State> state(static_cast<State*>(operator new(sizeof(State))));
        state->after_literal = true;
        return state;
    }

    // Makes a state that fresh() created fresh again: all zero bytes, after_literal set. False
    // when the system refused to clear its pages; the state is then unusable until a renew
    // succeeds.
    template <class State>
    [[nodiscard]] static bool renew(State& state) {
        static_assert(std::is_base_of_v<LzModel, State> && std::is_trivially_destructible_v<State>);
        if (!clear(&state, sizeof(State))) return false;
        state.after_literal = true;
        return true;
    }

    // For the types built on the model, which keep their young buckets (young_buckets.h) after
    // everything else, so that the full layout's tables lie where they would without them.
    // Bucket k of a young state, and the one growth: the young buckets copied into the full
    // rings, `young` marked grown (nothing happens when it already is).
    YoungBucket young_bucket_of(YoungBuckets& young, unsigned k) { return YoungBucket(young, buckets[k], k); }
    void grow_buckets(YoungBuckets& young);

private:
    static bool clear(void* p, std::size_t size);
};

}  // namespace lumo::lz
