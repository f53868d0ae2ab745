// Symbol ranking: the promotion table, one- and two-exchange promotions, table creation.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "lumo/lz/symbol_rank.h"

namespace lumo::lz {
namespace {

// Ranks each symbol at its own value, so a test can read a symbol's starting rank off its number.
// The result is a copy of context 0's table, which outlives the heap-held set it came from.
SymbolRank identity_table() {
    std::array<std::uint16_t, NUM_SYMBOLS> order;
    std::iota(order.begin(), order.end(), std::uint16_t{0});
    const auto tables = std::make_unique<SymbolRanks>();
    tables->create(order);
    return (*tables)[0];
}

// Finding every symbol again through its rank also proves that no two symbols share a rank. A
// failed ASSERT leaves only this helper, so the calling test runs on.
void expect_inverse(const SymbolRank& t) {
    for (std::uint16_t s = 0; s < NUM_SYMBOLS; ++s) ASSERT_EQ(t.order[t.rank[s]], s);
}

TEST(PromoteTarget, MovesUpOneUntil36AndGrowsSmoothlyBehind) {
    for (unsigned r = 1; r <= 36; ++r) EXPECT_EQ(PROMOTE_TARGET[r], r - 1);
    // Steps of 0 or 1 mean that targets never fall as the rank rises and that no target is
    // skipped.
    for (unsigned r = 1; r < NUM_SYMBOLS; ++r) {
        const int step = PROMOTE_TARGET[r] - PROMOTE_TARGET[r - 1];
        EXPECT_TRUE(step == 0 || step == 1) << r;
    }
    EXPECT_EQ(PROMOTE_TARGET[382], 237);
}

TEST(SymbolRank, PromotionsMoveTheSymbolAndShiftTheOthersAsExpected) {
    struct Case {
        std::uint16_t rank;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> rank_symbol;  // after promotion
    };
    // Symbols start at their own rank, so each pair shows who moved where. From rank 382 the
    // target is 237 and the midpoint (237 + 382) / 2 = 309: symbol 382 lands at 237, 237 drops to
    // 309 and 309 drops to 382.
    const Case cases[] = {
        {0, {{0, 0}, {1, 1}}},
        {1, {{0, 1}, {1, 0}}},
        {32, {{31, 32}, {32, 31}}},  // midpoint equals the target: one effective exchange
        {37, {{35, 37}, {36, 35}, {37, 36}}},
        {382, {{237, 382}, {309, 237}, {382, 309}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rank);
        SymbolRank t = identity_table();
        t.promote(c.rank, c.rank);
        for (auto [r, s] : c.rank_symbol) EXPECT_EQ(t.order[r], s) << "rank " << r;
        expect_inverse(t);
    }
}

TEST(SymbolRank, RepeatedPromotionFromTheBackReachesTheFrontIn58Steps) {
    SymbolRank t = identity_table();
    const std::vector<std::uint16_t> expected_path = {237, 180, 148, 126, 110, 98, 89, 81, 75, 70, 65,
                                                      61,  57,  54,  51,  48,  46, 44, 42, 40, 38, 36};
    std::vector<std::uint16_t> path;
    unsigned steps = 0;
    // Ends only because each promotion from a nonzero rank lowers it. The 22 listed steps reach
    // rank 36, then 36 single steps reach 0: 58 in all.
    while (t.rank[382] != 0) {
        t.promote(382, t.rank[382]);
        path.push_back(t.rank[382]);
        ++steps;
    }
    // Must stop the test here, since the next check reads 22 entries from the path.
    ASSERT_GE(path.size(), expected_path.size());
    EXPECT_EQ(std::vector<std::uint16_t>(path.begin(), path.begin() + 22), expected_path);
    for (std::size_t i = 22; i < path.size(); ++i) EXPECT_EQ(path[i], path[i - 1] - 1);
    EXPECT_EQ(steps, 58u);
}

TEST(SymbolRank, RandomPromotionsKeepOrderAndRankInverse) {
    SymbolRank t = identity_table();
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const auto s = static_cast<std::uint16_t>(rng() % NUM_SYMBOLS);
        // The rank passed has to be the symbol's current one, so it is looked up afresh each time.
        t.promote(s, t.rank[s]);
    }
    expect_inverse(t);
}

// Tables are copied from the start order on their context's first use; read without use, a
// context shows the start order. Either way every context starts equal and stays independent.
TEST(SymbolRank, CreationGivesEqualIndependentTables) {
    std::array<std::uint16_t, NUM_SYMBOLS> order;
    // Filling from the back puts symbol s at rank 382 - s.
    std::iota(order.rbegin(), order.rend(), std::uint16_t{0});  // reversed
    const auto ranks = std::make_unique<SymbolRanks>();  // zeroed: the empty state
    EXPECT_FALSE(ranks->created());
    ranks->create(order);
    ASSERT_TRUE(ranks->created());
    const SymbolRanks& view = *ranks;
    EXPECT_EQ(view[0].order[0], 382);
    EXPECT_EQ(view[0].rank[382], 0);
    // Indexing through the non-const object is what counts as use; `view` only reads. Contexts 5,
    // 6 and 7 are not multiples of 73, so they stay unused here.
    for (unsigned c = 0; c < NUM_RANK_CONTEXTS; c += 73) (*ranks)[c];  // some copied, some not
    for (unsigned c = 0; c < NUM_RANK_CONTEXTS; ++c) {
        EXPECT_EQ(view[c].order, view[0].order) << c;
        EXPECT_EQ(view[c].rank, view[0].rank) << c;
    }
    (*ranks)[5].promote(0, 382);
    (*ranks)[6].promote(1, 381);
    EXPECT_EQ(view[5].rank[0], 237);
    EXPECT_EQ(view[5].rank[1], 381);  // promotions in one context leave the others alone
    EXPECT_EQ(view[6].rank[0], 382);
    EXPECT_EQ(view[7].rank[0], 382);  // never used: still the start order
    expect_inverse(view[5]);
}

TEST(SymbolRank, PermutationCheckRejectsRepeatsAndOutOfRangeSymbols) {
    std::array<std::uint16_t, NUM_SYMBOLS> order;
    std::iota(order.begin(), order.end(), std::uint16_t{0});
    EXPECT_TRUE(is_symbol_permutation(order));
    auto repeated = order;
    // Symbol 11 now appears twice and 10 is missing, with every value still in range.
    repeated[10] = 11;
    EXPECT_FALSE(is_symbol_permutation(repeated));
    auto too_large = order;
    // 383 is one past the largest symbol, and nothing repeats, so only the range check can refuse
    // it.
    too_large[382] = 383;
    EXPECT_FALSE(is_symbol_permutation(too_large));
}

}  // namespace
}  // namespace lumo::lz
