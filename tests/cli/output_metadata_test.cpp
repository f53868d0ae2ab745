// What an output file takes from its input and keeps of the file it replaces, where an
// output that names an open descriptor goes, and the links in shared folders that a run
// refuses to follow. Mostly through the real executable; the root-only cases play the other
// user with uid 65534 (nobody).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "run_in_folder.h"
#include "run_process.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace tavrix::test {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

// Gives `file` a modification time long past, in whole 100 ns (the unit of Windows file
// times), and returns it as read back: the MinGW library sets whole seconds only.
fs::file_time_type set_past_time(const fs::path& file) {
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(file, std::chrono::floor<std::chrono::seconds>(now) - std::chrono::hours(24 * 1000) +
                                  std::chrono::nanoseconds(123456700));
    const fs::file_time_type set = fs::last_write_time(file);
    EXPECT_LT(set, now - std::chrono::hours(24 * 999));
    return set;
}

class OutputMetadata : public RunInFolder {};

// ---- the input's mode and time -------------------------------------------------------------

// Each new output gets the input's modification time and, on POSIX, its permission bits
// without set-user-ID and set-group-ID: a private file stays private through compress and
// decompress.
TEST_F(OutputMetadata, NewOutputTakesTheInputsModeAndTime) {
    struct Case {
        unsigned input_mode;
        unsigned output_mode;
    };
#if defined(_WIN32)
    const Case cases[] = {{0, 0}};
#else
    const Case cases[] = {{0600, 0600}, {0640, 0640}, {0751, 0751}, {04755, 0755}, {02750, 0750}};
    const mode_t mask = ::umask(077);  // the input's bits are taken as they are, not narrowed by it
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input_mode);
        const std::string text = "a file of its owner's\n";
        put("in", text);
        const fs::file_time_type when = set_past_time(dir / "in");
#if !defined(_WIN32)
        ASSERT_EQ(::chmod((dir / "in").c_str(), c.input_mode), 0);
#endif
        ASSERT_EQ(tavrix({"compress", "in", "c"}).status, 0);
        ASSERT_EQ(tavrix({"decompress", "c", "back"}).status, 0);
        EXPECT_EQ(file("back"), text);
        for (const char* name : {"c", "back"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(fs::last_write_time(dir / name), when);
#if !defined(_WIN32)
            struct stat st {};
            ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.output_mode);
#endif
        }
        fs::remove(dir / "c");
        fs::remove(dir / "back");
    }
#if !defined(_WIN32)
    ::umask(mask);

    // From a pipe: the mode that creating the file gives, and the time of writing.
    ::umask(027);
    const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(2);
    ProcessOptions piped;
    piped.stdin_data = "from a pipe\n";
    const ProcessResult run = tavrix({"compress", "/dev/stdin", "c"}, piped);
    ::umask(mask);
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_GE(fs::last_write_time(dir / "c"), before);
#endif
}

#if !defined(_WIN32)
struct Owner {
    uid_t uid;
    gid_t gid;
};

// ---- what a replaced file keeps ------------------------------------------------------------

// A replaced file keeps its owner, group and permission bits (the set-ID bits excepted) and
// takes the input's modification time; the input's own mode plays no part.
TEST_F(OutputMetadata, ReplacedFileKeepsOwnerGroupAndMode) {
    const bool root = ::geteuid() == 0;
    put("in", "new content\n");
    ASSERT_EQ(::chmod((dir / "in").c_str(), 0600), 0);
    const fs::file_time_type when = set_past_time(dir / "in");
    const struct {
        unsigned before;
        unsigned after;
    } cases[] = {{0644, 0644}, {0664, 0664}, {0640, 0640}, {04755, 0755}, {02775, 0775}, {06777, 0777}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        put("out", "the previous output\n");
        if (root) {
            ASSERT_EQ(::chown((dir / "out").c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod((dir / "out").c_str(), c.before), 0);
        struct stat old {};
        ASSERT_EQ(::stat((dir / "out").c_str(), &old), 0);

        const ProcessResult run = tavrix({"compress", "in", "out"});
        ASSERT_EQ(run.status, 0) << run.err;
        struct stat st {};
        ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
        EXPECT_NE(st.st_ino, old.st_ino) << "a new file under the old name";
        EXPECT_EQ(st.st_mode & 07777, c.after);
        EXPECT_EQ(st.st_uid, old.st_uid);
        EXPECT_EQ(st.st_gid, old.st_gid);
        EXPECT_EQ(fs::last_write_time(dir / "out"), when);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"in", "out"}));
}

