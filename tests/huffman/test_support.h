// Shared helpers for the Huffman tests: the portable seeded PRNG and code bit strings.
#pragma once

#include <cstdint>
#include <string>

#include "support/data.h"

namespace lumo::huffman::test {

using tavrix_test::Rng;

// The low `length` bits of `code`, most significant first ("" for no code).
inline std::string code_bits(std::uint16_t code, unsigned length) {
    std::string bits;
    for (unsigned i = length; i-- > 0;) {
        bits.push_back(((code >> i) & 1U) != 0 ? '1' : '0');
    }
    return bits;
}

}  // namespace lumo::huffman::test
