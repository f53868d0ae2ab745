// The POSIX platform layer: argv as bytes, write(2) to the standard streams, file input, atomic file output.
//
// Linux, in fact: the output uses O_PATH, /proc/self/fd and the kernel's ACL attribute.
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

#include "utf8.h"
#include "quote.h"

namespace tavrix::platform {
namespace {

OsErrorKind kind_of(int err) {
    switch (err) {
        case ENOENT:
            return OsErrorKind::NotFound;
        case EACCES:
        case EPERM:
            return OsErrorKind::PermissionDenied;
        case EEXIST:
            return OsErrorKind::AlreadyExists;
        case EISDIR:
            return OsErrorKind::IsADirectory;
        case ENOTDIR:
            return OsErrorKind::NotADirectory;
        case ENAMETOOLONG:
            return OsErrorKind::InvalidFilename;
        case ENOSPC:
        case EDQUOT:
            return OsErrorKind::StorageFull;
        case EROFS:
            return OsErrorKind::ReadOnlyFilesystem;
        case ENOMEM:
            return OsErrorKind::OutOfMemory;
        default:
            return OsErrorKind::Other;
    }
}

FileError os_error(int err) {
    return FileError{kind_of(err), err, std::strerror(err)};
}

void write_fd(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Closes fd, keeping errno of the failure that came before when there was one.
void close_quietly(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

}  // namespace

std::vector<OsString> process_arguments(int argc, char** argv) {
    std::vector<OsString> args;
    args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return args;
}

std::optional<std::string> to_utf8(const OsString& s) {
    if (!is_valid_utf8(s)) {
        return std::nullopt;
    }
    return s;
}

std::string to_utf8_lossy(const OsString& s) {
    return utf8_lossy(s);
}

OsString from_utf8(std::string_view text) {
    return OsString(text);
}

std::string quoted_path(const OsString& path) {
    return quote_for_report(path);
}

std::string program_file_name(const OsString& program_path) {
    const std::size_t slash = program_path.rfind('/');
    return utf8_lossy(slash == OsString::npos ? std::string_view(program_path)
                                              : std::string_view(program_path).substr(slash + 1));
}

void write_stdout(std::string_view text) {
    write_fd(STDOUT_FILENO, text);
}

void write_stderr(std::string_view text) {
    write_fd(STDERR_FILENO, text);
}

void prepare_standard_streams() {
    ::signal(SIGPIPE, SIG_IGN);
    // Past a file size limit (ulimit -f) a write then fails with EFBIG and the run ends with
    // its report, instead of the signal killing the process with the output half written:
    // standard output redirected to a file as much as an output file.
    ::signal(SIGXFSZ, SIG_IGN);
    // Standard input open for writing only, the other two for reading only: every use of
    // them fails with EBADF, as it would had they stayed closed.
    const struct {
        int fd;
        int flags;
    } streams[] = {{STDIN_FILENO, O_WRONLY}, {STDOUT_FILENO, O_RDONLY}, {STDERR_FILENO, O_RDONLY}};
    for (const auto& stream : streams) {
        if (::fcntl(stream.fd, F_GETFD) == -1 && errno == EBADF) {
            // open(2) takes the lowest free number, which is this one: those below are open.
            const int fd = ::open("/dev/null", stream.flags);
            if (fd >= 0 && fd != stream.fd) {
                ::close(fd);
            }
        }
    }
}

// ---- input ---------------------------------------------------------------------------

Result<InputFile, FileError> InputFile::open(const OsString& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return unexpected(os_error(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        close_quietly(fd);
        return unexpected(os_error(err));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return unexpected(os_error(EISDIR));
    }
    std::optional<std::uint64_t> size;
    std::optional<FileStamp> stamp;
    if (S_ISREG(st.st_mode)) {
        size = static_cast<std::uint64_t>(st.st_size);
        stamp = FileStamp{static_cast<std::uint32_t>(st.st_mode & 07777), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                          static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    }
    return InputFile(fd, size, stamp);
}

InputFile InputFile::standard_input() {
    // A process started without standard input gets -1, and its reads fail with EBADF.
    return InputFile(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0), std::nullopt, std::nullopt);
}

Result<std::size_t, FileError> InputFile::read(std::span<std::uint8_t> buf) {
    // read(2) moves at most about 2 GiB per call on Linux; ask for no more than that.
    const std::size_t want = std::min<std::size_t>(buf.size(), std::size_t{1} << 30);
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buf.data(), want);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return unexpected(os_error(errno));
        }
    }
}

bool InputFile::ready_to_read() const {
    pollfd p{static_cast<int>(handle_), POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, 0);
        if (n >= 0) {
            return n > 0;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

void InputFile::close() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

// ---- output --------------------------------------------------------------------------

namespace {

// The temporary file of the run, for the signal handler: its name in pending_folder, set
// once the file exists, cleared once it has been renamed or removed. A run has at most one.
std::atomic<const char*> pending_temp{nullptr};
std::atomic<int> pending_folder{AT_FDCWD};

// The signals that end a run with the temporary file removed. SIGPIPE is not among them:
// a run ignores it (prepare_standard_streams), and a write to a pipe whose reader has
// gone fails instead.
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Removes the temporary file, then ends the process by the same signal with its default
// action, so that the parent sees how the run ended. Only async-signal-safe calls here.
extern "C" void remove_temp_and_die(int sig) {
    if (const char* temp = pending_temp.exchange(nullptr)) {
        ::unlinkat(pending_folder.load(), temp, 0);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void install_signal_handlers() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    for (const int sig : CLEANUP_SIGNALS) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;  // started with the signal ignored (nohup, a background job): keep it so
        }
        struct sigaction action {};
        action.sa_handler = remove_temp_and_die;
        // Another of them arriving meanwhile waits, so that it cannot end the process between
        // the handler's taking the name and its removing the file.
        ::sigemptyset(&action.sa_mask);
        for (const int other : CLEANUP_SIGNALS) {
            ::sigaddset(&action.sa_mask, other);
        }
        ::sigaction(sig, &action, nullptr);
    }
}

// Holds back the signals that remove the temporary file while it is being created and its
// name handed to the handler, so that none can end the run between the two.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        ::sigemptyset(&held);
        for (const int sig : CLEANUP_SIGNALS) {
            ::sigaddset(&held, sig);
        }
        ::sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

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

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A descriptor number as the kernel writes it in /proc/self/fd: decimal, no sign, no
// leading zero.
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

// The descriptor that a path names by its text alone: /dev/stdin, /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N, /proc/<this process>/fd/N.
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

// Whether `folder` is this process's /proc/self/fd, however the path to it was spelled.
bool is_own_descriptor_folder(int folder) {
    struct stat a {};
    struct stat b {};
    return ::fstat(folder, &a) == 0 && ::stat("/proc/self/fd", &b) == 0 && same_file(a, b);
}

// Whether `folder` is in /proc, where links name open files rather than paths.
bool on_proc(int folder) {
    struct statfs fs {};
    return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The folder part of a path, for opening, and the name in it. "a/b" -> "a/", "b";
// "b" -> ".", "b"; "/b" -> "/", "b"; "a/" -> "a/", ".".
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

// The name under which Linux stores a file's access ACL, and the layout of its value:
// a 4-byte version (2), then 8 bytes per entry: tag, permissions (both 16 bits), id (32
// bits), little-endian.
constexpr const char* ACL_ACCESS = "system.posix_acl_access";
constexpr std::size_t ACL_HEADER = 4;
constexpr std::size_t ACL_ENTRY = 8;
constexpr unsigned ACL_GROUP_OBJ = 0x04;
constexpr unsigned ACL_MASK = 0x10;

unsigned acl_tag(const std::string& acl, std::size_t at) {
    return static_cast<unsigned char>(acl[at]) | (static_cast<unsigned char>(acl[at + 1]) << 8);
}

// The permissions (rwx as 3 bits) of the first entry with `tag`; nothing when there is none.
std::optional<unsigned> acl_permissions(const std::string& acl, unsigned tag) {
    for (std::size_t at = ACL_HEADER; at + ACL_ENTRY <= acl.size(); at += ACL_ENTRY) {
        if (acl_tag(acl, at) == tag) {
            return acl_tag(acl, at + 2) & 07;
        }
    }
    return std::nullopt;
}

// Takes every permission from the owning group's entry.
void acl_clear_owning_group(std::string& acl) {
    for (std::size_t at = ACL_HEADER; at + ACL_ENTRY <= acl.size(); at += ACL_ENTRY) {
        if (acl_tag(acl, at) == ACL_GROUP_OBJ) {
            acl[at + 2] = 0;
            acl[at + 3] = 0;
        }
    }
}

// The access ACL of the open file `fd` ("" when it has none or its file system knows none),
// or the error that kept it from being read. An O_PATH descriptor (a file the user may not
// read) is asked through its /proc link, which reaches the same file.
Result<std::string, int> read_acl(int fd, bool by_path) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = by_path ? ::getxattr(proc.c_str(), ACL_ACCESS, nullptr, 0)
                                     : ::fgetxattr(fd, ACL_ACCESS, nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA || errno == ENOTSUP) {
                return std::string();
            }
            return unexpected(errno);
        }
        std::string acl(static_cast<std::size_t>(size), '\0');
        const ssize_t got = by_path ? ::getxattr(proc.c_str(), ACL_ACCESS, acl.data(), acl.size())
                                    : ::fgetxattr(fd, ACL_ACCESS, acl.data(), acl.size());
        if (got >= 0) {
            acl.resize(static_cast<std::size_t>(got));
            return acl;
        }
        if (errno != ERANGE) {
            return unexpected(errno);
        }
        // It grew between the two calls: ask again.
    }
    return unexpected(ERANGE);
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

// How the output path is taken apart. The path is resolved here, one link at a time,
// rather than by the system, so that the protected-links rule can be applied and the
// folder opened once: the replaced file's owner and mode are read, the temporary file is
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
            // The folder may be searchable without being readable: then it serves all the
            // same for the calls below, only not for flushing the rename to the disk.
            int fd = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 && errno == EACCES) {
                fd = ::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            }
            if (fd < 0) {
                return unexpected(os_error(errno));
            }
            folder.reset(fd);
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
        // The size that lstat gives is a hint only: /proc links all claim 64 bytes.
        std::string target(static_cast<std::size_t>(existing.st_size > 0 ? existing.st_size : 255) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
            if (n < 0) {
                return unexpected(os_error(errno));
            }
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            if (target.size() > 65536) {
                return unexpected(os_error(ENAMETOOLONG));
            }
            target.resize(target.size() * 2);
        }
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

