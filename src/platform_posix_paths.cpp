// How the POSIX output path is taken apart: descriptors named by a path, the folder and
// the name in it, and the rule for following links in shared folders.
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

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

}  // namespace tavrix::platform
