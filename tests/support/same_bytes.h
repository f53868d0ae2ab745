// Byte buffers compared in tests: EXPECT_TRUE(tavrix_test::same_bytes(actual, expected)).
// On a difference the message gives both sizes, the first differing offset with the bytes
// there, and both SHA-256 sums. GoogleTest's EXPECT_EQ on two vectors prints them whole, and
// first builds an edit-distance diff of them: for buffers of a few megabytes that took
// gigabytes of memory and stalled the run. Use this for any buffer that may be large.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "support/sha256.h"

namespace tavrix_test {

inline ::testing::AssertionResult same_bytes(std::span<const std::uint8_t> actual,
                                             std::span<const std::uint8_t> expected) {
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (a == actual.end() && e == expected.end()) return ::testing::AssertionSuccess();
    const std::size_t at = static_cast<std::size_t>(a - actual.begin());
    auto result = ::testing::AssertionFailure();
    result << "the bytes differ: " << actual.size() << " bytes, expected " << expected.size() << "; first difference at offset " << at;
    if (a != actual.end() && e != expected.end()) {
        result << " (0x" << std::hex << int{*a} << ", expected 0x" << int{*e} << std::dec << ")";
    } else {
        result << " (" << (a == actual.end() ? "the actual bytes end" : "the expected bytes end") << " there)";
    }
    return result << "; SHA-256 " << sha256_hex(actual) << ", expected " << sha256_hex(expected);
}

}  // namespace tavrix_test
