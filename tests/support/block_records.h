// The block records of a stream, found the way the decoder frames them: the stream header,
// then records of a little-endian length field and that many block bytes, until a length of
// 0 ends the stream (docs/format.md, "Stream"). Used by tests that cut, flip or compare
// single blocks, and by the decompress fuzz harness, on well-formed and damaged streams alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lumo/lumo/stream_format.h"

namespace tavrix_test {

struct BlockRecord {
    std::size_t offset;  // of the block's first byte in the stream, just after its length field
    std::size_t length;  // the length field's value

    std::size_t field_offset() const { return offset - lumo::LENGTH_FIELD_BYTES; }
    std::size_t end() const { return offset + length; }
    std::span<const std::uint8_t> bytes(std::span<const std::uint8_t> stream) const {
        return stream.subspan(offset, length);
    }
};

// How a walk ended, in the order the decoder would meet it.
enum class StreamEnd {
    Terminator,  // a length of 0
    CutShort,    // the stream ends inside its header, a length field or a block
    TooLong,     // a length that no block can have
};

struct BlockWalk {
    std::vector<BlockRecord> records;  // every whole block before the end
    StreamEnd end;
    std::size_t end_offset;  // past the terminator; else where the field or block that ended the walk starts
};

BlockWalk walk_block_records(std::span<const std::uint8_t> stream);

}  // namespace tavrix_test
