// Shared helpers for the Huffman tests: a portable seeded PRNG and code bit strings.
#pragma once

#include <cstdint>
#include <string>

namespace lumo::huffman::test {

// SplitMix64: fully specified, so every platform draws the same cases (the standard
// distributions are not portable across library implementations).
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Uniform enough in [0, bound) for test purposes; bound must be nonzero.
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }

    // Uniform in [lo, hi].
    std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }

private:
    std::uint64_t state_;
};

// The low `length` bits of `code`, most significant first ("" for no code).
inline std::string code_bits(std::uint16_t code, unsigned length) {
    std::string bits;
    for (unsigned i = length; i-- > 0;) {
        bits.push_back(((code >> i) & 1U) != 0 ? '1' : '0');
    }
    return bits;
}

}  // namespace lumo::huffman::test
