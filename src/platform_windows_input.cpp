// The Windows input file: CreateFileW, ReadFile and a look into pipes.
#include "platform_windows.h"

#include <algorithm>

namespace tavrix::platform {

Result<InputFile, FileError> InputFile::open(const OsString& path) {
    // Others may go on reading, writing, renaming or deleting the file meanwhile, as they
    // may on POSIX.
    const HANDLE file =
        CreateFileW(for_file_calls(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return unexpected(os_error(GetLastError()));
    }
    std::optional<std::uint64_t> size;
    std::optional<FileStamp> stamp;
    LARGE_INTEGER bytes{};
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &bytes) && bytes.QuadPart >= 0) {
        size = static_cast<std::uint64_t>(bytes.QuadPart);
        FILETIME written{};
        if (GetFileTime(file, nullptr, nullptr, &written)) {
            stamp = stamp_of(written);
        }
    }
    return InputFile(reinterpret_cast<std::intptr_t>(file), size, stamp);
}

InputFile InputFile::standard_input() {
    return InputFile(copy_of_standard_handle(STD_INPUT_HANDLE), std::nullopt, std::nullopt);
}

Result<std::size_t, FileError> InputFile::read(std::span<std::uint8_t> buf) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buf.size(), MAX_IO_CHUNK));
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buf.data(), chunk, &got, nullptr)) {
        const DWORD err = GetLastError();
        if (err == ERROR_BROKEN_PIPE) {
            return std::size_t{0};  // the end of a pipe's data
        }
        return unexpected(os_error(err));
    }
    return std::size_t{got};
}

bool InputFile::ready_to_read() const {
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    switch (GetFileType(file)) {
        case FILE_TYPE_DISK:
            return true;
        case FILE_TYPE_PIPE: {
            DWORD available = 0;
            if (PeekNamedPipe(file, nullptr, 0, nullptr, &available, nullptr)) {
                return available > 0;
            }
            // A pipe whose writer has gone fails with ERROR_BROKEN_PIPE, and its read finds
            // the end at once. Any other failure tells nothing: the peek fails on some handles
            // of the pipe type (under wine on a Unix pipe; a socket), whose read would wait for
            // a writer that may keep the pipe open for ever.
            return GetLastError() == ERROR_BROKEN_PIPE;
        }
        default:
            return false;  // a console waits for typing
    }
}

bool InputFile::is_terminal() const {
    DWORD mode = 0;
    return handle_ != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle_), &mode) != 0;
}

std::optional<FileId> InputFile::id() const {
    return handle_ != -1 ? file_id_of(reinterpret_cast<HANDLE>(handle_)) : std::nullopt;
}

void InputFile::close() {
    if (handle_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = -1;
    }
}

}  // namespace tavrix::platform
