// LzConfig: the encoder's tuning record (a constant; the stream does not record it).
#pragma once

#include <cstdint>

namespace lumo::lz {

struct LzConfig {
    std::uint64_t match_depth = 48;   // most candidates find_match examines at one position
    std::uint64_t lazy_depth_1 = 32;  // look-ahead candidates at the position after a match's start
    std::uint64_t lazy_depth_2 = 16;  // look-ahead candidates two positions after it
};

inline constexpr LzConfig DEFAULT_LZ_CONFIG{};

}  // namespace lumo::lz
