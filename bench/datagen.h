// The benchmark's synthetic input: deterministic mixed text and binary data of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrix_bench {

// The default size: more than two 16 MiB windows, so that window slides and matches into the
// history of an earlier window are measured too.
inline constexpr std::size_t DEFAULT_SYNTHETIC_BYTES = 36u << 20;

// `size` bytes made from `seed` alone (same seed, same bytes, on every machine): segments of
// word text, log lines, fixed-size binary records, random noise, and near and far repeats of
// earlier segments, some of them from more than one window back.
std::vector<std::uint8_t> generate_mixed(std::size_t size, std::uint64_t seed = 1);

}  // namespace tavrix_bench
