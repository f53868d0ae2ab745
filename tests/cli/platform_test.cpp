// The platform layer: whole-file reading and writing, text conversion and the program name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform.h"
#include "test_support.h"

namespace tavrix::test {
namespace {

std::string as_string(const std::vector<std::uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(PlatformFiles, WriteThenReadKeepsEveryByte) {
    const TempDir dir;
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    const std::string big(300000, 'x');  // more than one read's worth
    for (const std::string& content : {std::string(), std::string("\r\n\x1a\0", 4), all, big}) {
        SCOPED_TRACE(content.size());
        const platform::OsString path = os((dir / "file.bin").string());
        ASSERT_TRUE(platform::write_file(path, as_bytes(content)).has_value());
        const auto read = platform::read_file(path);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(as_string(read.value()), content);
        EXPECT_EQ(read_bytes(dir / "file.bin"), content);
    }
}

TEST(PlatformFiles, WriteTruncatesLongerFile) {
    const TempDir dir;
    write_bytes(dir / "f", std::string(1000, 'a'));
    ASSERT_TRUE(platform::write_file(os((dir / "f").string()), as_bytes("short")).has_value());
    EXPECT_EQ(read_bytes(dir / "f"), "short");
}

TEST(PlatformFiles, FailuresCarryKindCodeAndMessage) {
    const TempDir dir;
    const auto missing = platform::read_file(os((dir / "missing").string()));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, platform::OsErrorKind::NotFound);
    EXPECT_NE(missing.error().code, 0);
    EXPECT_FALSE(missing.error().message.empty());

    const auto no_dir = platform::write_file(os((dir / "no" / "file").string()), as_bytes("x"));
    ASSERT_FALSE(no_dir.has_value());
    EXPECT_EQ(no_dir.error().kind, platform::OsErrorKind::NotFound);

#if !defined(_WIN32)
    const auto directory = platform::read_file(os(dir.path().string()));
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().kind, platform::OsErrorKind::IsADirectory);
#endif
}

#if !defined(_WIN32)
TEST(PlatformFiles, NamesThatAreNotUtf8) {
    const TempDir dir;
    const platform::OsString path = os((dir / "\xff\xfe").string());
    ASSERT_TRUE(platform::write_file(path, as_bytes("data")).has_value());
    EXPECT_EQ(read_bytes(dir / "\xff\xfe"), "data");
}
#endif

TEST(PlatformText, Conversions) {
    EXPECT_EQ(platform::to_utf8(os("密码")), std::optional<std::string>("密码"));
    EXPECT_EQ(platform::to_utf8_lossy(os("abc")), "abc");
    EXPECT_EQ(platform::from_utf8("密码"), os("密码"));
    // Outside the BMP: a surrogate pair in UTF-16.
    EXPECT_EQ(platform::to_utf8(os("\xF0\x9F\x98\x80")), std::optional<std::string>("\xF0\x9F\x98\x80"));
#if !defined(_WIN32)
    EXPECT_EQ(platform::to_utf8(os("a\xff")), std::nullopt);
    EXPECT_EQ(platform::to_utf8_lossy(os("a\xff")), "a\xEF\xBF\xBD");
#else
    EXPECT_EQ(platform::from_utf8("\xF0\x9F\x98\x80"), (platform::OsString{wchar_t(0xD83D), wchar_t(0xDE00)}));
    // A surrogate without its partner, alone, first or last.
    for (const platform::OsString& lone : {platform::OsString{L'a', wchar_t(0xD800)},
                                           platform::OsString{wchar_t(0xDE00), L'a'},
                                           platform::OsString{wchar_t(0xD83D), L'a'}}) {
        EXPECT_EQ(platform::to_utf8(lone), std::nullopt);
        EXPECT_EQ(platform::to_utf8_lossy(lone).find("\xEF\xBF\xBD"), lone[0] == L'a' ? 1u : 0u);
    }
    EXPECT_EQ(platform::from_utf8("a\xed\xa0\x80"), (platform::OsString{L'a', wchar_t(0xD800)}));
    EXPECT_EQ(platform::from_utf8("\xed\xbf\xbf\xff"), (platform::OsString{wchar_t(0xDFFF), wchar_t(0xFFFD)}));
#endif
}

TEST(PlatformText, ProgramFileName) {
    EXPECT_EQ(platform::program_file_name(os("tavrix")), "tavrix");
    EXPECT_EQ(platform::program_file_name(os("/usr/local/bin/tavrix")), "tavrix");
    EXPECT_EQ(platform::program_file_name(os("./build/tvx")), "tvx");
    EXPECT_EQ(platform::program_file_name(os("dir/")), "");
#if defined(_WIN32)
    EXPECT_EQ(platform::program_file_name(os("C:\\Program Files\\tavrix\\tavrix.exe")), "tavrix.exe");
    EXPECT_EQ(platform::program_file_name(os("build/mingw\\src/tavrix.exe")), "tavrix.exe");
    EXPECT_EQ(platform::program_file_name(os("C:tavrix.exe")), "tavrix.exe");
#endif
}

TEST(PlatformArguments, KeepsEveryArgumentAsGiven) {
    std::string a0 = "prog";
    std::string a1 = "";
    std::string a2 = "密码";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    const std::vector<platform::OsString> args = platform::process_arguments(3, argv);
#if !defined(_WIN32)
    EXPECT_EQ(args, (std::vector<platform::OsString>{os("prog"), os(""), os("密码")}));
#else
    // argc and argv are ignored: the wide command line is this test program's own.
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(platform::program_file_name(args.front()), "cli_test.exe");
#endif
}

}  // namespace
}  // namespace tavrix::test
