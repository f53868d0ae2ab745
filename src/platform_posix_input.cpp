// The POSIX input file: open(2), read(2) and poll(2).
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform_posix.h"

namespace tavrix::platform {

// Turns a path or standard input into a descriptor and reads bytes from it. The type, size and
// stamp come from fstat on the opened descriptor, so they describe the very file that is read even
// if the path is replaced meanwhile. The other methods work on handle_, where -1 means no
// descriptor: reads then fail, and the queries answer false or nothing.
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
    // open(2) accepts a directory for reading, so without this check the error would surface only
    // at the first read.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return unexpected(os_error(EISDIR));
    }
    // Both stay empty for pipes and devices, whose st_size does not tell how much there is to
    // read.
    std::optional<std::uint64_t> size;
    std::optional<FileStamp> stamp;
    if (S_ISREG(st.st_mode)) {
        size = static_cast<std::uint64_t>(st.st_size);
        // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
        // becomes 0644.
        stamp = FileStamp{static_cast<std::uint32_t>(st.st_mode & 07777), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                          static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    }
    return InputFile(fd, size, stamp);
}

// Works on a duplicate, so close() here leaves descriptor 0 itself open.
InputFile InputFile::standard_input() {
    // A process started without standard input gets -1, and its reads fail with EBADF.
    return InputFile(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0), std::nullopt, std::nullopt);
}

// May return fewer bytes than asked for; 0 for a non-empty buffer means the end of the input.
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

// The zero timeout makes this a look without waiting. A hangup or error also counts as ready,
// since a read would then not block; a handle of -1 is ignored by poll and gives false.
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

bool InputFile::is_terminal() const {
    return handle_ >= 0 && ::isatty(static_cast<int>(handle_)) == 1;
}

// Unlike the ids of OutputFile, this one is given for every file type, not just regular files.
std::optional<FileId> InputFile::id() const {
    struct stat st {};
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0) {
        return std::nullopt;
    }
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void InputFile::close() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        // Makes a second close() harmless: the number may by then belong to another open file.
        handle_ = -1;
    }
}

}  // namespace tavrix::platform
