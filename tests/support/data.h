// Deterministic test inputs: random bytes, text-like data, runs and mixtures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/rng.h"

namespace tavrix_test {

inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint64_t seed) {
    return Rng(seed).bytes(n);
}

// Words from a small vocabulary with punctuation: compresses like prose.
inline std::vector<std::uint8_t> text_like(std::size_t n, std::uint64_t seed) {
    static const char* const WORDS[] = {"the", "of", "and", "compress", "window", "bucket", "match", "literal",
                                        "Huffman", "stream", "block", "rank", "pair", "predictor", "a", "to",
                                        "is", "in", "that", "for", "with", "123", "2026", "offset"};
    Rng rng(seed);
    std::vector<std::uint8_t> v;
    v.reserve(n + 16);
    while (v.size() < n) {
        const std::string w = WORDS[rng.below(sizeof(WORDS) / sizeof(WORDS[0]))];
        v.insert(v.end(), w.begin(), w.end());
        const std::uint32_t r = rng.below(20);
        v.push_back(r == 0 ? '\n' : r == 1 ? ',' : r == 2 ? '.' : ' ');
    }
    v.resize(n);
    return v;
}

// Alternating stretches of text, random bytes, runs and little-endian counters.
inline std::vector<std::uint8_t> mixed(std::size_t n, std::uint64_t seed) {
    Rng rng(seed);
    std::vector<std::uint8_t> v;
    v.reserve(n);
    std::uint32_t counter = 0;
    while (v.size() < n) {
        const std::size_t len = 1000 + rng.below(200000);
        switch (rng.below(4)) {
            case 0: {
                const auto t = text_like(len, rng.next());
                v.insert(v.end(), t.begin(), t.end());
                break;
            }
            case 1: {
                const auto r = random_bytes(len / 4, rng.next());
                v.insert(v.end(), r.begin(), r.end());
                break;
            }
            case 2:
                v.insert(v.end(), len, static_cast<std::uint8_t>(rng.next()));
                break;
            default:
                for (std::size_t i = 0; i < len / 4; ++i, ++counter) {
                    for (int k = 0; k < 4; ++k) v.push_back(static_cast<std::uint8_t>(counter >> (8 * k)));
                }
        }
    }
    v.resize(n);
    return v;
}

// Data from a small alphabet with copies of recent stretches (literals, pairs and matches
// mixed), made one piece at a time from a random value r: when r is a multiple of
// `copy_one_in` and the data is longer than `reach`, a copy of 4 to 3 + `longest_extra` bytes
// from at most `reach` bytes back (it may run into the bytes it writes); else one letter of
// `alphabet`.
struct SmallAlphabet {
    std::string_view alphabet;
    std::uint64_t copy_one_in;
    std::size_t reach;
    std::size_t longest_extra;

    void append_piece(std::vector<std::uint8_t>& out, std::uint64_t r) const {
        if (r % copy_one_in == 0 && out.size() > reach) {
            const std::size_t from = out.size() - 1 - (r >> 8) % reach;
            for (std::size_t k = 0; k < 4 + (r >> 16) % longest_extra; ++k) out.push_back(out[from + k]);
        } else {
            out.push_back(static_cast<std::uint8_t>(alphabet[(r >> 8) % alphabet.size()]));
        }
    }
};

}  // namespace tavrix_test
