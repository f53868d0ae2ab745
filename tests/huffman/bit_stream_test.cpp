// The block's bit stream: the writer's bytes and padding, and the reader's view of them,
// including the zeros it reads past the end of a block.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "lumo/huffman/bit_stream.h"

namespace lumo::huffman {
namespace {

using Bits = std::vector<std::pair<std::uint32_t, unsigned>>;  // (value, bit count) in order

struct StreamCase {
    const char* name;
    Bits puts;
    std::vector<std::uint8_t> bytes;
};

std::vector<StreamCase> stream_cases() {
    return {
        {"nothing: one zero byte", {}, {0x00}},
        {"one bit", {{1, 1}}, {0x80}},
        {"a whole byte gets a zero byte after it", {{0xA5, 8}}, {0xA5, 0x00}},
        {"codes run across bytes", {{0x5, 3}, {0x1FF, 9}, {0x2, 2}}, {0xBF, 0xF8}},
        {"32 bits: five bytes, the last zero", {{0xDEADBEEF, 32}}, {0xDE, 0xAD, 0xBE, 0xEF, 0x00}},
        {"33 bits: the 33rd is the top of the fifth byte",
         {{0x7FFFFFFF, 31}, {0x3, 2}},
         {0xFF, 0xFF, 0xFF, 0xFF, 0x80}},
        {"zero-bit puts write nothing", {{0, 0}, {0x3, 2}, {0, 0}}, {0xC0}},
        {"a 15-bit code after 30 bits",
         {{0, 30}, {0x7FFF, 15}},
         {0x00, 0x00, 0x00, 0x03, 0xFF, 0xF8}},
    };
}

TEST(BitStream, WriterPacksMostSignificantBitFirstAndPads) {
    for (const StreamCase& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> out(64, 0xEE);
        BitWriter writer(out.data());
        for (const auto& [value, n] : c.puts) {
            writer.put(value, n);
            writer.flush();
        }
        out.resize(static_cast<std::size_t>(writer.finish() - out.data()));
        EXPECT_EQ(out, c.bytes);
    }
}

TEST(BitStream, ReaderGivesBackWhatWasWrittenThenZeros) {
    for (const StreamCase& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        // The block's bytes after two bytes of something else, read from there.
        std::vector<std::uint8_t> block = {0xFF, 0xFF};
        block.insert(block.end(), c.bytes.begin(), c.bytes.end());
        BitReader reader(block.data(), block.size(), 2);
        for (const auto& [value, n] : c.puts) {
            reader.refill();
            EXPECT_EQ(reader.peek(n), value);
            reader.consume(n);
        }
        // Padding and then the bytes past the block's end all read as zeros.
        for (int i = 0; i < 4; ++i) {
            reader.refill();
            EXPECT_EQ(reader.peek(32), 0u);
            reader.consume(32);
        }
    }
}

// Past the end the reader fetches nothing from memory: a block whose last bytes are ones reads
// them, then zeros, wherever the end falls within a 32-bit word.
TEST(BitStream, ReaderStopsAtTheBlockEndInsideAWord) {
    const std::vector<std::uint8_t> ones(8, 0xFF);
    for (std::size_t size = 1; size <= ones.size(); ++size) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> block(ones.begin(), ones.begin() + static_cast<std::ptrdiff_t>(size));
        BitReader reader(block.data(), block.size(), 0);
        for (std::size_t bit = 0; bit < 8 * size + 40; ++bit) {
            reader.refill();
            ASSERT_EQ(reader.peek(1), bit < 8 * size ? 1u : 0u) << "bit " << bit;
            reader.consume(1);
        }
    }
}

}  // namespace
}  // namespace lumo::huffman
