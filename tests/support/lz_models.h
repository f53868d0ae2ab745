// Comparing two LZ models (an encoder's and a decoder's, or one state on two layouts): they must
// be equal before every item, so a test compares them whole after coding. Uses GoogleTest's
// assertions: for the test programs only, not the fuzz harnesses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "lumo/lz/lz_model.h"

namespace tavrix_test {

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
