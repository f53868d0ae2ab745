// Well- and ill-formed UTF-8 for the two validators (the codec's check of the stream header
// and the front end's, which also decodes and converts for display).
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

namespace tavrix_test {

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;  // the lossy form (one U+FFFD per maximal ill-formed subpart)
};

inline void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

inline const std::string U_FFFD = "\xEF\xBF\xBD";

inline const Utf8Case UTF8_CASES[] = {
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

    {"OverlongSlashTwoBytes", "\xC0\xAF", false, U_FFFD + U_FFFD},
    {"OverlongC1", "\xC1\xBF", false, U_FFFD + U_FFFD},
    {"OverlongThreeBytes", "\xE0\x80\xAF", false, U_FFFD + U_FFFD + U_FFFD},
    {"OverlongFourBytes", "\xF0\x80\x80\xAF", false, U_FFFD + U_FFFD + U_FFFD + U_FFFD},
    {"SurrogateLow", "\xED\xA0\x80", false, U_FFFD + U_FFFD + U_FFFD},
    {"SurrogateHigh", "\xED\xBF\xBF", false, U_FFFD + U_FFFD + U_FFFD},
    {"AboveMaximum", "\xF4\x90\x80\x80", false, U_FFFD + U_FFFD + U_FFFD + U_FFFD},
    {"FiveLead", "\xF5\x80\x80\x80", false, U_FFFD + U_FFFD + U_FFFD + U_FFFD},
    {"ByteFF", "a\xFF" "b", false, "a" + U_FFFD + "b"},
    {"StrayContinuation", "\x80", false, U_FFFD},
    {"StrayContinuationAfterChar", "\xC3\xA9\xA9", false, "\xC3\xA9" + U_FFFD},
    {"TruncatedTwoBytes", "\xC3", false, U_FFFD},
    {"TruncatedThreeBytes", "ab\xE5\xAF", false, "ab" + U_FFFD},
    {"TruncatedFourBytes", "\xF0\x9F\x98", false, U_FFFD},
    {"TruncatedBeforeAscii", "\xE5\xAF" "x", false, U_FFFD + "x"},
    {"TwoTruncated", "\xE5\xAF\xE5\xAF", false, U_FFFD + U_FFFD},
};

// Whether a string is well-formed UTF-8 by the definition's code point ranges, for a
// sequence of up to four bytes: an independent statement to check a validator against.
inline bool well_formed_by_ranges(const std::string& s) {
    for (std::size_t pos = 0; pos < s.size();) {
        const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
        const auto in = [&](std::size_t k, unsigned lo, unsigned hi) { return pos + k < s.size() && at(k) >= lo && at(k) <= hi; };
        const unsigned a = at(0);
        std::size_t n = 0;
        if (a <= 0x7F) n = 1;
        else if (a >= 0xC2 && a <= 0xDF && in(1, 0x80, 0xBF)) n = 2;
        else if (a == 0xE0 && in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF)) n = 3;
        else if (((a >= 0xE1 && a <= 0xEC) || a == 0xEE || a == 0xEF) && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF)) n = 3;
        else if (a == 0xED && in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF)) n = 3;
        else if (a == 0xF0 && in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF)) n = 4;
        else if (a >= 0xF1 && a <= 0xF3 && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF)) n = 4;
        else if (a == 0xF4 && in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF)) n = 4;
        else return false;
        pos += n;
    }
    return true;
}

// The first short string on which `valid` and well_formed_by_ranges disagree, or nothing:
// every string of two bytes, of three bytes with a lead byte from C0 up, and of four bytes
// with a lead byte from F0 up and a last byte at either edge of the continuation range or
// just outside it.
template <class Valid>
std::optional<std::string> first_disagreement(Valid valid) {
    std::string s;
    const auto differs = [&] { return valid(s) != well_formed_by_ranges(s); };
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            s = {static_cast<char>(a), static_cast<char>(b)};
            if (differs()) return s;
            for (unsigned c = 0; a >= 0xC0 && c < 256; ++c) {
                s = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
                if (differs()) return s;
                for (const unsigned d : {0x7Fu, 0x80u, 0xBFu, 0xC0u}) {
                    if (a < 0xF0) break;
                    s = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
                    if (differs()) return s;
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace tavrix_test
