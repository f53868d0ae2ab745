// Young buckets (young_buckets.h) against the full layout: a state that starts young must give
// the very blocks, bytes and model of one grown before its first item, whether it stays young,
// grows at a block's start or grows in the middle of a block, in the encoder and the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lumo/lz/lz_decoder.h"
#include "lumo/lz/lz_encoder.h"
#include "support/data.h"
#include "support/lz_models.h"

namespace lumo::lz {
namespace {

using Bytes = std::vector<std::uint8_t>;

using Buffers = tavrix_test::LzBuffers;

// One stream coded block by block, `slice` bytes of input offered to each block, and decoded
// back block by block.
struct Coded {
    std::vector<Bytes> blocks;
    Bytes decoded;
    std::unique_ptr<LzEncoder> enc = LzEncoder::create();
    std::unique_ptr<LzDecoder> dec = LzDecoder::create();
    // Per block: was the state still young after it (encoder, decoder)?
    std::vector<bool> enc_young, dec_young;
};

Coded code(const Bytes& data, std::uint32_t slice, bool grown_from_start) {
    Coded c;
    if (grown_from_start) {
        c.enc->grow();
        c.dec->grow();
    }
    Buffers buf;
    std::memcpy(buf.window.get() + WINDOW_START, data.data(), data.size());
    const std::uint32_t end = WINDOW_START + static_cast<std::uint32_t>(data.size());
    for (std::uint32_t start = WINDOW_START; start < end;) {
        const std::uint32_t slice_end = std::min(end, start + slice);
        const auto [next, length] =
            c.enc->encode_block(DEFAULT_LZ_CONFIG, buf.window.get(), slice_end, buf.block.get(), start);
        c.blocks.emplace_back(buf.block.get(), buf.block.get() + length);
        const auto r = c.dec->decode_block({buf.block.get(), length}, buf.out.get(), start);
        if (!r || r->end != next) {
            ADD_FAILURE() << "block at " << start << " did not decode";
            return c;
        }
        c.enc_young.push_back(c.enc->is_young());
        c.dec_young.push_back(c.dec->is_young());
        start = next;
    }
    c.decoded.assign(buf.out.get() + WINDOW_START, buf.out.get() + end);
    return c;
}

using tavrix_test::expect_equal_buckets;

void expect_equal_chains(const LzEncoder& a, const LzEncoder& b) {
    for (std::uint32_t i = 0; i < NUM_BUCKETS; ++i) {
        for (std::uint32_t h = 0; h < HASH_SIZE; ++h) {
            ASSERT_EQ(a.chains[i].head(h), b.chains[i].head(h)) << "bucket " << i << " hash " << h;
        }
        for (std::uint16_t s = 0; s < RING_SIZE; ++s) {
            ASSERT_EQ(a.chains[i].link(s), b.chains[i].link(s)) << "bucket " << i << " slot " << s;
        }
    }
}

// The young run against the full one: same blocks, same bytes, and once grown the same model.
void expect_same_as_full(const Bytes& data, std::uint32_t slice) {
    Coded young = code(data, slice, false);
    const Coded full = code(data, slice, true);
    ASSERT_EQ(young.blocks.size(), full.blocks.size());
    for (std::size_t i = 0; i < young.blocks.size(); ++i) {
        ASSERT_EQ(young.blocks[i], full.blocks[i]) << "block " << i;
    }
    ASSERT_EQ(young.decoded, data);
    young.enc->grow();
    young.dec->grow();
    expect_equal_buckets(*young.enc, *full.enc);
    expect_equal_buckets(*young.dec, *full.dec);
    expect_equal_chains(*young.enc, *full.enc);
}

// Is a stream of these bytes, coded as one block, still young at its end?
bool stays_young(const Bytes& data) {
    const Coded c = code(data, static_cast<std::uint32_t>(data.size()), false);
    return c.enc_young.back();
}

// The shortest prefix of `data` that makes a bucket grow (a bucket's ring would reach slot
// YOUNG_SLOTS) while coded as one block.
std::size_t growing_length(const Bytes& data) {
    std::size_t lo = 1, hi = data.size();  // young at lo, grown at hi
    EXPECT_TRUE(stays_young(Bytes(data.begin(), data.begin() + 1)));
    EXPECT_FALSE(stays_young(data));
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        (stays_young(Bytes(data.begin(), data.begin() + mid)) ? lo : hi) = mid;
    }
    return hi;
}

// Bytes whose items crowd into one bucket: a marker byte before each random byte, so that every
// item at a random byte has the context (marker, non-alphanumeric).
Bytes one_bucket_heavy(std::size_t n, std::uint64_t seed) {
    const Bytes r = tavrix_test::random_bytes(n / 2, seed);
    Bytes v;
    for (const std::uint8_t b : r) {
        v.push_back(0x01);
        v.push_back(static_cast<std::uint8_t>(b | 0x80));
    }
    return v;
}

Bytes repeated(const Bytes& unit, int times) {
    Bytes v;
    for (int i = 0; i < times; ++i) v.insert(v.end(), unit.begin(), unit.end());
    return v;
}

// Around the item whose bucket outgrows the young rings, in one block: the last prefixes that
// stay young, the first that grow in their block's last items, and longer ones that grow in
// the middle of it.
TEST(YoungBuckets, StreamsAndModelsEqualTheFullLayoutAroundTheGrowth) {
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"text", tavrix_test::text_like(20000, 3)},
        {"one bucket", one_bucket_heavy(4000, 4)},
        {"random", tavrix_test::random_bytes(YOUNG_BYTES, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = growing_length(c.data);
        SCOPED_TRACE(n);
        for (const std::size_t len : {n - 2, n - 1, n, n + 1, n + 2, n + 100, std::min(c.data.size(), 2 * n)}) {
            SCOPED_TRACE(len);
            const Bytes prefix(c.data.begin(), c.data.begin() + len);
            const Coded young = code(prefix, static_cast<std::uint32_t>(len), false);
            ASSERT_EQ(young.enc_young.back(), len < n);
            // The decoder grows at the same item: its buckets are the encoder's.
            EXPECT_EQ(young.dec_young, young.enc_young);
            expect_same_as_full(prefix, static_cast<std::uint32_t>(len));
        }
    }
}

// Several young blocks, then the growth in a later block, in its middle or at its start when it
// would take the stream past the young budget; and a first block already past the budget.
TEST(YoungBuckets, StreamsAndModelsEqualTheFullLayoutAcrossBlocks) {
    struct Case {
        const char* name;
        Bytes data;
        std::uint32_t slice;
        bool young_after_first_block;
    };
    const Case cases[] = {
        {"text, grown mid-block", tavrix_test::text_like(30000, 6), 700, true},
        {"one bucket, grown mid-block", one_bucket_heavy(3000, 7), 300, true},
        {"random, grown mid-block", tavrix_test::random_bytes(YOUNG_BYTES + 30000, 8), 20000, true},
        {"repeats, grown at the budget", repeated(tavrix_test::random_bytes(1000, 10), 70), 20000, true},
        {"mixed, long first block", tavrix_test::mixed(YOUNG_BYTES + 1, 9), YOUNG_BYTES + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Coded young = code(c.data, c.slice, false);
        ASSERT_GE(young.enc_young.size(), 1u);
        EXPECT_EQ(young.enc_young.front(), c.young_after_first_block);
        EXPECT_FALSE(young.enc_young.back());
        expect_same_as_full(c.data, c.slice);
    }
}

// A damaged block decodes alike on both layouts: the young item loop is a copy of the full one,
// so every way a damaged stream can end (refused, or bytes with an end position) must be the
// same, and so must the model left behind. Bytes after the block header are replaced (code
// lengths, bit stream) and the block is cut short, in short streams that stay young and one
// that grows in the middle.
TEST(YoungBuckets, DamagedBlocksDecodeAlikeOnBothLayouts) {
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"text", tavrix_test::text_like(3000, 21)},
        {"one bucket", one_bucket_heavy(3000, 22)},
        {"random", tavrix_test::random_bytes(2000, 23)},
        {"one bucket, grows", one_bucket_heavy(8000, 24)},
    };
    const auto rng_bytes = tavrix_test::random_bytes(4096, 25);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Coded clean = code(c.data, static_cast<std::uint32_t>(c.data.size()), false);
        ASSERT_EQ(clean.blocks.size(), 1u);
        const Bytes& block = clean.blocks[0];
        const std::size_t header = SYMBOL_ORDER_BYTES + BLOCK_HEADER_BYTES;
        ASSERT_GT(block.size(), header);
        std::vector<Bytes> damaged;
        for (std::size_t k = 0; k < 24; ++k) {
            Bytes d = block;
            const std::size_t at = header + (rng_bytes[2 * k] | rng_bytes[2 * k + 1] << 8) % (block.size() - header);
            d[at] ^= static_cast<std::uint8_t>(rng_bytes[2048 + k] | 1);
            damaged.push_back(std::move(d));
        }
        for (const std::size_t keep : {header + 1, header + 40, block.size() / 2, block.size() - 1}) {
            damaged.emplace_back(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(keep));
        }
        Buffers young_buf, full_buf;
        for (std::size_t k = 0; k < damaged.size(); ++k) {
            SCOPED_TRACE(k);
            auto young = LzDecoder::create();
            auto full = LzDecoder::create();
            full->grow();
            const auto a = young->decode_block(damaged[k], young_buf.out.get(), WINDOW_START);
            const auto b = full->decode_block(damaged[k], full_buf.out.get(), WINDOW_START);
            ASSERT_EQ(a.has_value(), b.has_value());
            if (a) {
                ASSERT_EQ(a->end, b->end);
                ASSERT_EQ(a->consumed, b->consumed);
                ASSERT_EQ(0, std::memcmp(young_buf.out.get() + WINDOW_START, full_buf.out.get() + WINDOW_START,
                                         a->end - WINDOW_START));
            }
            // Comparing whole models reads every page of both: every fourth copy is enough.
            if (k % 4 == 0) {
                young->grow();
                expect_equal_buckets(*young, *full);
            }
        }
    }
}

