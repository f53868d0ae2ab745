// The front end's UTF-8: strict validation, decoding and lossy conversion, over tables of well-
// and ill-formed sequences.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/utf8_cases.h"
#include "utf8.h"

namespace tavrix {
namespace {

using tavrix_test::Utf8Case;

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, ValidatesAndConverts) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    const std::string lossy = utf8_lossy(c.bytes);
    EXPECT_EQ(lossy, c.lossy);
    EXPECT_TRUE(is_valid_utf8(lossy));
}

// Re-encoding what a walk with decode_utf8 finds gives the lossy form: every step moves
// forward, a well-formed sequence comes back as itself and an ill-formed part as one
// U+FFFD over exactly the bytes that utf8_lossy replaces.
TEST_P(Utf8, DecodingWalkReencodesToLossyForm) {
    const std::string& bytes = GetParam().bytes;
    std::string reencoded;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Step step = decode_utf8(bytes, pos);
        ASSERT_GE(step.length, 1u);
        ASSERT_LE(pos + step.length, bytes.size());
        append_utf8(reencoded, step.code_point);
        pos += step.length;
    }
    EXPECT_EQ(reencoded, GetParam().lossy);
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8, ::testing::ValuesIn(tavrix_test::UTF8_CASES),
                         [](const auto& case_info) { return case_info.param.name; });

// The code points at the edges of each sequence length, decoded in one string with an
// ill-formed part in the middle of it, and encoded again.
TEST(Utf8Codec, CodePointsAtSequenceEdges) {
    const std::string bytes = "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xE5\xAF\x86\xEF\xBF\xBF"
                              "\xF0\x90\x80\x80\xE5\xAF\xF4\x8F\xBF\xBF";
    const std::vector<Utf8Step> expected{{0x7F, 1},    {0x80, 2},    {0x7FF, 2},  {0x800, 3},     {0x5BC6, 3},
                                         {0xFFFF, 3},  {0x10000, 4}, {0xFFFD, 2}, {0x10FFFF, 4}};
    std::vector<Utf8Step> steps;
    for (std::size_t pos = 0; pos < bytes.size(); pos += steps.back().length) {
        steps.push_back(decode_utf8(bytes, pos));
    }
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].code_point, expected[i].code_point) << i;
        EXPECT_EQ(steps[i].length, expected[i].length) << i;
    }
    // And back: the well-formed code points encode to the bytes they came from.
    std::string encoded;
    std::size_t pos = 0;
    for (const Utf8Step& step : expected) {
        if (step.code_point != 0xFFFD) {
            append_utf8(encoded, step.code_point);
            EXPECT_EQ(encoded, bytes.substr(0, pos + step.length))
                << std::hex << static_cast<std::uint32_t>(step.code_point);
        } else {
            encoded += bytes.substr(pos, step.length);
        }
        pos += step.length;
    }
}

// Every two-byte string and many longer ones: valid exactly when the definition's code
// point ranges say so.
TEST(Utf8Exhaustive, ShortStringsAgreeWithTheRanges) {
    const auto bad = tavrix_test::first_disagreement([](const std::string& s) { return is_valid_utf8(s); });
    EXPECT_FALSE(bad.has_value()) << ::testing::PrintToString(*bad);
}

}  // namespace
}  // namespace tavrix
