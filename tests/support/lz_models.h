// What the LZ block tests share: the buffers a codec call has, and the comparison of two LZ
// models (an encoder's and a decoder's, or one state on two layouts), which must be equal before
// every item, so a test compares them whole after coding. Uses GoogleTest's assertions: for the
// test programs only, not the fuzz harnesses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "lumo/lz/lz_model.h"

namespace tavrix_test {

// A zero-filled window buffer, block buffer and output window, as a codec call has them.
struct LzBuffers {
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    using Owned = std::unique_ptr<std::uint8_t[], Free>;
    Owned window{static_cast<std::uint8_t*>(std::calloc(lumo::lz::WINDOW_BUFFER_SIZE, 1))};
    Owned block{static_cast<std::uint8_t*>(std::calloc(lumo::lz::BLOCK_BUFFER_SIZE, 1))};
    Owned out{static_cast<std::uint8_t*>(std::calloc(lumo::lz::WINDOW_BUFFER_SIZE, 1))};

    // Puts data at the window's start; returns the position after it.
    std::uint32_t load(const std::vector<std::uint8_t>& data) {
        std::memcpy(window.get() + lumo::lz::WINDOW_START, data.data(), data.size());
        return lumo::lz::WINDOW_START + static_cast<std::uint32_t>(data.size());
    }
};

// The buckets (heads, entries, floors), the pair predictor and the literal flag. The buckets
// are read in their full rings: a state that is still young keeps them elsewhere, so grow it
// first.
inline void expect_equal_buckets(const lumo::lz::LzModel& a, const lumo::lz::LzModel& b) {
    for (std::uint32_t i = 0; i < lumo::lz::NUM_BUCKETS; ++i) {
        ASSERT_EQ(a.buckets[i].head, b.buckets[i].head) << "bucket " << i;
        ASSERT_EQ(a.buckets[i].entries, b.buckets[i].entries) << "bucket " << i;
        ASSERT_EQ(a.buckets[i].len_floors, b.buckets[i].len_floors) << "bucket " << i;
    }
    ASSERT_EQ(a.pair_predictor, b.pair_predictor);
    ASSERT_EQ(a.after_literal, b.after_literal);
}

// The same, and the rank tables.
inline void expect_equal_models(const lumo::lz::LzModel& a, const lumo::lz::LzModel& b) {
    expect_equal_buckets(a, b);
    ASSERT_EQ(a.symbol_ranks.created(), b.symbol_ranks.created());
    if (!a.symbol_ranks.created()) return;
    for (unsigned i = 0; i < lumo::lz::NUM_RANK_CONTEXTS; ++i) {
        ASSERT_EQ(a.symbol_ranks[i].order, b.symbol_ranks[i].order) << "rank table " << i;
    }
}

}  // namespace tavrix_test