// A state reset for the next stream is young again, whatever the last stream left: the next
// short stream is coded as by a fresh state.
TEST(YoungBuckets, AResetStateIsYoungAgain) {
    const Bytes grown_input = tavrix_test::text_like(20000, 11);
    const Bytes short_input = tavrix_test::text_like(800, 12);
    const Coded fresh = code(short_input, 800, false);
    Coded reused = code(grown_input, 20000, false);
    ASSERT_FALSE(reused.enc->is_young());
    ASSERT_FALSE(reused.dec->is_young());
    ASSERT_TRUE(reused.enc->reset());
    ASSERT_TRUE(reused.dec->reset());
    EXPECT_TRUE(reused.enc->is_young());
    EXPECT_TRUE(reused.dec->is_young());

    Buffers buf;
    std::memcpy(buf.window.get() + WINDOW_START, short_input.data(), short_input.size());
    const std::uint32_t end = WINDOW_START + static_cast<std::uint32_t>(short_input.size());
    const auto [next, length] =
        reused.enc->encode_block(DEFAULT_LZ_CONFIG, buf.window.get(), end, buf.block.get(), WINDOW_START);
    ASSERT_EQ(next, end);
    EXPECT_EQ(Bytes(buf.block.get(), buf.block.get() + length), fresh.blocks.at(0));
    const auto r = reused.dec->decode_block({buf.block.get(), length}, buf.out.get(), WINDOW_START);
    ASSERT_TRUE(r);
    EXPECT_EQ(Bytes(buf.out.get() + WINDOW_START, buf.out.get() + end), short_input);
    EXPECT_TRUE(reused.enc->is_young());
    EXPECT_TRUE(reused.dec->is_young());
}

}  // namespace
}  // namespace lumo::lz
