// The runner's building blocks in-process: the timing figure, the password step and the
// diagnostic form of file errors.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runner.h"

namespace tavrix::test {
namespace {

TEST(FormatSeconds, ShortestPlainDecimal) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {2.0, "2"},
        {1.5, "1.5"},
        {0.0123, "0.0123"},
        {0.0000001, "0.0000001"},
        {0.0, "0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {1e21, "1000000000000000000000"},
        {4294967296.000000001, "4294967296"},
        {86400.25, "86400.25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_seconds(c.value), c.text);
    }
}

// Whatever the value, the text has no exponent and reads back as the same double.
TEST(FormatSeconds, ReadsBackExactlyWithoutExponent) {
    std::mt19937_64 rng(12345);
    std::vector<double> values{std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::min(), 1e-9, 999999999.999999999};
    std::uniform_real_distribution<double> small(0.0, 1.0);
    std::uniform_int_distribution<std::uint64_t> secs(0, 1'000'000);
    std::uniform_int_distribution<std::uint64_t> nanos(0, 999'999'999);
    for (int i = 0; i < 1000; ++i) {
        values.push_back(small(rng));
        values.push_back(static_cast<double>(secs(rng)) + static_cast<double>(nanos(rng)) / 1e9);
    }
    for (const double v : values) {
        const std::string text = format_seconds(v);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find_first_not_of("0123456789."), std::string::npos);
        double back = -1;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(ec, std::errc());
        EXPECT_EQ(end, text.data() + text.size());
        EXPECT_EQ(back, v);
    }
}

std::vector<std::uint8_t> bytes(std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

TEST(ApplyPassword, CombinesCyclically) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> buffer;
        std::string password;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {"EmptyBuffer", {}, "abc", {}},
        {"OneBytePassword", {0x00, 0x01, 0xFF, 0x41}, "\x5a", {0x5A, 0x5B, 0xA5, 0x1B}},
        {"ShorterThanBuffer", {0, 0, 0, 0, 0}, "ab", bytes("ababa")},
        {"LongerThanBuffer", {0x10, 0x20}, "0123456789", {0x10 ^ '0', 0x20 ^ '1'}},
        {"SameLength", bytes("key"), "key", {0, 0, 0}},
        // 密码 is two characters and six bytes: E5 AF 86 E7 A0 81.
        {"NonAsciiBytes", {0, 0, 0, 0, 0, 0, 0, 0xFF}, "密码", {0xE5, 0xAF, 0x86, 0xE7, 0xA0, 0x81, 0xE5, 0x50}},
        {"EmptyPasswordChangesNothing", {1, 2, 3}, "", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> buffer = c.buffer;
        const std::vector<std::uint8_t> password = bytes(c.password);
        apply_password(buffer, password);
        EXPECT_EQ(buffer, c.expected);
        apply_password(buffer, password);
        EXPECT_EQ(buffer, c.buffer) << "applying twice restores";
    }
}

TEST(FileErrorDiagnostic, NamesKindCodeAndMessage) {
    using platform::OsErrorKind;
    struct Case {
        platform::FileError error;
        const char* text;
    };
    const Case cases[] = {
        {{OsErrorKind::NotFound, 2, "No such file or directory"}, "NotFound (os error 2: No such file or directory)"},
        {{OsErrorKind::PermissionDenied, 13, "Permission denied"}, "PermissionDenied (os error 13: Permission denied)"},
        {{OsErrorKind::IsADirectory, 21, "Is a directory"}, "IsADirectory (os error 21: Is a directory)"},
        {{OsErrorKind::Other, 0, "file too large"}, "Other: file too large"},
        {{OsErrorKind::Other, 0, ""}, "Other"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_error_diagnostic(c.error), c.text);
    }
}

}  // namespace
}  // namespace tavrix::test
