// Strict UTF-8 validation, decoding and lossy conversion, over tables of well- and ill-formed sequences.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lumo/common/utf8.h"

namespace lumo {
namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;  // the lossy form; for valid input the input itself
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

const Utf8Case UTF8_CASES[] = {
    {"Empty", "", true, ""},
    {"Ascii", "password 123", true, "password 123"},
    {"Nul", std::string("a\0b", 3), true, std::string("a\0b", 3)},
    {"TwoByteSmallest", "\xC2\x80", true, "\xC2\x80"},
    {"ThreeByteChinese", "密码", true, "密码"},
    {"ThreeByteSmallest", "\xE0\xA0\x80", true, "\xE0\xA0\x80"},
    {"LastBeforeSurrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
    {"FirstAfterSurrogates", "\xEE\x80\x80", true, "\xEE\x80\x80"},
    {"Bmp", "\xEF\xBF\xBF", true, "\xEF\xBF\xBF"},
    {"FourByteSmallest", "\xF0\x90\x80\x80", true, "\xF0\x90\x80\x80"},
    {"HighestCodePoint", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},

    {"OverlongSlashTwoBytes", "\xC0\xAF", false, R + R},
    {"OverlongC1", "\xC1\xBF", false, R + R},
    {"OverlongThreeBytes", "\xE0\x80\xAF", false, R + R + R},
    {"OverlongFourBytes", "\xF0\x80\x80\xAF", false, R + R + R + R},
    {"SurrogateLow", "\xED\xA0\x80", false, R + R + R},
    {"SurrogateHigh", "\xED\xBF\xBF", false, R + R + R},
    {"AboveMaximum", "\xF4\x90\x80\x80", false, R + R + R + R},
    {"FiveLead", "\xF5\x80\x80\x80", false, R + R + R + R},
    {"ByteFF", "a\xFF" "b", false, "a" + R + "b"},
    {"StrayContinuation", "\x80", false, R},
    {"StrayContinuationAfterChar", "\xC3\xA9\xA9", false, "\xC3\xA9" + R},
    {"TruncatedTwoBytes", "\xC3", false, R},
    {"TruncatedThreeBytes", "ab\xE5\xAF", false, "ab" + R},
    {"TruncatedFourBytes", "\xF0\x9F\x98", false, R},
    {"TruncatedBeforeAscii", "\xE5\xAF" "x", false, R + "x"},
    {"TwoTruncated", "\xE5\xAF\xE5\xAF", false, R + R},
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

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

INSTANTIATE_TEST_SUITE_P(Table, Utf8, ::testing::ValuesIn(UTF8_CASES),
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

// Every two-byte combination: valid exactly when it is one well-formed character or two
// ASCII bytes, checked against the definition by code point ranges.
TEST(Utf8Exhaustive, AllTwoByteSequences) {
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const std::string s{static_cast<char>(a), static_cast<char>(b)};
            const bool ascii = a < 0x80 && b < 0x80;
            const bool two = a >= 0xC2 && a <= 0xDF && b >= 0x80 && b <= 0xBF;
            EXPECT_EQ(is_valid_utf8(s), ascii || two) << a << " " << b;
        }
    }
}

}  // namespace
}  // namespace lumo
