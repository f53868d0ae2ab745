// The Windows output file: how create() decides between writing directly and a temporary
// file, the temporary file it opens, and writing.
// rand_s, for the names of temporary files; must come before the first C header.
#define _CRT_RAND_S
#include <stdlib.h>

#include "platform_windows.h"

#include <algorithm>
#include <cwchar>
#include <utility>

namespace tavrix::platform {
namespace {

// 16 random hexadecimal digits for a temporary name.
std::wstring random_suffix() {
    std::wstring text;
    for (int word = 0; word < 2; ++word) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) {
            value = static_cast<unsigned int>(GetTickCount64() * 2654435761u) ^ GetCurrentProcessId();
        }
        wchar_t part[9];
        std::swprintf(part, 9, L"%08x", value);
        text += part;
    }
    return text;
}

}  // namespace

Result<OutputFile, FileError> OutputFile::create(const OsString& path, const std::optional<FileStamp>& input_stamp) {
    OutputFile out;
    out.stamp_ = input_stamp;
    const std::wstring full = full_path(path);
    std::wstring target = starts_with(full, L"\\\\.\\") ? full : resolve_links(full);
    const DWORD attributes = GetFileAttributesW(for_file_calls(target).c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (starts_with(target, L"\\\\.\\") || (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        // A device (NUL, CON, a named pipe) or a folder: written directly, as CreateFileW allows.
        const HANDLE file = CreateFileW(for_file_calls(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return unexpected(os_error(GetLastError()));
        }
        out.handle_ = reinterpret_cast<std::intptr_t>(file);
        return out;
    }
    out.target_ = for_file_calls(target);
    // A read-only file is refused before anything is written, as opening it for writing
    // refuses it: the rename at the end would not be stopped by the mark on every system.
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return unexpected(os_error(ERROR_ACCESS_DENIED));
    }
    out.replaces_ = exists;
    out.mode_ = exists ? attributes : 0;
    install_interrupt_cleanup();
    // CREATE_NEW fails when the name exists, so nobody can have put a link there for us to
    // write through; DELETE access and FILE_SHARE_DELETE let the console handler remove it.
    for (int attempt = 0;; ++attempt) {
        std::wstring temp = for_file_calls(folder_of(target) + L".tavrix." + random_suffix() + L".tmp");
        const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            out.handle_ = reinterpret_cast<std::intptr_t>(file);
            out.temp_ = std::move(temp);
            out.track_temp();
            return out;
        }
        const DWORD err = GetLastError();
        if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt == 100) {
            return unexpected(os_error(err));
        }
    }
}

OutputFile OutputFile::standard_output() {
    OutputFile out;
    out.handle_ = copy_of_standard_handle(STD_OUTPUT_HANDLE);
    out.standard_output_ = true;
    return out;
}

bool OutputFile::is_terminal() const {
    DWORD mode = 0;
    return temp_.empty() && handle_ != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle_), &mode) != 0;
}

// A write that succeeds with nothing written (a pipe in no-wait mode whose reader has not
// read, a device driver that takes nothing) is tried again after a pause, up to this many
// times in a row (1 + 2 + ... + 64 ms, about an eighth of a second); then the run ends with
// a report instead of looping for ever.
constexpr int MAX_WRITES_WITHOUT_PROGRESS = 8;

Result<void, FileError> OutputFile::write(std::span<const std::uint8_t> data) {
    int without_progress = 0;
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), MAX_IO_CHUNK));
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(), chunk, &written, nullptr)) {
            return unexpected(os_error(GetLastError()));
        }
        if (written > chunk) {
            // More than was given cannot have been written: the count is not to be trusted,
            // and stepping past the data by it would read outside it.
            return unexpected(os_error(ERROR_WRITE_FAULT));
        }
        if (written == 0) {
            if (++without_progress == MAX_WRITES_WITHOUT_PROGRESS) {
                return unexpected(os_error(ERROR_WRITE_FAULT));
            }
            Sleep(DWORD{1} << (without_progress - 1));
            continue;
        }
        without_progress = 0;
        data = data.subspan(written);
    }
    return {};
}

}  // namespace tavrix::platform
