// The runner's building blocks in-process: the timing figure, the password step, the file
// source and sink with the library's read and write functions over them, the status line and
// the diagnostic form of file errors.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "file_stream.h"
#include "password.h"
#include "progress.h"
#include "run_text.h"
#include "test_support.h"

namespace tavrix::test {
namespace {

// Exercises the runner's helpers directly, the pure ones against tables of literal cases. The
// stream tests build their expected bytes by one combine_with_password call over the whole data
// from position 0, so they rest on the table test of that function. FileSource and FileSink are
// then driven in pieces of uneven size, and their result must equal that single pass. Random data
// comes from fixed seeds, so a failure repeats on the next run.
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
    // The extremes make the longest texts: max() has 309 digits before the point, and denorm_min()
    // has more than 300 zeros after it.
    std::vector<double> values{std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::min(), 1e-9, 999999999.999999999};
    std::uniform_real_distribution<double> small(0.0, 1.0);
    std::uniform_int_distribution<std::uint64_t> secs(0, 1'000'000);
    std::uniform_int_distribution<std::uint64_t> nanos(0, 999'999'999);
    for (int i = 0; i < 1000; ++i) {
        values.push_back(small(rng));
        // Whole seconds plus nanoseconds, the shape of a clock reading: 86400 and 250000000 give
        // 86400.25.
        values.push_back(static_cast<double>(secs(rng)) + static_cast<double>(nanos(rng)) / 1e9);
    }
    for (const double v : values) {
        const std::string text = format_seconds(v);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find_first_not_of("0123456789."), std::string::npos);
        // No value in the list is negative, so a parse that fails and leaves -1 here cannot pass
        // as a match.
        double back = -1;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(ec, std::errc());
        // from_chars stops at the first character it cannot use, so "1.5.2" would read as 1.5
        // without an error; only the end pointer shows that the whole text was one number.
        EXPECT_EQ(end, text.data() + text.size());
        EXPECT_EQ(back, v);
    }
}

// Where char is signed, a byte such as 0xE5 arrives as a negative number; the conversion to
// uint8_t wraps modulo 256 and gives 0xE5 back.
std::vector<std::uint8_t> bytes(std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

TEST(CombineWithPassword, CombinesCyclically) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> buffer;
        std::string password;
        std::vector<std::uint8_t> expected;
    };
    // Each expected byte is buffer[i] XOR password[i % length]: 0xFF ^ 0x5A is 0xA5. Zero bytes in
    // the buffer show the password itself. In the non-ASCII case, index 7 wraps to password byte
    // 1, and 0xFF ^ 0xAF is 0x50.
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
        combine_with_password(buffer, password, 0);
        EXPECT_EQ(buffer, c.expected);
        // XOR undoes itself only when both passes start at the same password position, here 0.
        combine_with_password(buffer, password, 0);
        EXPECT_EQ(buffer, c.buffer) << "applying twice restores";
    }
}

// The password position runs over the whole stream, whatever pieces the library asks for:
// small reads for its read-ahead, and large ones (whole windows) straight into its buffer.
// The end of the data reads as 0, again and again, and is no failure.
TEST(FileSource, CombinesPasswordAcrossReadsOfAnySize) {
    const TempDir dir;
    std::string data(3 * 1024 * 1024 + 12345, '\0');
    std::mt19937_64 rng(5);
    for (char& c : data) {
        c = static_cast<char>(rng());
    }
    write_bytes(dir / "in", data);
    const std::string password = "7-byte!";
    const auto p = bytes(password);

    auto file = platform::InputFile::open(os((dir / "in").string()));
    ASSERT_TRUE(file.has_value());
    FileSource source(file.value(), p);
    std::string got;
    // The sizes are no multiples of the 7-byte password, so reads begin in the middle of it: after
    // 5 bytes the next starts at password byte 5, after 1005 at byte 4.
    const std::size_t reads[] = {5, 1000, 2 * 1024 * 1024, 3, 600000, 1 << 20};
    for (std::size_t k = 0;; ++k) {
        std::vector<std::uint8_t> piece(reads[k % std::size(reads)]);
        const std::ptrdiff_t n = FileSource::read_fn(&source, piece.data(), piece.size());
        ASSERT_GE(n, 0);
        if (n == 0) {
            break;
        }
        // A read may return less than was asked for, as at the end of the file, so only the first
        // n bytes count.
        got.append(piece.begin(), piece.begin() + n);
    }
    std::uint8_t byte = 0;
    EXPECT_EQ(FileSource::read_fn(&source, &byte, 1), 0);
    std::vector<std::uint8_t> expected(data.begin(), data.end());
    combine_with_password(expected, p, 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(got == std::string(expected.begin(), expected.end()));
    EXPECT_EQ(source.position(), data.size());
    EXPECT_FALSE(source.error().has_value());
    EXPECT_FALSE(source.out_of_memory());
}

#ifndef _WIN32
// A failed write gives the library its failure value and stays with the sink, for the
// runner's report after the library has returned; the flush before the commit fails with it.
TEST(FileSink, KeepsAFailedWriteForTheReport) {
    auto out = platform::OutputFile::create(os("/dev/full"), std::nullopt);
    ASSERT_TRUE(out.has_value());
    FileSink sink(out.value(), {});
    // One piece of 3 MiB has to fail in write_fn itself, before flush is called.
    const std::vector<std::uint8_t> piece(3 << 20, 0x61);
    EXPECT_NE(FileSink::write_fn(&sink, piece.data(), piece.size()), 0);
    ASSERT_TRUE(sink.error().has_value());
    EXPECT_EQ(sink.error()->kind, platform::OsErrorKind::StorageFull);
    const auto flushed = sink.flush();
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error().kind, platform::OsErrorKind::StorageFull);
    // Running out of memory is reported apart from file errors, so a full device must not set it.
    EXPECT_FALSE(sink.out_of_memory());
}
#endif

