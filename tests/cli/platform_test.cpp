// The platform layer: file input, atomic file output, text conversion and the program name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "platform.h"
#include "test_support.h"

namespace tavrix::test {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

platform::OsString os_path(const std::filesystem::path& p) {
    const std::u8string text = p.u8string();
    return os(std::string(text.begin(), text.end()));
}

// Writes `content` through an OutputFile in pieces of `piece` bytes and commits it.
Result<void, platform::FileError> write_through(const std::filesystem::path& p, std::string_view content,
                                                std::size_t piece = 4096) {
    auto out = platform::OutputFile::create(os_path(p), std::nullopt);
    if (!out) {
        return unexpected(out.error());
    }
    for (std::size_t at = 0; at < content.size(); at += piece) {
        if (auto r = out.value().write(as_bytes(content.substr(at, piece))); !r) {
            return r;
        }
    }
    return out.value().commit();
}

// Reads the whole file through an InputFile with reads of `piece` bytes.
std::string read_through(const std::filesystem::path& p, std::size_t piece = 4096) {
    auto in = platform::InputFile::open(os_path(p));
    if (!in) {
        return "<open failed>";
    }
    std::string all;
    std::vector<std::uint8_t> buffer(piece);
    for (;;) {
        auto n = in.value().read(buffer);
        if (!n) {
            return "<read failed>";
        }
        if (n.value() == 0) {
            return all;
        }
        all.append(reinterpret_cast<const char*>(buffer.data()), n.value());
    }
}

// The names in the folder: a run leaves no temporary file behind.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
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
        ASSERT_TRUE(write_through(dir / "file.bin", content).has_value());
        EXPECT_EQ(read_through(dir / "file.bin"), content);
        EXPECT_EQ(read_bytes(dir / "file.bin"), content);
        const auto in = platform::InputFile::open(os_path(dir / "file.bin"));
        ASSERT_TRUE(in.has_value());
        EXPECT_EQ(in.value().size(), std::optional<std::uint64_t>(content.size()));
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file.bin"});
}

// The old file stays exactly as it was until commit, and a file never committed leaves
// nothing behind: neither a changed output nor a temporary file.
TEST(PlatformFiles, OutputReplacesOnlyOnCommit) {
    const TempDir dir;
    write_bytes(dir / "f", std::string(1000, 'a'));
    {
        auto out = platform::OutputFile::create(os_path(dir / "f"), std::nullopt);
        ASSERT_TRUE(out.has_value());
        ASSERT_TRUE(out.value().write(as_bytes("short")).has_value());
        EXPECT_EQ(read_bytes(dir / "f"), std::string(1000, 'a'));
        EXPECT_EQ(names_in(dir.path()).size(), 2u) << "the temporary file sits next to the output";
    }
    EXPECT_EQ(read_bytes(dir / "f"), std::string(1000, 'a'));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
    {
        auto out = platform::OutputFile::create(os_path(dir / "new"), std::nullopt);
        ASSERT_TRUE(out.has_value());
        ASSERT_TRUE(out.value().write(as_bytes("data")).has_value());
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});

    ASSERT_TRUE(write_through(dir / "f", "short").has_value());
    EXPECT_EQ(read_bytes(dir / "f"), "short");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
}

TEST(PlatformFiles, FailuresCarryKindCodeAndMessage) {
    const TempDir dir;
    const auto missing = platform::InputFile::open(os_path(dir / "missing"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, platform::OsErrorKind::NotFound);
    EXPECT_NE(missing.error().code, 0);
    EXPECT_FALSE(missing.error().message.empty());

    const auto no_dir = platform::OutputFile::create(os_path(dir / "no" / "file"), std::nullopt);
    ASSERT_FALSE(no_dir.has_value());
    EXPECT_EQ(no_dir.error().kind, platform::OsErrorKind::NotFound);

#if !defined(_WIN32)
    const auto directory = platform::InputFile::open(os_path(dir.path()));
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().kind, platform::OsErrorKind::IsADirectory);
#endif
}

#if !defined(_WIN32)
TEST(PlatformFiles, NamesThatAreNotUtf8) {
    const TempDir dir;
    ASSERT_TRUE(write_through(dir / "\xff\xfe", "data").has_value());
    EXPECT_EQ(read_bytes(dir / "\xff\xfe"), "data");
}

// What commit keeps of the file that it replaces, and what it gives a new one.
TEST(PlatformFiles, PermissionsLinksAndSpecialFiles) {
    const TempDir dir;
    // An existing file keeps its permission bits, not the temporary file's 0600.
    write_bytes(dir / "kept", "old");
    std::filesystem::permissions(dir / "kept", std::filesystem::perms(0640));
    ASSERT_TRUE(write_through(dir / "kept", "new").has_value());
    EXPECT_EQ(std::filesystem::status(dir / "kept").permissions(), std::filesystem::perms(0640));

    // A new file gets what creating it would give: 0666 without the umask's bits.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(write_through(dir / "fresh", "new").has_value());
    ::umask(mask);
    EXPECT_EQ(std::filesystem::status(dir / "fresh").permissions(), std::filesystem::perms(0644));

    // A link stays a link; the file it points to gets the data, also through a relative
    // link in another folder and when the target does not exist yet.
    std::filesystem::create_directory(dir / "sub");
    write_bytes(dir / "target", "old");
    std::filesystem::create_symlink("../target", dir / "sub" / "link");
    ASSERT_TRUE(write_through(dir / "sub" / "link", "through the link").has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "sub" / "link"));
    EXPECT_EQ(read_bytes(dir / "target"), "through the link");
    std::filesystem::create_symlink("dangling-target", dir / "dangling");
    ASSERT_TRUE(write_through(dir / "dangling", "made").has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling"));
    EXPECT_EQ(read_bytes(dir / "dangling-target"), "made");

    // A FIFO is written directly: the reader gets the bytes, and it stays a FIFO.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read_bytes(dir / "fifo"); });
    const auto written = write_through(dir / "fifo", "into the pipe", 3);
    reader.join();
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(received, "into the pipe");
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));

    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"dangling", "dangling-target", "fifo", "fresh", "kept", "sub", "target"}));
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
