// Context buckets and hash chains: ring arithmetic, hints and floors, rebase, clean, chain walks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lumo/lz/match_finder.h"

namespace lumo::lz {
namespace {

// A bucket and its chains in the state a fresh codec gives them.
struct FreshBucket {
    std::unique_ptr<Bucket> bucket = std::make_unique<Bucket>();
    std::unique_ptr<HashChains> chains = [] {
        auto c = std::make_unique<HashChains>();
        c->clear();
        return c;
    }();
};

TEST(BucketContext, UsesAlnumOfTheSecondByteAndSevenBitsOfTheFirst) {
    struct Case {
        std::uint8_t before2, before1;
        unsigned bucket;
    };
    const Case cases[] = {{65, 98, 226}, {32, 98, 98}, {65, 226, 226}, {'0', 0, 128}, {'z', 255, 255}, {0, 0, 0}};
    for (const Case& c : cases) {
        const std::uint8_t w[3] = {c.before2, c.before1, 0};
        EXPECT_EQ(bucket_context(w, 2), c.bucket) << int(c.before2) << "," << int(c.before1);
    }
    const std::uint8_t w[4] = {'a', 200, 'B', 0};
    EXPECT_EQ(predictor_context(w, 3), 16384u + 128u * (200 % 128) + 'B');
}

TEST(Hash4, UsesSixtyFourBitArithmetic) {
    EXPECT_EQ(hash4(0xFFFFFFFFu), 3032u);  // x * 13131 overflows 32 bits
    EXPECT_EQ(hash4(load32(reinterpret_cast<const std::uint8_t*>("abcd"))), 1778u);
}

TEST(Bucket, RingWrapsAfterItsSizeAndReducedOffsetsCountInsertions) {
    FreshBucket f;
    Bucket& b = *f.bucket;
    for (std::uint32_t i = 1; i <= RING_SIZE + 1; ++i) b.insert(1000 + i, 0);
    // 3071 insertions: the first went to slot 1, the 3071st is back there.
    EXPECT_EQ(b.head, 1);
    EXPECT_EQ(b.pos_at(1), 1000 + RING_SIZE + 1);
    EXPECT_EQ(b.pos_at(2), 1002u);  // the oldest survivor; position 1001 is gone
    EXPECT_EQ(b.dist_of(1), 0);
    EXPECT_EQ(b.dist_of(2), 3069);
    EXPECT_EQ(b.dist_of(0), 1);
    for (std::uint32_t d : {0u, 1u, 1500u, 3069u}) EXPECT_EQ(b.dist_of(b.slot_of(d)), d);
}

TEST(Bucket, SlotOfOutOfRangeOffsetsStaysInTheRing) {
    FreshBucket f;
    Bucket& b = *f.bucket;
    b.insert(5, 0);
    EXPECT_EQ(b.slot_of(0), b.head);
    EXPECT_EQ(b.slot_of(3070), b.head);
    EXPECT_EQ(b.slot_of(3069), (b.head + 1) % RING_SIZE);
    for (std::uint32_t d : {3071u, 6140u, 40000u, 65535u, 65536u, 0xFFFFFFFFu}) {
        EXPECT_LT(b.slot_of(d), RING_SIZE) << d;
    }
}

TEST(Bucket, HintsKeepShortLengthsOnlyAndReadAsAtLeastFour) {
    FreshBucket f;
    Bucket& b = *f.bucket;
    struct Case {
        std::uint32_t len, stored_hint, read_hint;
    };
    const Case cases[] = {{0, 0, 4}, {3, 3, 4}, {4, 4, 4}, {6, 6, 6}, {127, 127, 127}, {128, 0, 4}, {130, 0, 4}, {248, 0, 4}};
    for (const Case& c : cases) {
        b.insert(77, c.len);
        EXPECT_EQ(Bucket::hint_of(b.entries[b.head]), c.stored_hint) << c.len;
        EXPECT_EQ(b.len_hint_at(b.head), c.read_hint) << c.len;
        EXPECT_EQ(b.pos_at(b.head), 77u);
        EXPECT_EQ(b.len_floor_at(b.head), 4u);
    }
}

TEST(Bucket, RaiseFloorOnlyForLengthsAtOrAboveTheFloor) {
    FreshBucket f;
    Bucket& b = *f.bucket;
    b.insert(9, 0);
    const std::uint16_t s = b.head;
    const std::pair<std::uint32_t, std::uint32_t> steps[] = {{3, 0}, {10, 11}, {10, 11}, {11, 12}, {248, 249}, {100, 249}};
    for (auto [len, floor] : steps) {
        b.raise_floor(s, len);
        EXPECT_EQ(b.len_floors[s], floor) << "after length " << len;
    }
    b.insert(10, 0);  // a new entry starts with floor 0
    EXPECT_EQ(b.len_floors[b.head], 0);
}

TEST(Bucket, RebaseMovesPositionsAndKeepsHintsFloorsAndHead) {
    FreshBucket f;
    Bucket& b = *f.bucket;
    const std::uint32_t positions[] = {SLIDE_SHIFT + 1, SLIDE_SHIFT, SLIDE_SHIFT - 1, DATA_END - 1};
    for (std::uint32_t p : positions) b.insert(p, 20);
    b.raise_floor(2, 30);
    const std::uint16_t head = b.head;
    b.rebase(SLIDE_SHIFT);
    EXPECT_EQ(b.pos_at(1), 1u);
    EXPECT_EQ(b.pos_at(2), 0u);
    EXPECT_EQ(b.pos_at(3), 0u);
    EXPECT_EQ(b.pos_at(4), DATA_END - 1 - SLIDE_SHIFT);
    for (std::uint16_t s = 1; s <= 4; ++s) EXPECT_EQ(Bucket::hint_of(b.entries[s]), 20u);
    EXPECT_EQ(b.len_floors[2], 31);
    EXPECT_EQ(b.head, head);
}

TEST(HashChains, CleanForgetsSlotsWhosePositionDroppedToZero) {
    FreshBucket f;
    Bucket& b = *f.bucket;
    HashChains& c = *f.chains;
    b.insert(SLIDE_SHIFT, 0);  // slot 1: becomes 0
    c.insert(7, 1);
    b.insert(SLIDE_SHIFT + 1, 0);  // slot 2: becomes 1
    c.insert(7, 2);
    c.insert(8, 2);
    b.rebase(SLIDE_SHIFT);
    c.clean(b);
    EXPECT_EQ(c.head(7), 2);
    EXPECT_EQ(c.link(2), NO_SLOT);  // it named slot 1, now at position 0
    EXPECT_EQ(c.head(8), 2);
    EXPECT_EQ(c.link(1), NO_SLOT);
}

std::vector<std::uint16_t> walk(const HashChains& c, const Bucket& b, std::uint32_t hash, std::uint64_t limit) {
    std::vector<std::uint16_t> slots;
    c.for_each_candidate(hash, b, limit, [&](std::uint16_t s, std::uint32_t pos) {
        EXPECT_EQ(pos, b.pos_at(s));
        slots.push_back(s);
        return true;
    });
    return slots;
}

TEST(HashChains, CandidatesEndAtEmptyLinkLimitOrStalePosition) {
    FreshBucket f;
    Bucket& b = *f.bucket;
    HashChains& c = *f.chains;
    for (std::uint32_t p : {100u, 200u, 300u, 400u}) {
        b.insert(p, 0);
        c.insert(5, b.head);
    }
    using V = std::vector<std::uint16_t>;
    EXPECT_EQ(walk(c, b, 5, 48), (V{4, 3, 2, 1}));  // newest first, ends at the empty link
    EXPECT_EQ(walk(c, b, 5, 2), (V{4, 3}));
    EXPECT_EQ(walk(c, b, 5, 0), V{});
    EXPECT_EQ(walk(c, b, 6, 48), V{});
    // Reuse slot 2 for a newer position: the chain through it is stale from there on.
    b.entries[2] = 500;
    EXPECT_EQ(walk(c, b, 5, 48), (V{4, 3}));
    // A slot linked to itself (it was its chain's head when re-linked) stops at the repeat.
    c.insert(9, 4);
    c.insert(9, 4);
    EXPECT_EQ(walk(c, b, 9, 48), (V{4}));
}

}  // namespace
}  // namespace lumo::lz
