// The POSIX platform layer: argv as bytes, write(2) to the standard streams, whole-file I/O.
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lumo/common/utf8.h"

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

lumo::Result<std::vector<std::uint8_t>, FileError> read_file(const OsString& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return lumo::unexpected(os_error(errno));
    }
    // The size is only a hint for the buffer: the file may change while it is read, so
    // reading goes on until read(2) reports the end. One byte of room beyond the size
    // lets that final read happen without growing the buffer.
    std::size_t room = 65536;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        room = static_cast<std::size_t>(st.st_size) + 1;
    }
    std::vector<std::uint8_t> data(room);
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) {
            data.resize(data.size() * 2);
        }
        const ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            close_quietly(fd);
            return lumo::unexpected(os_error(err));
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(filled);
    return data;
}

lumo::Result<void, FileError> write_file(const OsString& path, std::span<const std::uint8_t> data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return lumo::unexpected(os_error(errno));
    }
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            close_quietly(fd);
            return lumo::unexpected(os_error(err));
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    // Some file systems (NFS, full quotas) report a failed write only at close.
    if (::close(fd) != 0 && errno != EINTR) {
        return lumo::unexpected(os_error(errno));
    }
    return {};
}

void exit_process(int status) {
    std::exit(status);
}

}  // namespace tavrix::platform