// The access ACL as Linux stores it: version 2, then (tag, permissions, id) entries.
std::string acl_value(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
    std::string value;
    const auto put_le = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) value += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put_le(2, 4);
    for (const auto& [tag, perm, id] : entries) {
        put_le(tag, 2);
        put_le(perm, 2);
        put_le(id, 4);
    }
    return value;
}

// A replaced file keeps its ACL. Without it, the group bits (which with an ACL are its
// mask) would give the owning group the rights of the named user.
TEST_F(OutputMetadata, ReplacedFileKeepsItsAcl) {
    constexpr std::uint32_t NONE = 0xFFFFFFFF;
    // user::rw- user:65534:rw- group::r-- mask::rw- other::---
    const std::string acl =
        acl_value({{0x01, 6, NONE}, {0x02, 6, 65534}, {0x04, 4, NONE}, {0x10, 6, NONE}, {0x20, 0, NONE}});
    put("in", "new content\n");
    put("out", "the previous output\n");
    const std::string out = (dir / "out").string();
    if (::setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    }
    const ProcessResult run = tavrix({"compress", "in", "out"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string kept(256, '\0');
    const ssize_t n = ::getxattr(out.c_str(), "system.posix_acl_access", kept.data(), kept.size());
    ASSERT_GT(n, 0) << std::strerror(errno);
    kept.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(kept, acl);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// ---- outputs that name a descriptor ------------------------------------------------------

// Without the console lines, which go wherever the runner sends them.
std::string data_only(const std::string& text) {
    std::string out = mask_timing(text);
    for (const std::string line : {"Compress Success! took T seconds.\n", "Decompress Success! took T seconds.\n"}) {
        for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line)) {
            out.erase(at, line.size());
        }
    }
    return out;
}

// A path that names standard output writes into whatever the shell opened there, at its
// position: `>>` appends, and runs in one redirection follow each other. The file that
// standard output goes to is never truncated or replaced.
TEST_F(OutputMetadata, DescriptorPathsAppendAndFollowEachOther) {
    put("a", "the first file\n");
    put("b", "the second file\n");
    ASSERT_EQ(tavrix({"compress", "a", "a.tvx"}).status, 0);
    ASSERT_EQ(tavrix({"compress", "b", "b.tvx"}).status, 0);
    fs::create_symlink("/dev/stdout", dir / "link");
    for (const std::string path : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "link"}) {
        SCOPED_TRACE(path);
        put("log", "earlier lines\n");
        const struct stat before = [&] {
            struct stat st {};
            ::stat((dir / "log").c_str(), &st);
            return st;
        }();
        ProcessOptions appending;
        appending.stdout_file = utf8(dir / "log");
        appending.stdout_append = true;
        const ProcessResult first = tavrix({"decompress", "a.tvx", path}, appending);
        const ProcessResult second = tavrix({"decompress", "b.tvx", path}, appending);
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(data_only(file("log")), "earlier lines\nthe first file\nthe second file\n");
        struct stat after {};
        ASSERT_EQ(::stat((dir / "log").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "written in place, not renamed over";

        // { tavrix ...; tavrix ...; } > both
        const std::string exe = tavrix_exe();
        const std::string script = "{ \"$0\" decompress a.tvx " + path + " && \"$0\" decompress b.tvx " + path +
                                   "; } > both";
        ProcessOptions in_dir;
        in_dir.cwd = utf8(dir.path());
        const ProcessResult group = run_process("/bin/sh", {"sh", "-c", script, exe}, in_dir);
        EXPECT_EQ(group.status, 0) << group.err;
        EXPECT_EQ(data_only(file("both")), "the first file\nthe second file\n");
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "a.tvx", "b", "b.tvx", "both", "link", "log"}));
}

// ---- links in shared folders ---------------------------------------------------------------