    install_signal_handlers();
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

void OutputFile::track_temp() noexcept {
    pending_folder.store(static_cast<int>(folder_));
    pending_temp.store(temp_.c_str());
}

void OutputFile::discard() noexcept {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
    if (!temp_.empty()) {
        // Whoever clears the slot first removes the file: this or the signal handler. Held
        // back meanwhile, a signal cannot end the process between the two steps here.
        const SignalsHeld held;
        const char* expected = temp_.c_str();
        if (pending_temp.compare_exchange_strong(expected, nullptr)) {
            ::unlinkat(static_cast<int>(folder_), temp_.c_str(), 0);
        }
        temp_.clear();
    }
    if (folder_ >= 0) {
        ::close(static_cast<int>(folder_));
        folder_ = -1;
    }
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

Result<void, FileError> OutputFile::commit() {
    return commit_as(true);
}

Result<void, FileError> OutputFile::commit_if_absent() {
    return commit_as(false);
}

// renameat2's RENAME_NOREPLACE, where the file system has it; else a hard link, which
// fails the same way when the name is taken, and the temporary name removed after it.
// Fails with EEXIST when a file is at `to`.
static int rename_no_replace(int folder, const char* from, const char* to) {
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    if (::linkat(folder, from, folder, to, 0) != 0) {
        return -1;
    }
    ::unlinkat(folder, from, 0);
    return 0;
}

Result<void, FileError> OutputFile::commit_as(bool may_replace) {
    if (!may_replace && replaces_) {
        discard();
        return {};
    }
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    if (temp_.empty()) {
        // Some file systems (NFS, full quotas) report a failed write only at close.
        if (::close(fd) != 0 && errno != EINTR) {
            return unexpected(os_error(errno));
        }
        return {};
    }
    auto fail = [&](int err) {
        discard();
        return unexpected(os_error(err));
    };
    handle_ = fd;  // closed by discard() on a failure below
    mode_t mode = static_cast<mode_t>(mode_);
    std::string acl = acl_;
    if (replaces_) {
        // The owner and group first: changing them clears bits that fchmod then sets. A user
        // other than root keeps the group at most (when a member of it); the owner is then
        // the user, who could write the old file anyway.
        if (::fchown(fd, owner_, group_) != 0) {
            [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), group_);
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            return fail(errno);
        }
        if (st.st_gid != group_) {
            // The group rights of the old file would go to another group.
            mode &= ~0070u;
            acl_clear_owning_group(acl);
        }
    }
    if (::fchmod(fd, mode) != 0) {
        return fail(errno);
    }
    if (!acl.empty() && ::fsetxattr(fd, ACL_ACCESS, acl.data(), acl.size(), 0) != 0) {
        // Without the ACL the group bits, which were its mask, would give the owning group
        // what the mask allowed the named users and groups: it gets what it had.
        const unsigned group = acl_permissions(acl, ACL_GROUP_OBJ).value_or((mode >> 3) & 07) &
                               acl_permissions(acl, ACL_MASK).value_or(07);
        mode = (mode & ~0070u) | static_cast<mode_t>(group << 3);
        if (::fchmod(fd, mode) != 0) {
            return fail(errno);
        }
    }
    if (stamp_) {
        // After the last write, which would set the time again. The access time stays the
        // time of writing. A file system that cannot take the time costs nothing else.
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {static_cast<time_t>(stamp_->mtime_seconds),
                                           static_cast<long>(stamp_->mtime_nanoseconds)}};
        ::futimens(fd, times);
    }
    if (replaces_ && ::fsync(fd) != 0) {
        return fail(errno);
    }
    handle_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        return fail(errno);
    }
    // renameat replaces the name itself: a link put there meanwhile is replaced, not followed.
    const int folder = static_cast<int>(folder_);
    if (!may_replace && !replaces_) {
        if (rename_no_replace(folder, temp_.c_str(), target_.c_str()) != 0) {
            if (errno != EEXIST) {
                return fail(errno);
            }
            discard();  // a file appeared meanwhile: it stays as it is
            return {};
        }
    } else if (::renameat(folder, temp_.c_str(), folder, target_.c_str()) != 0) {
        return fail(errno);
    }
    pending_temp.store(nullptr);
    temp_.clear();
    if (replaces_) {
        // The rename itself reaches the disk with the folder; a failure here (or a folder
        // that could not be opened for reading) changes nothing that the run could still mend.
        ::fsync(static_cast<int>(folder_));
    }
    ::close(static_cast<int>(std::exchange(folder_, -1)));
    return {};
}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void exit_process(int status) {
    std::exit(status);
}

}  // namespace tavrix::platform
