// How the POSIX output path is taken apart: descriptors named by a path, the folder and
// the name in it, the rule for following links in shared folders, and the folder's lookup
// under that rule.
#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <utility>

#include "platform_posix.h"

namespace tavrix::platform {

std::optional<int> descriptor_number(std::string_view text) {
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0') ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int n = 0;
    for (const char c : text) {
        n = n * 10 + (c - '0');
    }
    return n;
}

std::optional<int> descriptor_named(std::string_view path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string_view folder : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                          std::string_view("/proc/thread-self/fd/"), std::string_view(own)}) {
        if (path.starts_with(folder)) {
            return descriptor_number(path.substr(folder.size()));
        }
    }
    return std::nullopt;
}

bool is_own_descriptor_folder(int folder) {
    struct stat a {};
    struct stat b {};
    return ::fstat(folder, &a) == 0 && ::stat("/proc/self/fd", &b) == 0 && same_file(a, b);
}

bool on_proc(int folder) {
    struct statfs fs {};
    return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

std::pair<std::string, std::string> split_path(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    std::string name = path.substr(slash + 1);
    return {slash == 0 ? "/" : path.substr(0, slash + 1), name.empty() ? "." : name};
}

// The Linux rule for following links (fs.protected_symlinks), applied here whether the
// kernel enforces it or not: in a folder that is sticky and writable by everyone, a link
// is followed only when it belongs to the user running tavrix or to the folder's owner.
// Anyone can plant a link in /tmp under the name that a privileged run is about to write.
bool may_follow(const struct stat& folder, const struct stat& link) {
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

Result<std::string, int> read_link(int folder, const std::string& name, std::size_t size_hint) {
    // The size that lstat gives is a hint only: /proc links all claim 64 bytes.
    std::string target((size_hint > 0 ? size_hint : 255) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (n < 0) {
            return unexpected(errno);
        }
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        if (target.size() > 65536) {
            return unexpected(ENAMETOOLONG);
        }
        target.resize(target.size() * 2);
    }
}

namespace {

// As many links as the system follows in one lookup before it gives ELOOP.
constexpr int MAX_LINKS = 40;

// Closes a descriptor at the end of the scope unless released.
struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) close_quietly(fd);
    }
};

// The folder `path` names, from the folder `start` (taken over: closed here), with every
// link on the way read and resolved by walk() itself. An O_PATH descriptor, or -1 with errno.
int walk(int start, std::string_view path, int& links) {
    FdGuard at{start};
    std::size_t i = 0;
    while (i < path.size()) {
        const std::size_t slash = path.find('/', i);
        const std::string name(path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i));
        i = slash == std::string_view::npos ? path.size() : slash + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        struct stat entry {};
        if (::fstatat(at.fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            return -1;
        }
        int next = -1;
        if (!S_ISLNK(entry.st_mode)) {
            // O_NOFOLLOW: an entry swapped for a link since the look fails rather than leads on.
            next = ::openat(at.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } else {
            struct stat folder {};
            if (::fstat(at.fd, &folder) != 0) {
                return -1;
            }
            if (!may_follow(folder, entry)) {
                errno = EACCES;
                return -1;
            }
            if (++links > MAX_LINKS) {
                errno = ELOOP;
                return -1;
            }
            if (on_proc(at.fd)) {
                // /proc/self, /proc/PID/cwd and the like: only the system can follow them (their
                // text may name no path), and /proc is no shared folder.
                next = ::openat(at.fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            } else {
                auto target = read_link(at.fd, name, static_cast<std::size_t>(entry.st_size));
                if (!target) {
                    errno = target.error();
                    return -1;
                }
                const bool absolute = target.value().starts_with('/');
                const int from = absolute ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                          : ::openat(at.fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (from < 0) {
                    return -1;
                }
                next = walk(from, target.value(), links);
            }
        }
        if (next < 0) {
            return -1;
        }
        close_quietly(at.fd);
        at.fd = next;
    }
    return std::exchange(at.fd, -1);
}

}  // namespace

int open_folder(const std::string& path) {
    const int start = ::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (start < 0) {
        return -1;
    }
    int links = 0;
    return walk(start, path, links);
}

}  // namespace tavrix::platform
