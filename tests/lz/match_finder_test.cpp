// The match finder on small hand-built windows: probe, measure and stop rules, end handling.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lumo/lz/match_finder.h"

namespace lumo::lz {
namespace {

// A small window with one bucket and its chains. Positions are entered as the encoder does.
class MatchFinderTest : public ::testing::Test {
protected:
    // Filler that no test string continues into by chance.
    std::vector<std::uint8_t> window = [] {
        std::vector<std::uint8_t> w(4096);
        std::uint32_t x = 12345;
        for (auto& b : w) {
            x = x * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(x >> 24);
        }
        return w;
    }();
    std::unique_ptr<Bucket> bucket = std::make_unique<Bucket>();
    std::unique_ptr<HashChains> chains = [] {
        auto c = std::make_unique<HashChains>();
        c->clear();
        return c;
    }();

    void put(std::uint32_t pos, const std::string& s) { std::memcpy(window.data() + pos, s.data(), s.size()); }
    std::uint16_t enter(std::uint32_t pos, std::uint32_t len = 0) {
        bucket->insert(pos, len);
        chains->insert(hash4(load32(window.data() + pos)), bucket->head);
        return bucket->head;
    }
    std::optional<Match> find(std::uint32_t pos, std::uint32_t end = 4000, std::uint64_t limit = 48) {
        return find_match(*chains, *bucket, window.data(), end, pos, limit);
    }
};

TEST_F(MatchFinderTest, NothingWithoutACandidateInTheChain) {
    put(100, "abcdefgh");
    put(500, "abcdefgh");
    EXPECT_FALSE(find(500));  // the same bytes exist, but not in this bucket
    enter(100);
    EXPECT_FALSE(find(500, 4000, 0));  // a limit of 0 examines nothing
    const auto m = find(500);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->dist, 0);
    EXPECT_EQ(m->len, 8u);
}

TEST_F(MatchFinderTest, LongRunsAreCappedAtTheLongestLength) {
    put(10, std::string(300, 'x'));
    put(1000, std::string(300, 'x'));
    enter(10);
    const auto m = find(1000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->len, MAX_MATCH);
}

// The 16-byte match at 500 ends at 516. It must end before `end`: one that ends at `end`
// or past it is dropped, and a shorter candidate does not take its place.
TEST_F(MatchFinderTest, AMatchThatReachesTheEndIsDroppedWhole) {
    put(100, "0123456789ABCDEF");  // agrees with pos beyond end too (as stale bytes may)
    put(200, "01234567QQ");        // a shorter candidate that would end before `end`
    put(500, "0123456789ABCDEF");
    enter(100);
    enter(200);
    for (const std::uint32_t end : {510u, 515u, 516u}) {
        SCOPED_TRACE(end);
        EXPECT_FALSE(find(500, end));
    }
    const auto m = find(500, 517);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->len, 16u);
}

TEST_F(MatchFinderTest, OnEqualLengthsTheNewerCandidateWins) {
    put(100, "abcdefgh!");
    put(200, "abcdefgh#");
    put(500, "abcdefgh?");
    enter(100);
    enter(200);
    const auto m = find(500);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->dist, 0);
    EXPECT_EQ(m->len, 8u);
}

TEST_F(MatchFinderTest, HintsAndFloorsAreReturnedRaisedToFour) {
    struct Case {
        std::uint32_t stored_len, raise_with, hint, floor;
    };
    const Case cases[] = {{0, 0, 4, 4}, {6, 0, 6, 4}, {3, 0, 4, 4}, {130, 0, 4, 4}, {0, 5, 4, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored_len);
        put(100, "wxyz0123456789+");
        put(600, "wxyz0123456789-");
        const std::uint16_t slot = enter(100, c.stored_len);
        if (c.raise_with) bucket->raise_floor(slot, c.raise_with);
        const auto m = find(600);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->len, 14u);
        EXPECT_EQ(m->len_hint, c.hint);
        EXPECT_EQ(m->len_floor, c.floor);
    }
}

// The newer candidate measures 10 bytes; the older one behind it 26. Only a length past the
// newer one's hint ends the walk there: a length equal to the hint, or below it, goes on.
TEST_F(MatchFinderTest, ALengthBeyondTheBestHintEndsTheWalk) {
    struct Case {
        std::uint32_t hint;
        bool stops;
    };
    const Case cases[] = {{5, true}, {9, true}, {10, false}, {11, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        bucket = std::make_unique<Bucket>();
        chains->clear();
        put(100, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");  // older: 26 bytes
        put(300, "ABCDEFGHIJ#");                 // newer: 10 bytes
        put(700, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        enter(100);
        enter(300, c.hint);
        const auto m = find(700);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->len, c.stops ? 10u : 26u);
        EXPECT_EQ(m->len_hint, c.stops ? c.hint : 4u);
        EXPECT_EQ(m->dist, c.stops ? 0 : 1);
    }
}

TEST_F(MatchFinderTest, ALengthBelowTheBestFloorEndsTheWalk) {
    put(100, "abcdefghijklmnopqrstuvwxyz");  // oldest: 26 bytes
    put(200, "abcdefghi#klmnopq!");          // passes the probe at 11..14, measures 9
    put(300, "abcdefghijklmn!");             // newest: 14 bytes, floor 12
    put(700, "abcdefghijklmnopqrstuvwxyz");
    enter(100);
    enter(200);
    const std::uint16_t best = enter(300);
    bucket->raise_floor(best, 11);
    const auto m = find(700);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->len, 14u);
    EXPECT_EQ(m->len_floor, 12u);
    // Without the floor the oldest candidate wins.
    bucket->len_floors[best] = 0;
    const auto m2 = find(700);
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->len, 26u);
    EXPECT_EQ(m2->dist, 2);
}

// A candidate that fails the probe is not measured, so the stop rules do not see it: here one
// that would measure 9, below the best floor of 12, does not end the walk.
TEST_F(MatchFinderTest, CandidatesFailingTheProbeSkipTheStopRules) {
    put(100, "abcdefghijklmnopqrstuvwxyz");
    put(200, "abcdefghi#klm#opq!");
    put(300, "abcdefghijklmn!");
    put(700, "abcdefghijklmnopqrstuvwxyz");
    enter(100);
    enter(200);
    bucket->raise_floor(enter(300), 11);
    const auto m = find(700);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->len, 26u);
    EXPECT_EQ(m->dist, 2);
}

TEST(MatchLength, CountsAgreeingBytesFromTheLowestAddress) {
    std::vector<std::uint8_t> a(300, 7), b(300, 7);
    EXPECT_EQ(match_length(a.data(), b.data()), MAX_MATCH);
    for (std::uint32_t diff : {0u, 1u, 7u, 8u, 9u, 100u, 239u, 240u, 247u}) {
        b = a;
        b[diff] = 8;
        b[diff + 1] = 9;  // only the first difference counts
        EXPECT_EQ(match_length(a.data(), b.data()), diff);
    }
}

}  // namespace
}  // namespace lumo::lz
