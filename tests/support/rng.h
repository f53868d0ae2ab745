// The seeded generator of tests, fuzz seeds and the benchmark's synthetic data: SplitMix64.
// It is fully specified, so every platform draws the same cases and the same bytes (the
// standard library's distributions differ between implementations). Header-only and free of
// dependencies, so that fuzz/ and bench/ include it through the tests folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrix_test {

class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform enough in [0, bound) for tests and synthetic data (the modulo bias does not
    // matter there); bound must be nonzero.
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }
    // Uniform in [lo, hi].
    std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }
    std::vector<std::uint8_t> bytes(std::size_t n) {
        std::vector<std::uint8_t> out(n);
        for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(next());
        return out;
    }

private:
    std::uint64_t state_;
};

}  // namespace tavrix_test
