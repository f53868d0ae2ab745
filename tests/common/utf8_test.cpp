// The codec's UTF-8 check of the stream header, over the table of well- and ill-formed
// sequences and every short string.
#include <gtest/gtest.h>

#include <string>

#include "lumo/common/utf8.h"
#include "support/utf8_cases.h"

namespace lumo {
namespace {

TEST(Utf8, ValidatesTheTable) {
    for (const tavrix_test::Utf8Case& c : tavrix_test::UTF8_CASES) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
        EXPECT_TRUE(is_valid_utf8(c.lossy)) << c.name;
    }
}

TEST(Utf8Exhaustive, ShortStringsAgreeWithTheRanges) {
    const auto bad = tavrix_test::first_disagreement([](const std::string& s) { return is_valid_utf8(s); });
    EXPECT_FALSE(bad.has_value()) << ::testing::PrintToString(*bad);
}

}  // namespace
}  // namespace lumo
