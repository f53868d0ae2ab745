// Streams and blocks cut short: prefixes of small streams, and blocks cut at every length
// inside their own length field.
#include <gtest/gtest.h>

#include "damage/damage_support.h"
#include "lumo/lumo/stream_format.h"
#include "support/block_records.h"

namespace tavrix_test::damage {
namespace {

struct Sample {
    const char* name;
    Bytes data;
};

std::vector<Sample> small_samples() {
    const std::string text = "It was the best of times, it was the worst of times, it was the age of wisdom.\n";
    Rng rng(11);
    return {
        {"one byte", {'q'}},
        {"text", Bytes(text.begin(), text.end())},
        {"run", Bytes(300, 'x')},
        {"random", rng.bytes(160)},
    };
}

bool is_prefix(const Bytes& prefix, const Bytes& whole) {
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// Where to cut a stream for the driver: every length through the header, the length fields
// and the terminator, and through the first and last 8 bytes of each block. The driver reads a
// block whole or not at all, so the cuts deeper inside a block all take the same path; every
// 40th stands for them (the decoder's view of cut blocks is tested below, at every length).
std::vector<std::size_t> cut_points(const Bytes& stream) {
    const BlockWalk walk = walk_block_records(stream);
    EXPECT_EQ(walk.end, StreamEnd::Terminator);
    std::vector<std::size_t> cuts;
    const auto all = [&](std::size_t from, std::size_t to) {
        for (std::size_t pos = from; pos < to; ++pos) cuts.push_back(pos);
    };
    all(0, lumo::STREAM_HEADER_BYTES);
    for (const BlockRecord& record : walk.records) {
        all(record.field_offset(), record.offset);
        for (std::size_t pos = record.offset, i = 0; pos < record.end(); ++i, ++pos) {
            if (i < 8 || record.end() - pos <= 8 || i % 40 == 0) cuts.push_back(pos);
        }
    }
    all(walk.end_offset - lumo::LENGTH_FIELD_BYTES, walk.end_offset);
    return cuts;
}

// A stream cut anywhere before the end of its terminator ends inside a length field or a
// block, which the driver reads whole: the source's end-of-data error, never a decoded block
// of cut data. Whatever was written before stays: the blocks before the cut.
TEST(Truncation, PrefixesOfAStreamEndWithTheSourcesError) {
    const std::vector<Sample> samples = small_samples();
    // Two hand-made blocks, so that a cut after the first one keeps the first block's bytes.
    BlockBuilder builder;
    for (const char c : std::string("first")) builder.literal(static_cast<std::uint8_t>(c));
    const Bytes first = builder.end_block();
    for (const char c : std::string("second")) builder.literal(static_cast<std::uint8_t>(c));
    const Bytes two_blocks = frame({first, builder.end_block()});
    const std::size_t after_first = walk_block_records(two_blocks).records.at(0).end();

    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.name);
        const Bytes stream = compress_bytes(sample.data);
        ASSERT_EQ(decompress_exact(stream), std::make_pair(sample.data, std::string()));
        for (const std::size_t cut : cut_points(stream)) {
            const auto [output, error] = decompress_exact({stream.data(), cut});
            ASSERT_EQ(error, END_OF_DATA) << "cut at " << cut;
            // One block: all of it is written once the cut lies in the terminator.
            ASSERT_EQ(output, cut < stream.size() - lumo::LENGTH_FIELD_BYTES ? Bytes() : sample.data) << "cut at " << cut;
        }
    }
    {
        SCOPED_TRACE("two blocks");
        const std::string whole = "firstsecond";
        ASSERT_EQ(decompress_exact(two_blocks), std::make_pair(Bytes(whole.begin(), whole.end()), std::string()));
        for (const std::size_t cut : cut_points(two_blocks)) {
            const auto [output, error] = decompress_exact({two_blocks.data(), cut});
            ASSERT_EQ(error, END_OF_DATA) << "cut at " << cut;
            ASSERT_TRUE(is_prefix(output, Bytes(whole.begin(), whole.end()))) << "cut at " << cut;
            ASSERT_EQ(output.size(), cut < after_first ? 0u : cut < two_blocks.size() - lumo::LENGTH_FIELD_BYTES ? 5u : 11u)
                << "cut at " << cut;
        }
    }
}

// A block whose length field says it is shorter than it was: the decoder sees the cut block.
// Its symbol order, header and code-length tables must lie inside it, so cuts inside them are
// invalid data; cuts in the bit stream decode zeros past the end and may give anything.
TEST(Truncation, EveryCutOfAFirstBlockInsideItsOwnLength) {
    constexpr std::size_t FIXED_PART = lz::SYMBOL_ORDER_BYTES + lz::BLOCK_HEADER_BYTES +
                                       lz::RANK_TABLE_BYTES + lz::LENGTH_TABLE_BYTES;
    for (const Sample& sample : small_samples()) {
        SCOPED_TRACE(sample.name);
        const Bytes stream = compress_bytes(sample.data);
        const BlockWalk walk = walk_block_records(stream);
        ASSERT_EQ(walk.records.size(), 1u);
        const auto bytes = walk.records[0].bytes(stream);
        const Bytes block(bytes.begin(), bytes.end());
        ASSERT_GT(block.size(), FIXED_PART);
        const auto pristine = lz::LzDecoder::create();
        DirectDecoder direct;
        for (std::size_t cut = 0; cut <= block.size(); ++cut) {
            direct.state() = *pristine;
            const auto decoded = direct.decode({block.data(), cut}, lz::WINDOW_START);
            if (cut < FIXED_PART) {
                ASSERT_FALSE(decoded) << "cut at " << cut;
            } else if (decoded) {
                ASSERT_GE(decoded->end, lz::WINDOW_START) << "cut at " << cut;
                ASSERT_LE(decoded->consumed, cut) << "cut at " << cut;
            }
        }
        // The whole block, from the same state, decodes to the sample.
        direct.state() = *pristine;
        const auto whole = direct.decode(block, lz::WINDOW_START);
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->end - lz::WINDOW_START, sample.data.size());
        EXPECT_EQ(whole->consumed, block.size());
    }
}

// The same for a later block, which has no symbol order: its header and tables must fit.
TEST(Truncation, EveryCutOfALaterBlockInsideItsOwnLength) {
    constexpr std::size_t FIXED_PART = lz::BLOCK_HEADER_BYTES + lz::RANK_TABLE_BYTES + lz::LENGTH_TABLE_BYTES;
    BlockBuilder builder;
    for (const char c : std::string("abcabcabc")) builder.literal(static_cast<std::uint8_t>(c));
    const Bytes first = builder.end_block();
    builder.match(0, 0);
    builder.literal('!');
    const Bytes second = builder.end_block();

    DirectDecoder direct;
    ASSERT_TRUE(direct.decode(first, lz::WINDOW_START));
    const auto after_first = std::make_unique<lz::LzDecoder>(direct.state());  // megabytes: heap
    for (std::size_t cut = 0; cut <= second.size(); ++cut) {
        direct.state() = *after_first;
        const auto decoded = direct.decode({second.data(), cut}, lz::WINDOW_START + 9);
        if (cut < FIXED_PART) {
            ASSERT_FALSE(decoded) << "cut at " << cut;
        } else if (decoded) {
            ASSERT_LE(decoded->consumed, cut) << "cut at " << cut;
        }
    }
}

}  // namespace
}  // namespace tavrix_test::damage
