// The block-record walker.
#include "support/block_records.h"

#include "lumo/common/byte_order.h"
#include "lumo/lz/lz_format.h"

namespace tavrix_test {

// Steps from one length field to the next without decoding a block, and returns at the first
// terminator, oversized length or cut with the whole blocks found before it; bytes after a
// terminator are not looked at.
BlockWalk walk_block_records(std::span<const std::uint8_t> stream) {
    BlockWalk walk{{}, StreamEnd::CutShort, 0};
    if (stream.size() < lumo::STREAM_HEADER_BYTES) return walk;
    std::size_t pos = lumo::STREAM_HEADER_BYTES;
    for (;;) {
        // Set before pos moves past the field, so a block cut short is reported at its length
        // field.
        walk.end_offset = pos;
        if (stream.size() - pos < lumo::LENGTH_FIELD_BYTES) {
            walk.end = StreamEnd::CutShort;
            return walk;
        }
        const std::uint32_t length = lumo::load32_le(stream.data() + pos);
        if (length == 0) {
            walk.end = StreamEnd::Terminator;
            walk.end_offset = pos + lumo::LENGTH_FIELD_BYTES;
            return walk;
        }
        // The decoder reads a block into a buffer of this size and rejects larger lengths.
        if (length >= lumo::lz::BLOCK_BUFFER_SIZE) {
            walk.end = StreamEnd::TooLong;
            return walk;
        }
        pos += lumo::LENGTH_FIELD_BYTES;
        // pos never exceeds the stream size, so the subtraction cannot wrap, and pos moves on only
        // by a length that fits.
        if (stream.size() - pos < length) {
            walk.end = StreamEnd::CutShort;
            return walk;
        }
        walk.records.push_back({pos, length});
        pos += length;
    }
}

}  // namespace tavrix_test
