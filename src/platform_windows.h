// What the Windows platform files share: the system headers, the error form of
// GetLastError(), paths for the file calls, and file times.
//   platform_windows_console.cpp  the wide command line, the standard streams, errors, exit
//   platform_windows_text.cpp     UTF-16 as UTF-8 and back, names for display
//   platform_windows_input.cpp    InputFile
//   platform_windows_paths.cpp    absolute and extended-length paths, links followed
//   platform_windows_output.cpp   OutputFile: creating it, writing it
//   platform_windows_commit.cpp   OutputFile: the temporary file until it is renamed or removed
#pragma once

#include "platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::platform {

// ReadFile and WriteFile count in DWORD; stay well below its limit per call.
constexpr DWORD MAX_IO_CHUNK = DWORD{1} << 30;

inline bool is_high_surrogate(wchar_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

inline bool is_low_surrogate(wchar_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// A failure with the system error `err`: its class, the number and the system's message.
FileError os_error(DWORD err);

// A handle of our own to one of the standard streams, or -1 when the process has none:
// closing it leaves the process's own alone, and a missing stream fails at its first use.
std::intptr_t copy_of_standard_handle(DWORD which);

// The volume serial number and file index of an open file, or nothing when the system
// cannot tell (a pipe, a console).
inline std::optional<FileId> file_id_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)) {
        return std::nullopt;
    }
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// ---- paths (platform_windows_paths.cpp) ---------------------------------------------

bool starts_with(std::wstring_view s, std::wstring_view prefix);

// The absolute form of `path` ("C:\dir\file", "\\server\share\file", "\\.\NUL" for a
// device name), or the path itself when the system cannot tell.
std::wstring full_path(const std::wstring& path);

// `path` in a form that every file call accepts at any length: an absolute path that is too
// long for the plain calls (MAX_PATH, 260 characters with the terminating zero) gets the
// extended-length prefix, which turns the limit off. Short paths stay as given, so their
// reports and their handling are exactly those of before.
std::wstring for_file_calls(const std::wstring& path);

// The folder part of an absolute path, with its trailing separator.
std::wstring folder_of(const std::wstring& full);

// The file that a write to `full` reaches: a symbolic link (or another reparse point that
// names a file) is followed to its final target.
std::wstring resolve_links(const std::wstring& full);

// ---- the temporary file (platform_windows_commit.cpp) -------------------------------

// Installs, once, the console control handler that removes the run's temporary file when
// the console ends the process (Ctrl-C, Ctrl-Break, a closed window, logoff, shutdown).
void install_interrupt_cleanup();

// ---- file times ---------------------------------------------------------------------

// A FILETIME counts 100-nanosecond ticks from 1601-01-01 UTC; a FileStamp counts from 1970.
constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;
constexpr std::int64_t SECONDS_1601_TO_1970 = 11'644'473'600;

inline FileStamp stamp_of(const FILETIME& time) {
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    FileStamp stamp;
    stamp.mtime_seconds = ticks / TICKS_PER_SECOND - SECONDS_1601_TO_1970;
    stamp.mtime_nanoseconds = static_cast<std::uint32_t>(ticks % TICKS_PER_SECOND) * 100;
    return stamp;
}

inline FILETIME file_time_of(const FileStamp& stamp) {
    const std::int64_t ticks = (stamp.mtime_seconds + SECONDS_1601_TO_1970) * TICKS_PER_SECOND +
                               static_cast<std::int64_t>(stamp.mtime_nanoseconds / 100);
    FILETIME time{};
    time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    return time;
}

}  // namespace tavrix::platform
