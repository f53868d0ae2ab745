// The POSIX process and console: argv as bytes, their text forms, write(2) to the standard
// streams, the error form of errno, exit.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform_posix.h"
#include "quote.h"
#include "utf8.h"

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

// 0 once all of `text` is written, else the errno of the failed write.
int write_fd(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

FileError os_error(int err) {
    return FileError{kind_of(err), err, std::strerror(err)};
}

void close_quietly(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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

Result<void, FileError> write_stdout_checked(std::string_view text) {
    if (const int err = write_fd(STDOUT_FILENO, text); err != 0) {
        return unexpected(os_error(err));
    }
    return {};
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

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void exit_process(int status) {
    std::exit(status);
}

}  // namespace tavrix::platform