TEST(FileSink, CombinesPasswordAndWritesEveryPiece) {
    const TempDir dir;
    const std::string password = "pw";
    std::string stream;
    {
        auto out = platform::OutputFile::create(os((dir / "out").string()), std::nullopt);
        ASSERT_TRUE(out.has_value());
        const std::vector<std::uint8_t> p = bytes(password);
        FileSink sink(out.value(), p);
        // With a two-byte password, only the last piece starts at an odd offset, 3000017. A sink
        // that began the password anew for each piece would pass all the others and fail there.
        // The empty piece must not move the position.
        for (const std::size_t size : {12u, 4u, 3000000u, 0u, 1u, 1048576u}) {
            std::vector<std::uint8_t> piece(size);
            for (std::size_t i = 0; i < size; ++i) {
                piece[i] = static_cast<std::uint8_t>(stream.size() + i * 7);
            }
            ASSERT_TRUE(sink.write_all(piece).has_value());
            // Appended after the write, so the comparison also needs write_all to leave the
            // caller's bytes unchanged.
            stream.append(piece.begin(), piece.end());
        }
        // Flush comes before commit, so that bytes still held by the sink are in the file when it
        // is committed.
        ASSERT_TRUE(sink.flush().has_value());
        ASSERT_TRUE(out.value().commit().has_value());
    }
    std::vector<std::uint8_t> expected(stream.begin(), stream.end());
    combine_with_password(expected, bytes(password), 0);
    EXPECT_TRUE(read_bytes(dir / "out") == std::string(expected.begin(), expected.end()));
}

TEST(ProgressLine, ShowsOperationPercentSizesAndSpeed) {
    struct Case {
        std::uint64_t done;
        std::optional<std::uint64_t> total;
        double seconds;
        const char* line;
    };
    // Sizes count in powers of 1024, speed in millions of bytes: 432013312 bytes are 412 MiB, and
    // over 23.5 s make 18.4 MB/s. The percentage is cut, not rounded: 36.58 shows as 36%. With
    // nothing done the speed is left out. A total of 0 is shown like an unknown one, with no
    // percentage, which would need a division by zero.
    const Case cases[] = {
        {432013312, 1181116006, 23.5, "compress  36%  412 MiB / 1.1 GiB  18.4 MB/s"},
        {0, 1000, 1.0, "compress  0%  0 B / 1000 B"},
        {1000, 1000, 0.5, "compress  100%  1000 B / 1000 B  0.0 MB/s"},
        {5 << 20, std::nullopt, 2.0, "compress  5 MiB  2.6 MB/s"},
        {3, 0, 1.0, "compress  3 B  0.0 MB/s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Progress::status_line("compress", c.done, c.total, c.seconds), c.line);
    }
    EXPECT_EQ(format_bytes(1023), "1023 B");
    EXPECT_EQ(format_bytes(1024), "1 KiB");
    // 5 GiB plus half a GiB; a whole value such as 1 KiB carries no decimal.
    EXPECT_EQ(format_bytes((std::uint64_t{5} << 30) + (std::uint64_t{1} << 29)), "5.5 GiB");
}

TEST(FileErrorDiagnostic, NamesKindCodeAndMessage) {
    using platform::OsErrorKind;
    struct Case {
        platform::FileError error;
        const char* text;
    };
    // Code 0 stands for an error that did not come from the system: the text then has no "os
    // error" part, and with an empty message no colon either.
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
