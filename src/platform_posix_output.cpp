// The POSIX output file: how create() resolves the path and what it takes over from a file
// it replaces, the temporary file it opens, and writing.
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform_posix.h"

namespace tavrix::platform {
namespace {

// A descriptor closed at the end of the scope unless released.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) close_quietly(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0) close_quietly(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// 12 random letters and digits for a temporary name.
std::string random_suffix() {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint8_t bytes[12] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy to be had: the exclusive creation still keeps the file our own.
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
        for (std::uint8_t& b : bytes) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            b = static_cast<std::uint8_t>(x >> 56);
        }
    }
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += ALPHABET[b % (sizeof ALPHABET - 1)];
    }
    return text;
}

}  // namespace

// How the output path is taken apart. The path is resolved here, one link at a time (the
// folders on the way by open_folder), rather than by the system, so that the
// protected-links rule can be applied to every link and the folder opened once: the replaced file's owner and mode are read, the temporary file is
// created and renamed relative to that folder, and whatever is swapped into the path
// meanwhile can change neither which folder is written nor what the new file inherits.
Result<OutputFile, FileError> OutputFile::create(const OsString& path, const std::optional<FileStamp>& input_stamp) {
    if (path.empty()) {
        return unexpected(os_error(ENOENT));
    }
    OutputFile out;
    out.stamp_ = input_stamp;
    std::string current = path;
    UniqueFd folder;
    std::string name;
    struct stat existing {};
    bool exists = false;
    for (int hops = 0;; ++hops) {
        if (hops > 40) {
            return unexpected(os_error(ELOOP));
        }
        // An open descriptor named by the path: written through a copy of it, where the
        // shell's redirection put its position and its append mode.
        std::optional<int> descriptor = descriptor_named(current);
        struct stat named {};
        struct stat opened {};
        if (descriptor && ::fstat(*descriptor, &opened) != 0) {
            return unexpected(os_error(EBADF));
        }
        if (descriptor && ::stat(current.c_str(), &named) == 0 && !same_file(named, opened)) {
            descriptor.reset();  // not the descriptor after all (a chroot with a /dev of its own)
        }
        auto [folder_path, leaf] = split_path(current);
        if (!descriptor) {
            // Every folder on the way under the links rule, not only the last part.
            folder.reset(open_folder(folder_path));
            if (folder.get() < 0) {
                return unexpected(os_error(errno));
            }
            // The folder may be searchable without being readable: then it serves all the
            // same for the calls below, only not for flushing the rename to the disk.
            const int readable = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (readable >= 0) {
                folder.reset(readable);
            } else if (errno != EACCES) {
                return unexpected(os_error(errno));
            }
            // /dev/fd/N, /proc/PID/fd/N and the like, however spelled: the number is the
            // descriptor when the folder is this process's descriptor folder.
            const std::optional<int> number = descriptor_number(leaf);
            if (number && ::fcntl(*number, F_GETFD) != -1 && is_own_descriptor_folder(folder.get())) {
                descriptor = number;
            }
        }
        if (descriptor) {
            const int flags = ::fcntl(*descriptor, F_GETFL);
            if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) {
                return unexpected(os_error(EBADF));  // not open for writing
            }
            const int copy = ::fcntl(*descriptor, F_DUPFD_CLOEXEC, 3);
            if (copy < 0) {
                return unexpected(os_error(errno));
            }
            out.handle_ = copy;
            out.standard_output_ = *descriptor == STDOUT_FILENO;
            return out;
        }
        name = std::move(leaf);
        if (::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return unexpected(os_error(errno));
            }
            exists = false;
            break;
        }
        if (!S_ISLNK(existing.st_mode)) {
            exists = true;
            if (!S_ISREG(existing.st_mode)) {
                // A device, a FIFO, a socket or a directory: written directly, as open(2)
                // allows (a directory is refused there). No O_TRUNC, and the file must be
                // the one looked at: a hard link to another file swapped in meanwhile is
                // neither cut short nor written.
                const int fd = ::openat(folder.get(), name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) {
                    return unexpected(os_error(errno));
                }
                out.handle_ = fd;
                struct stat st {};
                if (::fstat(fd, &st) != 0 || !same_file(st, existing)) {
                    return unexpected(os_error(EAGAIN));
                }
                return out;
            }
            break;
        }
        struct stat folder_stat {};
        if (::fstat(folder.get(), &folder_stat) != 0) {
            return unexpected(os_error(errno));
        }
        if (!may_follow(folder_stat, existing)) {
            return unexpected(os_error(EACCES));
        }
        auto link = read_link(folder.get(), name, static_cast<std::size_t>(existing.st_size));
        if (!link) {
            return unexpected(os_error(link.error()));
        }
        const std::string& target = link.value();
        std::string next = target.starts_with('/') ? target : folder_path + (folder_path.ends_with('/') ? "" : "/") + target;
        // A link that only the system can follow: /proc links of open files give names
        // such as "pipe:[1234]" or "/x (deleted)" that no lookup finds. The file that they
        // reach is written directly through the link, as before.
        struct stat reached {};
        struct stat looked_up {};
        if (on_proc(folder.get()) && !descriptor_named(next) && ::fstatat(folder.get(), name.c_str(), &reached, 0) == 0 &&
            (::stat(next.c_str(), &looked_up) != 0 || !same_file(reached, looked_up))) {
            const int fd = ::openat(folder.get(), name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                return unexpected(os_error(errno));
            }
            out.handle_ = fd;
            struct stat st {};
            if (::fstat(fd, &st) != 0) {
                return unexpected(os_error(errno));
            }
            if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
                return unexpected(os_error(errno));
            }
            return out;
        }
        current = std::move(next);
    }

    if (exists) {
        // The rename needs only the folder to be writable. A file that its own mode protects
        // is refused all the same, as opening it for writing would refuse it.
        if (::faccessat(folder.get(), name.c_str(), W_OK, AT_EACCESS) != 0) {
            return unexpected(os_error(errno));
        }
        // What the new file keeps of the old one is read once, from one descriptor of it.
        bool by_path = false;
        UniqueFd old(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (old.get() < 0 && (errno == EACCES || errno == EPERM)) {
            old.reset(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            by_path = true;
        }
        if (old.get() < 0) {
            return unexpected(os_error(errno));
        }
        struct stat st {};
        if (::fstat(old.get(), &st) != 0) {
            return unexpected(os_error(errno));
        }
        if (!same_file(st, existing) || !S_ISREG(st.st_mode)) {
            return unexpected(os_error(EAGAIN));  // swapped between the look and the open
        }
        out.owner_ = st.st_uid;
        out.group_ = st.st_gid;
        out.mode_ = st.st_mode & 0777;
        auto acl = read_acl(old.get(), by_path);
        if (acl) {
            out.acl_ = std::move(acl).value();
        } else {
            // An ACL that may be there but cannot be read: with one, the group bits are its
            // mask, which may allow the owning group more than the ACL did.
            out.mode_ &= ~0070u;
        }
    } else {
        out.mode_ = input_stamp ? input_stamp->mode & 0777 : 0666 & ~current_umask();
    }
    out.replaces_ = exists;
    out.target_ = std::move(name);

    install_interrupt_cleanup();
    // Until the OutputFile that names the file is returned (the move updates the name).
    const SignalsHeld held;
    for (int attempt = 0;; ++attempt) {
        // The name says what it is, for whoever finds one left by a run killed outright.
        std::string temp = ".tavrix.tmp." + random_suffix();
        // Exclusive: nobody can have put a link there for us to write through.
        const int fd = ::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            out.handle_ = fd;
            out.folder_ = folder.release();
            out.temp_ = std::move(temp);
            out.track_temp();
            return out;
        }
        if (errno != EEXIST || attempt == 100) {
            return unexpected(os_error(errno));
        }
    }
}

OutputFile OutputFile::standard_output() {
    OutputFile out;
    out.handle_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    out.standard_output_ = true;
    return out;
}

bool OutputFile::is_terminal() const {
    return temp_.empty() && handle_ >= 0 && ::isatty(static_cast<int>(handle_)) == 1;
}

Result<void, FileError> OutputFile::write(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const std::size_t want = std::min<std::size_t>(data.size(), std::size_t{1} << 30);
        const ssize_t n = ::write(static_cast<int>(handle_), data.data(), want);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return unexpected(os_error(errno));
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace tavrix::platform
