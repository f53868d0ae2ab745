// The POSIX platform layer: argv as bytes, write(2) to the standard streams, file input, atomic file output.
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "lumo/common/utf8.h"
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
    if (!lumo::is_valid_utf8(s)) {
        return std::nullopt;
    }
    return s;
}

std::string to_utf8_lossy(const OsString& s) {
    return lumo::utf8_lossy(s);
}

OsString from_utf8(std::string_view text) {
    return OsString(text);
}

std::string quoted_path(const OsString& path) {
    return quote_for_report(path);
}

std::string program_file_name(const OsString& program_path) {
    const std::size_t slash = program_path.rfind('/');
    return lumo::utf8_lossy(slash == OsString::npos ? std::string_view(program_path)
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

lumo::Result<InputFile, FileError> InputFile::open(const OsString& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return lumo::unexpected(os_error(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        close_quietly(fd);
        return lumo::unexpected(os_error(err));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return lumo::unexpected(os_error(EISDIR));
    }
    std::optional<std::uint64_t> size;
    if (S_ISREG(st.st_mode)) {
        size = static_cast<std::uint64_t>(st.st_size);
    }
    return InputFile(fd, size);
}

InputFile InputFile::standard_input() {
    // A process started without standard input gets -1, and its reads fail with EBADF.
    return InputFile(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0), std::nullopt);
}

lumo::Result<std::size_t, FileError> InputFile::read(std::span<std::uint8_t> buf) {
    // read(2) moves at most about 2 GiB per call on Linux; ask for no more than that.
    const std::size_t want = std::min<std::size_t>(buf.size(), std::size_t{1} << 30);
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buf.data(), want);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return lumo::unexpected(os_error(errno));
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

// The temporary file of the run, for the signal handler: set once the file exists, cleared
// once it has been renamed or removed. A run has at most one.
std::atomic<const char*> pending_temp{nullptr};

// The signals that end a run with the temporary file removed. SIGPIPE is not among them:
// a run ignores it (prepare_standard_streams), and a write to a pipe whose reader has
// gone fails instead.
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Removes the temporary file, then ends the process by the same signal with its default
// action, so that the parent sees how the run ended. Only async-signal-safe calls here.
extern "C" void remove_temp_and_die(int sig) {
    if (const char* temp = pending_temp.exchange(nullptr)) {
        ::unlink(temp);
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
    // Past a file size limit (ulimit -f) the write then fails with EFBIG and the run ends
    // with its report, instead of the signal killing the process with the file half written.
    ::signal(SIGXFSZ, SIG_IGN);
}

// The file that a write to `path` would reach: symbolic links are followed to their final
// target (which need not exist). Fails with ELOOP after too many links.
lumo::Result<std::string, FileError> resolve_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) {
            return lumo::unexpected(os_error(errno));
        }
        if (static_cast<std::size_t>(n) == target.size()) {
            continue;  // the link changed under us; read it again
        }
        target.resize(static_cast<std::size_t>(n));
        if (target.starts_with('/')) {
            path = std::move(target);
        } else {
            const std::size_t slash = path.rfind('/');
            path = slash == std::string::npos ? std::move(target) : path.substr(0, slash + 1) + target;
        }
    }
    return lumo::unexpected(os_error(ELOOP));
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

mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

lumo::Result<OutputFile, FileError> OutputFile::create(const OsString& path) {
    OutputFile out;
    // What the path names is asked of the system, which follows every link itself: links
    // such as /dev/stdout lead through /proc/self/fd to names like "pipe:[1234]" that
    // readlink gives but no path lookup finds.
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    auto target = resolve_links(path);
    if (!target) {
        return lumo::unexpected(std::move(target).error());
    }
    bool direct = exists && !S_ISREG(st.st_mode);
    if (exists && !direct) {
        // A file that the links lead to but readlink cannot name (a /proc/self/fd link to a
        // deleted file) cannot be replaced by name: it is written directly, as a device is.
        struct stat at {};
        direct = ::stat(target.value().c_str(), &at) != 0 || at.st_dev != st.st_dev || at.st_ino != st.st_ino;
    }
    if (direct) {
        // A device, a FIFO, a socket or a directory: written directly, as open(2) allows.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            return lumo::unexpected(os_error(errno));
        }
        out.handle_ = fd;
        return out;
    }
    out.target_ = std::move(target).value();
    // The rename needs only the folder to be writable. A file that its own mode protects is
    // refused all the same, as opening it for writing would refuse it.
    if (exists && ::faccessat(AT_FDCWD, out.target_.c_str(), W_OK, AT_EACCESS) != 0) {
        return lumo::unexpected(os_error(errno));
    }
    out.replaces_ = exists;
    out.mode_ = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
    const std::size_t slash = out.target_.rfind('/');
    std::string temp = slash == std::string::npos ? std::string() : out.target_.substr(0, slash + 1);
    temp += ".tavrix.XXXXXX";
    install_signal_handlers();
    // Until the OutputFile that names the file is returned (the move updates the name).
    const SignalsHeld held;
    // mkostemp: O_CREAT | O_EXCL under a random name, mode 0600.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return lumo::unexpected(os_error(errno));
    }
    out.handle_ = fd;
    out.temp_ = std::move(temp);
    out.track_temp();
    return out;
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
    pending_temp.store(temp_.c_str());
}

void OutputFile::discard() noexcept {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
    if (!temp_.empty()) {
        // Whoever clears the slot first removes the file: this or the signal handler.
        const char* expected = temp_.c_str();
        if (pending_temp.compare_exchange_strong(expected, nullptr)) {
            ::unlink(temp_.c_str());
        }
        temp_.clear();
    }
}

lumo::Result<void, FileError> OutputFile::write(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const std::size_t want = std::min<std::size_t>(data.size(), std::size_t{1} << 30);
        const ssize_t n = ::write(static_cast<int>(handle_), data.data(), want);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lumo::unexpected(os_error(errno));
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

lumo::Result<void, FileError> OutputFile::commit() {
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    if (temp_.empty()) {
        // Some file systems (NFS, full quotas) report a failed write only at close.
        if (::close(fd) != 0 && errno != EINTR) {
            return lumo::unexpected(os_error(errno));
        }
        return {};
    }
    auto fail = [&](int err) {
        discard();
        return lumo::unexpected(os_error(err));
    };
    handle_ = fd;  // closed by discard() on a failure below
    if (replaces_) {
        // The owner first: changing it may clear the set-user-ID and set-group-ID bits that
        // fchmod then sets. Running as another user than the file's owner, it fails and the
        // new file is the runner's own, as a new file would be.
        struct stat old {};
        if (::stat(target_.c_str(), &old) == 0) {
            [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
        }
    }
    if (::fchmod(fd, static_cast<mode_t>(mode_)) != 0) {
        return fail(errno);
    }
    if (replaces_ && ::fsync(fd) != 0) {
        return fail(errno);
    }
    handle_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        return fail(errno);
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        return fail(errno);
    }
    pending_temp.store(nullptr);
    temp_.clear();
    if (replaces_) {
        // The rename itself reaches the disk with the folder; a failure here changes nothing
        // that the run could still mend.
        const std::size_t slash = target_.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return {};
}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void exit_process(int status) {
    std::exit(status);
}

}  // namespace tavrix::platform
