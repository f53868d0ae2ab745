// How the encoder chooses its items: the search depths (LzConfig) and the fixed rules of the
// hash and the look-ahead. docs/format.md, "How the encoder chooses its items", describes the
// parse these names belong to; with the default depths an encoder that follows it writes the
// very same bytes. None of it is part of the format: the decoder needs nothing from here.
#pragma once

#include <cstdint>

namespace lumo::lz {

// The tuning record (a constant; the stream does not record it). Other depths give other,
// equally valid, streams.
struct LzConfig {
    std::uint64_t match_depth = 48;   // most candidates find_match examines at one position
    std::uint64_t lazy_depth_1 = 32;  // look-ahead candidates at the position after a match's start
    std::uint64_t lazy_depth_2 = 16;  // look-ahead candidates two positions after it
};

inline constexpr LzConfig DEFAULT_LZ_CONFIG{};

// The hash of the four bytes at a position, (x * HASH_MULTIPLIER + x / HASH_MULTIPLIER) mod
// HASH_SIZE of their little-endian value x, picks the hash chain within the position's bucket.
inline constexpr std::uint32_t HASH_SIZE = 3591;
inline constexpr std::uint32_t HASH_MULTIPLIER = 13131;

// The look-ahead tests only matches of at most LAZY_MAX_LENGTH bytes. A match of L bytes gives
// way when the next position has an earlier occurrence of L + LAZY_LONGER_NEAR bytes, or of
// L + LAZY_LONGER_FAR when its offset takes FAR_EXTRA_BITS extra bits or more: a far offset
// costs more to code, so the match there yields to one byte more, a near one only to two. The
// position after that is held to the same length, one byte less when the predicted pair is at
// the match's start.
inline constexpr std::uint32_t LAZY_MAX_LENGTH = 123;
inline constexpr std::uint32_t FAR_EXTRA_BITS = 8;
inline constexpr std::uint32_t LAZY_LONGER_FAR = 1;
inline constexpr std::uint32_t LAZY_LONGER_NEAR = 2;

}  // namespace lumo::lz