class SharedFolder : public OutputMetadata {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root, to give files to another user";
        }
        // A file that root owns and nobody may touch, outside the shared folder.
        put("victim", "root's own file\n");
        ASSERT_EQ(::chmod((dir / "victim").c_str(), 0600), 0);
        put("in", "data\n");
    }

    // A folder like /tmp: sticky and writable by everyone, owned by `owner`.
    void make_folder(const std::string& name, unsigned mode, uid_t owner) const {
        fs::create_directory(dir / name);
        ASSERT_EQ(::chown((dir / name).c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0);
    }

    // A link to the victim, planted by `owner`.
    void plant_link(const std::string& at, uid_t owner) const {
        fs::create_symlink(dir / "victim", dir / at);
        ASSERT_EQ(::lchown((dir / at).c_str(), owner, owner), 0);
    }

    void expect_victim_untouched() const {
        EXPECT_EQ(file("victim"), "root's own file\n");
        struct stat st {};
        ASSERT_EQ(::stat((dir / "victim").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, 0u);
    }
};

// A link in a sticky, world-writable folder is followed only when it belongs to the user
// running tavrix or to the folder's owner, whatever fs.protected_symlinks says: a link that
// another user planted in /tmp cannot make root write over its target.
TEST_F(SharedFolder, LinksPlantedByOthersAreNotFollowed) {
    const struct {
        const char* name;
        unsigned folder_mode;
        uid_t folder_owner;
        uid_t link_owner;
        bool followed;
    } cases[] = {
        {"PlantedInTmp", 01777, 0, 65534, false},
        {"OwnLink", 01777, 0, 0, true},
        {"FolderOwnersLink", 01777, 65534, 65534, true},
        {"NotSticky", 0777, 0, 65534, true},
        {"NotWorldWritable", 01775, 0, 65534, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_folder(c.name, c.folder_mode, c.folder_owner);
        const std::string link = std::string(c.name) + "/out";
        plant_link(link, c.link_owner);
        const ProcessResult run = tavrix({"compress", "in", link});
        EXPECT_TRUE(fs::is_symlink(dir / link)) << "the link stays either way";
        if (c.followed) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(file("victim"), "root's own file\n");
            put("victim", "root's own file\n");
        } else {
            EXPECT_EQ(run.status, 101);
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(run.err.starts_with("tavrix: write compressed file error '")) << run.err;
            EXPECT_NE(run.err.find("': PermissionDenied"), std::string::npos) << run.err;
            expect_victim_untouched();
        }
        EXPECT_EQ(names(c.name), std::vector<std::string>{"out"});
    }
}

// The same rule for every folder of the output path, not only its last part: another user
// plants a link to a folder of root's, under a name in a sticky, world-writable folder that
// root's run then writes through ("tmp/build/out", "build" the link). With the kernel's own
// protection off (fs.protected_symlinks = 0), only tavrix's rule keeps root's file: the
// planted link is not followed, however deep in the path, and also not when the path reaches
// the shared folder through a link of root's own.
TEST_F(SharedFolder, FolderLinksPlantedByOthersAreNotFollowed) {
    fs::create_directory(dir / "private");
    put("private/out", "root's own file\n");
    ASSERT_EQ(::chmod((dir / "private/out").c_str(), 0600), 0);
    fs::create_directory(dir / "private/sub");
    put("private/sub/out", "root's own file\n");
    ASSERT_EQ(::chmod((dir / "private/sub/out").c_str(), 0600), 0);
    const struct {
        const char* name;
        unsigned folder_mode;
        uid_t link_owner;
        const char* path;  // from the test folder; {F} stands for the case's folder
        bool followed;
    } cases[] = {
        {"PlantedInTmp", 01777, 65534, "{F}/build/out", false},
        {"PlantedInTmpDeeper", 01777, 65534, "{F}/build/sub/out", false},
        {"PlantedInTmpReachedThroughALink", 01777, 65534, "to-{F}/build/out", false},
        {"PlantedInTmpThenUp", 01777, 65534, "{F}/build/sub/../out", false},
        {"OwnLink", 01777, 0, "{F}/build/out", true},
        {"NotSticky", 0777, 65534, "{F}/build/out", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_folder(c.name, c.folder_mode, 0);
        fs::create_directory_symlink(dir / "private", dir / c.name / "build");
        ASSERT_EQ(::lchown((dir / c.name / "build").c_str(), c.link_owner, c.link_owner), 0);
        fs::create_directory_symlink(c.name, dir / (std::string("to-") + c.name));  // root's own link
        std::string path = c.path;
        path.replace(path.find("{F}"), 3, c.name);
        const bool deeper = path.find("/sub/out") != std::string::npos;
        const std::string target = deeper ? "private/sub/out" : "private/out";
        const ProcessResult run = tavrix({"compress", "in", path});
        if (c.followed) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(file(target), "root's own file\n");
            put(target, "root's own file\n");
        } else {
            EXPECT_EQ(run.status, 101);
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(run.err.starts_with("tavrix: write compressed file error '")) << run.err;
            EXPECT_NE(run.err.find("': PermissionDenied"), std::string::npos) << run.err;
            EXPECT_EQ(file(target), "root's own file\n");
            struct stat st {};
            ASSERT_EQ(::stat((dir / target).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_uid, 0u);
        }
        EXPECT_EQ(names("private"), (std::vector<std::string>{"out", "sub"})) << "no temporary file left";
        EXPECT_EQ(names("private/sub"), std::vector<std::string>{"out"});
    }
}

// The owner of an output in /tmp swaps it for a link to root's file while root's run is
// writing. Whatever was read of the old file is read once, before, and the rename replaces
// the link itself: the result is the old file's owner with its permission bits less the
// set-user-ID bit, never a set-user-ID file or a world-writable file of root's, and the
// link's target is untouched. The input is a FIFO that the test feeds, so that the swap
// always lands while the run waits for the rest of its data.
TEST_F(SharedFolder, OutputSwappedForALinkMidRun) {
    make_folder("tmp", 01777, 0);
    put("tmp/out", "nobody's file\n");
    ASSERT_EQ(::chown((dir / "tmp/out").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((dir / "tmp/out").c_str(), 04777), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    std::atomic<bool> swapped{false};
    std::thread feeder([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const auto past_deadline = [&] { return std::chrono::steady_clock::now() > deadline; };
        int fd = -1;
        // Until tavrix opens its end (ENXIO before): a run that failed early leaves no thread behind.
        while ((fd = ::open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && !past_deadline()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) return;
        const auto temp_exists = [&] {
            for (const std::string& name : names("tmp")) {
                if (name.starts_with(".tavrix.")) return true;
            }
            return false;
        };
        EXPECT_EQ(::write(fd, "first half, ", 12), 12);
        while (!temp_exists() && !past_deadline()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        fs::remove(dir / "tmp/out");
        plant_link("tmp/out", 65534);
        swapped = true;
        EXPECT_EQ(::write(fd, "second half\n", 12), 12);
        ::close(fd);
    });
    const ProcessResult run = tavrix({"compress", "fifo", "tmp/out"});
    feeder.join();
    ASSERT_TRUE(swapped.load());
    EXPECT_EQ(run.status, 0) << run.err;

    struct stat st {};
    ASSERT_EQ(::lstat((dir / "tmp/out").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is replaced, not followed";
    EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u);
    EXPECT_FALSE(st.st_uid == 0 && (st.st_mode & S_IWOTH) != 0) << "a world-writable file of root's";
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    expect_victim_untouched();
    ASSERT_EQ(tavrix({"decompress", "tmp/out", "back"}).status, 0);
    EXPECT_EQ(file("back"), "first half, second half\n");
    EXPECT_EQ(names("tmp"), std::vector<std::string>{"out"});
}
#endif

// ---- in-process ------------------------------------------------------------------------------

platform::OsString os_path(const fs::path& p) {
    return os(utf8(p));
}

// The temporary file says whose it is and what it is, for whoever finds one that a run
// killed outright (SIGKILL, a power cut) left behind.
TEST(OutputFileName, TemporaryFileNamesTavrixAndTmp) {
    const TempDir dir;
    auto out = platform::OutputFile::create(os_path(dir / "out"), std::nullopt);
    ASSERT_TRUE(out.has_value());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with(".tavrix.")) << names[0];
    EXPECT_NE(names[0].find(".tmp"), std::string::npos) << names[0];
}

// An input's stamp is that of a regular file; a device or pipe has none.
TEST(InputStamp, RegularFilesOnly) {
    const TempDir dir;
    write_bytes(dir / "f", "x");
    const fs::file_time_type when = set_past_time(dir / "f");
#if !defined(_WIN32)
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0640), 0);
#endif
    const auto in = platform::InputFile::open(os_path(dir / "f"));
    ASSERT_TRUE(in.has_value());
    const std::optional<platform::FileStamp> stamp = in.value().stamp();
    ASSERT_TRUE(stamp.has_value());
#if !defined(_WIN32)
    EXPECT_EQ(stamp->mtime_nanoseconds, 123456700u);
#endif
    // The file clock's epoch differs between libraries: the stamp is checked by giving it to
    // another file.
    write_bytes(dir / "g", "y");
    auto out = platform::OutputFile::create(os_path(dir / "g"), stamp);
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(out.value().commit().has_value());
    EXPECT_EQ(fs::last_write_time(dir / "g"), when);
#if !defined(_WIN32)
    EXPECT_EQ(stamp->mode, 0640u);
    const auto device = platform::InputFile::open(os("/dev/null"));
#else
    const auto device = platform::InputFile::open(os("NUL"));
#endif
    ASSERT_TRUE(device.has_value());
    EXPECT_FALSE(device.value().stamp().has_value());
}

}  // namespace
}  // namespace tavrix::test
