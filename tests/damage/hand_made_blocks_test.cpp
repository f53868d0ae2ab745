// Hand-made blocks that break one limit each: symbol orders, code-length tables, item counts,
// item positions at the window's end, stored end positions, and match sources.
#include <gtest/gtest.h>

#include "damage/damage_support.h"
#include "support/same_bytes.h"

namespace tavrix_test::damage {
namespace {

using Order = std::array<std::uint16_t, lz::NUM_SYMBOLS>;
using RankLengths = std::array<std::uint8_t, lz::NUM_SYMBOLS>;
using LengthLengths = std::array<std::uint8_t, lz::NUM_LENGTH_VALUES>;

Order identity_order() {
    Order order;
    std::iota(order.begin(), order.end(), std::uint16_t{0});
    return order;
}

Bytes text_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Two blocks of every kind of item, on a builder whose symbol order and code widths the caller
// has set: literals, a match and a pair, then a match back into the first block and a
// literal. The stream decodes to what the builder's mirror wrote.
void expect_two_blocks_decode(BlockBuilder& builder) {
    for (const char c : std::string("abcabcabc")) builder.literal(static_cast<std::uint8_t>(c));
    EXPECT_EQ(builder.match(0, 0), 4u);  // the entry after the last "bc": "abca"
    builder.literal('x');
    builder.pair();
    const Bytes first = builder.end_block();
    builder.match(2, 9);
    builder.literal('!');
    const Bytes stream = frame({first, builder.end_block()});
    EXPECT_EQ(decompress_exact(stream), std::make_pair(builder.mirror_bytes(lz::WINDOW_START), std::string()));
}

// The builder's blocks decode to exactly what its mirror wrote, so the cases below break only
// what they mean to break.
TEST(HandMadeBlocks, BuilderBlocksDecodeToTheirItems) {
    BlockBuilder builder;
    Order reversed = identity_order();
    std::reverse(reversed.begin(), reversed.end());
    builder.set_symbol_order(reversed);
    expect_two_blocks_decode(builder);
}

// Codes longer than the decoder's first-level lookup (11 bits) are resolved by the full
// table, and so are the windows of an incomplete set that no code covers, which read as symbol
// 0 with symbol 0's length. Flat codes of each width decode to the builder's items; a bit
// stream of uncovered windows only (all ones) decodes exactly as the same count of explicit
// rank code 0 (all zeros): rank code 0 stays a literal 0 or 1 here, so no extra bits follow.
TEST(HandMadeBlocks, CodesOfEveryWidthAndUncoveredWindowsDecodeAlike) {
    for (const unsigned width : {9u, 11u, 12u, 13u, 15u}) {
        SCOPED_TRACE(testing::Message() << width << "-bit rank codes");
        BlockBuilder builder;
        builder.set_code_widths(width, std::min(width, 15u));
        expect_two_blocks_decode(builder);

        constexpr std::uint32_t ITEMS = 300;
        Bytes outputs[2];
        for (const std::uint32_t fill : {0u, 1u}) {
            BlockBuilder raw;
            raw.set_code_widths(width, 8);
            for (std::uint32_t i = 0; i < ITEMS; ++i) raw.raw_bits(fill ? (1u << width) - 1 : 0u, width);
            const auto [output, error] = decompress_exact(frame({raw.end_block(0xFFFFFFFFu, ITEMS)}));
            EXPECT_EQ(error, "");
            EXPECT_EQ(output.size(), ITEMS);
            outputs[fill] = output;
        }
        EXPECT_EQ(outputs[0], outputs[1]);
    }
}

struct OrderCase {
    const char* name;
    std::size_t index;
    std::uint16_t value;
};

// The first block's symbol order must be a permutation of 0..382: a larger entry would index
// outside a rank table, a repeated one would leave order and ranks inconsistent.
TEST(HandMadeBlocks, SymbolOrderThatIsNoPermutationIsInvalid) {
    const OrderCase cases[] = {
        {"duplicate entry", 1, 0},
        {"duplicate at the end", 382, 381},
        {"entry 383", 0, 383},
        {"entry 383 at the end", 382, 383},
        {"entry 65535", 200, 0xFFFF},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        BlockBuilder builder;
        Order order = identity_order();
        order[c.index] = c.value;
        builder.set_symbol_order(order);
        builder.literal('a');
        const auto [output, error] = decompress_exact(frame({builder.end_block()}));
        EXPECT_EQ(error, INVALID_DATA);
        EXPECT_TRUE(output.empty());
    }
}

struct TableCase {
    const char* name;
    std::vector<std::uint8_t> rank;    // leading rank-code lengths, the rest 0
    std::vector<std::uint8_t> length;  // leading length-value lengths, the rest 0
    bool over_subscribed;
};

RankLengths rank_lengths(const std::vector<std::uint8_t>& head, std::uint8_t rest = 0) {
    RankLengths l;
    l.fill(rest);
    std::copy(head.begin(), head.end(), l.begin());
    return l;
}

LengthLengths length_lengths(const std::vector<std::uint8_t>& head, std::uint8_t rest = 0) {
    LengthLengths l;
    l.fill(rest);
    std::copy(head.begin(), head.end(), l.begin());
    return l;
}

// Over-subscribed code-length tables place codes beyond the decoding table: invalid data.
// Blocks of no items isolate the check; the full and incomplete sets beside them are accepted.
TEST(HandMadeBlocks, OverSubscribedCodeLengthTablesAreInvalid) {
    const TableCase cases[] = {
        {"three 1-bit rank codes", {1, 1, 1}, {}, true},
        {"1,2,2,2 rank codes", {1, 2, 2, 2}, {}, true},
        {"two 1-bit codes and one 15-bit code", {1, 1, 15}, {}, true},
        {"three 1-bit length codes", {}, {1, 1, 1}, true},
        {"two 1-bit rank codes: full", {1, 1}, {}, false},
        {"1,2,3,3 length codes: full", {}, {1, 2, 3, 3}, false},
        {"no codes at all", {}, {}, false},
        {"one 15-bit rank code", {15}, {}, false},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RankLengths rank = rank_lengths(c.rank);
        const LengthLengths length = length_lengths(c.length);
        for (const bool later_block : {false, true}) {
            SCOPED_TRACE(later_block ? "later block" : "first block");
            BlockBuilder builder;
            std::vector<Bytes> blocks;
            if (later_block) {
                builder.literal('a');
                blocks.push_back(builder.end_block());
            }
            builder.set_code_lengths(rank, length);
            blocks.push_back(builder.end_block(builder.position(), 0));
            const auto [output, error] = decompress_exact(frame(blocks));
            EXPECT_EQ(error, c.over_subscribed ? INVALID_DATA : "");
            EXPECT_EQ(output.size(), later_block ? 1u : 0u);
        }
    }
    // Every alphabet entry coded with too short a length.
    for (const bool rank_side : {true, false}) {
        SCOPED_TRACE(rank_side ? "383 rank codes of 8 bits" : "248 length codes of 7 bits");
        BlockBuilder builder;
        builder.set_code_lengths(rank_side ? rank_lengths({}, 8) : rank_lengths({}, 9),
                                 rank_side ? length_lengths({}, 8) : length_lengths({}, 7));
        EXPECT_EQ(decompress_exact(frame({builder.end_block(lz::WINDOW_START, 0)})).second, INVALID_DATA);
    }
}

// An item count beyond the bit stream decodes the zero bits that lie past the block's end.
// Each item writes at least one byte, so a count that cannot fit in the window ends in
// invalid data when the window is full, never past it.
TEST(HandMadeBlocks, ItemCountsFarBeyondTheBitStream) {
    const std::uint32_t counts[] = {4, 1000, 1u << 20, 0xFFFFFFFFu};
    for (const std::uint32_t count : counts) {
        SCOPED_TRACE(count);
        BlockBuilder builder;
        for (const char c : std::string("abc")) builder.literal(static_cast<std::uint8_t>(c));
        const Bytes block = builder.end_block(0xFFFFFFFFu, count);
        const auto [output, error] = decompress_exact(frame({block}));
        if (count > lz::WINDOW_SIZE) {
            EXPECT_EQ(error, INVALID_DATA);
        } else {
            EXPECT_TRUE(ends_cleanly(error));
        }
        EXPECT_LE(output.size(), lz::WINDOW_SIZE);
        if (error.empty()) {
            EXPECT_GE(output.size(), count);
            EXPECT_EQ(Bytes(output.begin(), output.begin() + 3), text_bytes("abc"));
        }
    }
}

// The largest lengths a damaged block can give: length values past the 244 that an encoder
// uses, and floors raised by earlier long matches (F + M up to 255 + 247). They are wrong
// data, not a failure, as long as they fit in the window.
TEST(HandMadeBlocks, LengthsBeyondTheLongestMatchStillDecode) {
    // All matches take zeros from position 0 (the history): bucket 0 holds only position 0
    // at first, and every item starts after zeros. The same slot (reduced offset d, then
    // d + 1, d + 2, ...) is taken again and again, so its floor keeps rising. The slot is never
    // filled: far up the ring (3065), or low (100), where a short stream keeps its slots in
    // chunks that are handed out only when written (lz/young_buckets.h).
    for (const std::uint32_t first_dist : {5u, 2970u}) {
        SCOPED_TRACE(first_dist);
        BlockBuilder builder;
        std::uint64_t total = 0;
        for (std::uint32_t i = 0; i < 12; ++i) {
            const std::uint32_t len = builder.match(first_dist + i, 247 - (i % 3));
            EXPECT_GE(len, 249u);
            total += len;
        }
        const auto [output, error] = decompress_exact(frame({builder.end_block()}));
        EXPECT_EQ(error, "");
        EXPECT_EQ(output.size(), total);
        EXPECT_TRUE(tavrix_test::same_bytes(output, Bytes(total, 0)));
    }
}

// A full window of matches and one more: the item that would pass the window's end fails the
// block (its bytes are never written), wherever the window is.
TEST(HandMadeBlocks, MatchThatWouldRunPastTheWindowIsInvalid) {
    BlockBuilder builder;
    // 251-byte matches of history zeros, as long as whole ones fit.
    while (builder.position() + 251 <= lz::DATA_END) ASSERT_EQ(builder.match(0, 247), 251u);
    ASSERT_LT(lz::DATA_END - builder.position(), 251u);
    const Bytes fits = frame({builder.end_block()});
    const auto [output, error] = decompress_exact(fits);
    EXPECT_EQ(error, "");
    EXPECT_EQ(output.size(), builder.position() - lz::WINDOW_START);

    BlockBuilder over;
    while (over.position() + 251 <= lz::DATA_END) over.match(0, 247);
    over.match(0, 247);
    EXPECT_EQ(decompress_exact(frame({over.end_block()})), std::make_pair(Bytes(), std::string(INVALID_DATA)));
}

struct WindowEndCase {
    const char* name;
    int literals;       // zero bytes coded as literals first
    char last;          // 'p' a pair, 'm' a 4-byte match, 'M' a 251-byte match, '-' nothing
    bool fits;
};

const WindowEndCase WINDOW_END_CASES[] = {
    {"literals up to the end", 8, '-', true},
    {"a literal starting at the end", 9, '-', false},
    {"a pair ending at the end", 6, 'p', true},
    {"a pair starting one byte before the end", 7, 'p', false},
    {"a match ending at the end", 4, 'm', true},
    {"a match one byte over", 5, 'm', false},
    {"a long match far over", 0, 'M', false},
};

// Codes the case's items on `builder`, which stands 8 bytes before the data area's end.
void code_window_end_items(BlockBuilder& builder, const WindowEndCase& c) {
    for (int i = 0; i < c.literals; ++i) builder.literal(0);
    if (c.last == 'p') builder.pair();
    if (c.last == 'm') {
        ASSERT_EQ(builder.match(0, 0), 4u);
    }
    if (c.last == 'M') builder.match(0, 247);
}

// Items at the window's very end, decoded in place: each item must end inside the data area.
// Each item is checked on its own, not only through the block's stored end: with a stored end
// at the data area's end, an item one byte over would also fail that check, so the cases run
// with stored ends above it too, which a damaged block may carry.
TEST(HandMadeBlocks, ItemsAtTheEndOfTheWindow) {
    constexpr std::uint32_t START = lz::DATA_END - 8;
    for (const std::uint32_t stored_end : {lz::DATA_END, lz::DATA_END + 1, lz::DATA_END + 2, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << "stored end " << stored_end);
        for (const WindowEndCase& c : WINDOW_END_CASES) {
            SCOPED_TRACE(c.name);
            BlockBuilder builder(START);
            code_window_end_items(builder, c);
            const Bytes block = builder.end_block(stored_end);
            DirectDecoder direct;
            const auto decoded = direct.decode(block, START);
            if (c.fits) {
                ASSERT_TRUE(decoded);
                EXPECT_EQ(decoded->end, lz::DATA_END);
            } else {
                EXPECT_FALSE(decoded) << "end " << decoded->end;
            }
        }
    }
}

// The same items at the end of a stream's first window, with a stored end above the data area:
// an item that does not fit is invalid data, and the output ends where the window's data ends
// before that block; not one byte comes from the slack behind it.
TEST(HandMadeBlocks, ItemsPastTheWindowGiveNothingFromTheSlack) {
    for (const WindowEndCase& c : WINDOW_END_CASES) {
        if (c.fits) continue;
        SCOPED_TRACE(c.name);
        BlockBuilder builder;
        // Zeros up to 8 bytes before the end: 251-byte matches of the history, then literals.
        while (builder.position() + 251 <= lz::DATA_END - 8) ASSERT_EQ(builder.match(0, 247), 251u);
        while (builder.position() < lz::DATA_END - 8) builder.literal(0);
        const Bytes filler = builder.end_block();
        code_window_end_items(builder, c);
        const auto [output, error] = decompress_exact(frame({filler, builder.end_block(lz::DATA_END + 1)}));
        EXPECT_EQ(error, INVALID_DATA);
        EXPECT_EQ(output.size(), lz::WINDOW_SIZE - 8);
        EXPECT_EQ(std::count(output.begin(), output.end(), 0), static_cast<std::ptrdiff_t>(output.size()));
    }
}

struct StoredEndCase {
    const char* name;
    std::uint32_t stored_end;
    bool invalid;
};

// The stored end position must not lie below the position the block's items reach: below
// its start the block cannot be, and items that run past its own end are damage too (the
// decoder rejects them, which also bounds its work by the bytes it delivers). Above the
// position reached it is ignored, and the next block starts after the last item.
TEST(HandMadeBlocks, StoredEndPositions) {
    const std::string items = "hello";
    for (const bool later_block : {false, true}) {
        SCOPED_TRACE(later_block ? "later block" : "first block");
        const std::uint32_t start = lz::WINDOW_START + (later_block ? 3 : 0);
        const std::uint32_t reached = start + static_cast<std::uint32_t>(items.size());
        const StoredEndCase cases[] = {
            {"zero", 0, true},
            {"one below the start", start - 1, true},
            {"the start", start, true},
            {"inside the block", start + 2, true},
            {"one below the position reached", reached - 1, true},
            {"the position reached", reached, false},
            {"beyond the position reached", reached + 100, false},
            {"the largest value", 0xFFFFFFFFu, false},
        };
        for (const StoredEndCase& c : cases) {
            SCOPED_TRACE(c.name);
            BlockBuilder builder;
            std::vector<Bytes> blocks;
            if (later_block) {
                for (const char ch : std::string("abc")) builder.literal(static_cast<std::uint8_t>(ch));
                blocks.push_back(builder.end_block());
            }
            for (const char ch : items) builder.literal(static_cast<std::uint8_t>(ch));
            blocks.push_back(builder.end_block(c.stored_end));
            // A following block, which starts after the last item.
            builder.literal('!');
            blocks.push_back(builder.end_block());
            const auto [output, error] = decompress_exact(frame(blocks));
            const std::string before = later_block ? "abc" : "";
            if (c.invalid) {
                EXPECT_EQ(error, INVALID_DATA);
                EXPECT_EQ(output, text_bytes(before));
            } else {
                EXPECT_EQ(error, "");
                EXPECT_EQ(output, text_bytes(before + items + "!"));
            }
        }
    }
}

// A block of no items: a stored end at or above its start is fine and adds nothing, one below
// it is not.
TEST(HandMadeBlocks, EmptyBlocks) {
    for (const std::uint32_t offset : {0u, 1u, 1000u}) {
        BlockBuilder builder;
        builder.literal('x');
        const Bytes first = builder.end_block();
        const Bytes empty = builder.end_block(builder.position() + offset, 0);
        builder.literal('y');
        EXPECT_EQ(decompress_exact(frame({first, empty, builder.end_block()})),
                  std::make_pair(text_bytes("xy"), std::string()));
    }
    BlockBuilder builder;
    builder.literal('x');
    const Bytes first = builder.end_block();
    EXPECT_EQ(decompress_exact(frame({first, builder.end_block(builder.position() - 1, 0)})),
              std::make_pair(text_bytes("x"), std::string(INVALID_DATA)));
}

struct SourceCase {
    const char* name;
    std::uint32_t dist;
    bool before_start;  // the source lies before the block's start
};

// A block that starts below positions the buckets already hold. Through the driver this takes
// a block whose stored end lies before its last items, which is rejected; so the block decoder
// is called here with such a start directly. A match may then name a source at or after its
// own position: one at the position itself would copy a byte onto itself forever, one after it
// reads bytes not yet written. Neither may hang or leave the window; sources before the
// position still work.
TEST(HandMadeBlocks, LaterBlockStartMovedBackBelowBucketPositions) {
    {
        SCOPED_TRACE("through the driver");
        BlockBuilder builder;
        for (int i = 0; i < 10; ++i) builder.literal('a');
        EXPECT_EQ(decompress_exact(frame({builder.end_block(lz::WINDOW_START + 4)})),
                  std::make_pair(Bytes(), std::string(INVALID_DATA)));
    }
    const SourceCase cases[] = {
        {"source after the position (the newest entry)", 0, false},
        {"source one after the position", 4, false},
        {"source at the position", 5, false},
        {"source before the position", 7, true},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        BlockBuilder builder;
        // Ten 'a's: positions start+2 .. start+9 enter the bucket of "aa" (entries at dist 0
        // (start+9) to 7 (start+2)); the next block is started after four of them.
        for (int i = 0; i < 10; ++i) builder.literal('a');
        const Bytes first = builder.end_block();
        constexpr std::uint32_t MOVED_START = lz::WINDOW_START + 4;
        builder.restart_at(MOVED_START);
        builder.match(c.dist, 0);
        const Bytes second = builder.end_block();

        DirectDecoder direct;
        ASSERT_TRUE(direct.decode(first, lz::WINDOW_START));
        const auto r = direct.decode(second, MOVED_START);
        if (c.before_start) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->end, MOVED_START + 4);  // a 4-byte match of "aaaa"
        } else if (r) {
            EXPECT_GE(r->end, MOVED_START);
            EXPECT_LE(r->end, lz::DATA_END);
        }
    }
}

}  // namespace
}  // namespace tavrix_test::damage
