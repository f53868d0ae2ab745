// The Windows platform layer: the wide command line, console-aware output, file input and atomic file output through CreateFileW.
// rand_s, for the names of temporary files; must come before the first C header.
#define _CRT_RAND_S
#include <stdlib.h>

#include "platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After <windows.h>: shellapi.h relies on its definitions.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <limits>
#include <utility>

#include "utf8.h"
#include "quote.h"

namespace tavrix::platform {
namespace {

// The C runtime starts stdout and stderr in text mode, which turns every "\n" into "\r\n".
// Our own output bypasses the runtime, but anything else that prints (the C++ runtime's
// last words before an abort, for one) must not differ between platforms either.
[[maybe_unused]] const bool BINARY_STANDARD_STREAMS = [] {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}();

// ReadFile and WriteFile count in DWORD; stay well below its limit per call.
constexpr DWORD MAX_IO_CHUNK = DWORD{1} << 30;

bool is_high_surrogate(wchar_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool is_low_surrogate(wchar_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// UTF-16 as UTF-8. A surrogate without its partner has no UTF-8 form: it makes the result
// empty when `lossy` is false and becomes U+FFFD when it is true.
std::optional<std::string> utf16_to_utf8(std::wstring_view s, bool lossy) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const wchar_t c = s[i];
        if (is_high_surrogate(c) && i + 1 < s.size() && is_low_surrogate(s[i + 1])) {
            append_utf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            if (!lossy) {
                return std::nullopt;
            }
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, char32_t(c));
        }
    }
    return out;
}

// Well-formed UTF-8 as UTF-16.
void append_utf16(std::wstring& out, std::string_view valid_utf8) {
    for (std::size_t i = 0; i < valid_utf8.size();) {
        const Utf8Step step = decode_utf8(valid_utf8, i);
        const char32_t cp = step.code_point;
        if (cp >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
        i += step.length;
    }
}

// The three-byte form that UTF-8 would give a surrogate code unit (ED A0..BF 80..BF).
// UTF-8 forbids it; here it stands for a lone surrogate, the one thing a Windows string
// can hold that valid UTF-8 cannot, so that tests can name such a string.
bool is_encoded_surrogate(std::string_view s, std::size_t pos) {
    if (pos + 3 > s.size()) {
        return false;
    }
    const auto b0 = static_cast<unsigned char>(s[pos]);
    const auto b1 = static_cast<unsigned char>(s[pos + 1]);
    const auto b2 = static_cast<unsigned char>(s[pos + 2]);
    return b0 == 0xED && b1 >= 0xA0 && b1 <= 0xBF && b2 >= 0x80 && b2 <= 0xBF;
}

OsErrorKind kind_of(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return OsErrorKind::NotFound;
        case ERROR_ACCESS_DENIED:
            return OsErrorKind::PermissionDenied;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return OsErrorKind::AlreadyExists;
        case ERROR_DIRECTORY:
            return OsErrorKind::NotADirectory;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return OsErrorKind::InvalidFilename;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return OsErrorKind::StorageFull;
        case ERROR_WRITE_PROTECT:
            return OsErrorKind::ReadOnlyFilesystem;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return OsErrorKind::OutOfMemory;
        default:
            return OsErrorKind::Other;
    }
}

// The system's text for `err`, as UTF-8 without the line break that ends it.
std::string system_message(DWORD err) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        text = *utf16_to_utf8(std::wstring_view(buffer, length), true);
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        text = "Unknown error " + std::to_string(err);
    }
    return text;
}

FileError os_error(DWORD err) {
    return FileError{kind_of(err), static_cast<int>(err), system_message(err)};
}

void write_handle(DWORD which, std::string_view text) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) {
        return;
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // A console shows UTF-16 text; raw UTF-8 bytes would be read in the console's
        // code page and show the Chinese help texts as mojibake.
        const std::wstring wide = from_utf8(utf8_lossy(text));
        std::size_t done = 0;
        while (done < wide.size()) {
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
            // Keep a surrogate pair in one call.
            if (chunk > 1 && done + chunk < wide.size() && is_high_surrogate(wide[done + chunk - 1])) {
                --chunk;
            }
            DWORD written = 0;
            if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) {
                return;
            }
            done += written;
        }
        return;
    }
    // A pipe or a file gets the exact bytes.
    while (!text.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), MAX_IO_CHUNK));
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

}  // namespace

std::vector<OsString> process_arguments(int /*argc*/, char** /*argv*/) {
    // The narrow argv of main is in the ANSI code page and loses every character outside
    // it; the wide command line has them all.
    std::vector<OsString> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return args;
    }
    args.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
    for (int i = 0; i < count; ++i) {
        args.emplace_back(wide[i]);
    }
    LocalFree(wide);
    // Usage lines name the program after the executable file it was started from
    // (tavrix.exe), however the user typed the command: the first word of the command line
    // may lack the extension or be any path.
    std::wstring module(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
        if (n == 0) break;
        if (n < module.size()) {
            module.resize(n);
            if (args.empty()) {
                args.push_back(module);
            } else {
                args[0] = module;
            }
            break;
        }
        if (module.size() >= 32768) break;
        module.resize(module.size() * 2);
    }
    return args;
}

std::optional<std::string> to_utf8(const OsString& s) {
    return utf16_to_utf8(s, false);
}

std::string to_utf8_lossy(const OsString& s) {
    return *utf16_to_utf8(s, true);
}

OsString from_utf8(std::string_view text) {
    OsString out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (!is_encoded_surrogate(text, pos)) {
            ++pos;
            continue;
        }
        // 0xED is never a continuation byte, so the text before it splits off cleanly.
        append_utf16(out, utf8_lossy(text.substr(start, pos - start)));
        out += static_cast<wchar_t>(0xD000 + ((static_cast<unsigned char>(text[pos + 1]) & 0x3F) << 6) +
                                    (static_cast<unsigned char>(text[pos + 2]) & 0x3F));
        pos += 3;
        start = pos;
    }
    append_utf16(out, utf8_lossy(text.substr(start)));
    return out;
}

std::string quoted_path(const OsString& path) {
    // UTF-16 as UTF-8, a lone surrogate in the three-byte form that UTF-8 forbids; the
    // quoting shows those bytes as \xHH.
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const wchar_t c = path[i];
        if (is_high_surrogate(c) && i + 1 < path.size() && is_low_surrogate(path[i + 1])) {
            append_utf8(bytes, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(path[i + 1]) - 0xDC00));
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            append_utf8(bytes, char32_t(c));
        }
    }
    return quote_for_report(bytes);
}

std::string program_file_name(const OsString& program_path) {
    // Windows accepts both slashes as separators, and "C:tavrix.exe" names a file too.
    const std::size_t cut = program_path.find_last_of(L"\\/:");
    return to_utf8_lossy(cut == OsString::npos ? program_path : program_path.substr(cut + 1));
}

void write_stdout(std::string_view text) {
    write_handle(STD_OUTPUT_HANDLE, text);
}

void write_stderr(std::string_view text) {
    write_handle(STD_ERROR_HANDLE, text);
}

void prepare_standard_streams() {}

// ---- paths -----------------------------------------------------------------------------

namespace {

// A handle of our own to one of the standard streams, or -1 when the process has none:
// closing it leaves the process's own alone, and a missing stream fails at its first use.
std::intptr_t copy_of_standard_handle(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(copy);
}

bool starts_with(std::wstring_view s, std::wstring_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The absolute form of `path` ("C:\dir\file", "\\server\share\file", "\\.\NUL" for a
// device name), or the path itself when the system cannot tell.
std::wstring full_path(const std::wstring& path) {
    if (starts_with(path, L"\\\\?\\")) {
        return path;
    }
    std::wstring full(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) {
            return path;
        }
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        full.resize(n);
    }
    return path;
}

// `path` in a form that every file call accepts at any length: an absolute path that is too
// long for the plain calls (MAX_PATH, 260 characters with the terminating zero) gets the
// extended-length prefix, which turns the limit off. Short paths stay as given, so their
// reports and their handling are exactly those of before.
std::wstring for_file_calls(const std::wstring& path) {
    if (starts_with(path, L"\\\\?\\") || starts_with(path, L"\\\\.\\")) {
        return path;
    }
    const std::wstring full = full_path(path);
    if (full.size() < MAX_PATH - 1) {
        return path;
    }
    if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) {
        return full;
    }
    if (starts_with(full, L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

// The folder part of an absolute path, with its trailing separator.
std::wstring folder_of(const std::wstring& full) {
    const std::size_t cut = full.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : full.substr(0, cut + 1);
}

// A FILETIME counts 100-nanosecond ticks from 1601-01-01 UTC; a FileStamp counts from 1970.
constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;
constexpr std::int64_t SECONDS_1601_TO_1970 = 11'644'473'600;

FileStamp stamp_of(const FILETIME& time) {
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    FileStamp stamp;
    stamp.mtime_seconds = ticks / TICKS_PER_SECOND - SECONDS_1601_TO_1970;
    stamp.mtime_nanoseconds = static_cast<std::uint32_t>(ticks % TICKS_PER_SECOND) * 100;
    return stamp;
}

FILETIME file_time_of(const FileStamp& stamp) {
    const std::int64_t ticks = (stamp.mtime_seconds + SECONDS_1601_TO_1970) * TICKS_PER_SECOND +
                               static_cast<std::int64_t>(stamp.mtime_nanoseconds / 100);
    FILETIME time{};
    time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    return time;
}

}  // namespace

// ---- input ---------------------------------------------------------------------------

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
            // A pipe whose writer has gone fails here, and its read finds the end at once.
            DWORD available = 0;
            return !PeekNamedPipe(file, nullptr, 0, nullptr, &available, nullptr) || available > 0;
        }
        default:
            return false;  // a console waits for typing
    }
}

void InputFile::close() {
    if (handle_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = -1;
    }
}

// ---- output --------------------------------------------------------------------------

namespace {

// The temporary file of the run, for the console control handler: set once the file exists,
// cleared once it has been renamed or removed.
std::atomic<const wchar_t*> pending_temp{nullptr};

// Ctrl-C, Ctrl-Break, a closed console window, logoff, shutdown: the handler runs on a
// thread of its own while the main thread may still be writing. DeleteFileW on the open
// temporary file (opened with FILE_SHARE_DELETE) marks it for deletion; it goes when the
// process ends a moment later and closes its handle. Returning FALSE lets the default
// handler end the process.
BOOL WINAPI remove_temp_on_exit(DWORD /*event*/) {
    if (const wchar_t* temp = pending_temp.exchange(nullptr)) {
        DeleteFileW(temp);
    }
    return FALSE;
}

void install_console_handler() {
    static const bool installed = SetConsoleCtrlHandler(remove_temp_on_exit, TRUE) != 0;
    (void)installed;
}

std::wstring random_hex() {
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

// The file that a write to `full` reaches: a symbolic link (or another reparse point that
// names a file) is followed to its final target.
std::wstring resolve_links(const std::wstring& full) {
    const DWORD attributes = GetFileAttributesW(for_file_calls(full).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return full;
    }
    const HANDLE file = CreateFileW(for_file_calls(full).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return full;
    }
    std::wstring target(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(file, target.data(), static_cast<DWORD>(target.size()), FILE_NAME_NORMALIZED);
    if (n >= target.size()) {
        target.resize(n);
        n = GetFinalPathNameByHandleW(file, target.data(), static_cast<DWORD>(target.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(file);
    if (n == 0 || n >= target.size()) {
        return full;
    }
    target.resize(n);
    return target;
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
    install_console_handler();
    // CREATE_NEW fails when the name exists, so nobody can have put a link there for us to
    // write through; DELETE access and FILE_SHARE_DELETE let the console handler remove it.
    for (int attempt = 0;; ++attempt) {
        std::wstring temp = for_file_calls(folder_of(target) + L".tavrix." + random_hex() + L".tmp");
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

void OutputFile::track_temp() noexcept {
    pending_temp.store(temp_.c_str());
}

void OutputFile::discard() noexcept {
    if (handle_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = -1;
    }
    if (!temp_.empty()) {
        const wchar_t* expected = temp_.c_str();
        if (pending_temp.compare_exchange_strong(expected, nullptr)) {
            DeleteFileW(temp_.c_str());
            temp_.clear();
        }
        // Otherwise the console handler has taken the name and is deleting the file on its
        // own thread: the string stays as it is until the process ends a moment later.
    }
}

Result<void, FileError> OutputFile::write(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), MAX_IO_CHUNK));
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(), chunk, &written, nullptr)) {
            return unexpected(os_error(GetLastError()));
        }
        data = data.subspan(written);
    }
    return {};
}

Result<void, FileError> OutputFile::commit() {
    return commit_as(true);
}

Result<void, FileError> OutputFile::commit_if_absent() {
    return commit_as(false);
}

Result<void, FileError> OutputFile::commit_as(bool may_replace) {
    if (!may_replace && replaces_) {
        discard();
        return {};
    }
    const HANDLE file = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
    if (temp_.empty()) {
        // A network share may report a failed write only when the handle is closed.
        if (!CloseHandle(file)) {
            return unexpected(os_error(GetLastError()));
        }
        return {};
    }
    auto fail = [&](DWORD err) {
        discard();
        return unexpected(os_error(err));
    };
    if (stamp_) {
        // After the last write, which would set the time again; a file system that cannot
        // take it costs nothing else.
        const FILETIME written = file_time_of(*stamp_);
        SetFileTime(file, nullptr, nullptr, &written);
    }
    if (replaces_ && !FlushFileBuffers(file)) {
        const DWORD err = GetLastError();
        CloseHandle(file);
        return fail(err);
    }
    if (!CloseHandle(file)) {
        return fail(GetLastError());
    }
    if (replaces_) {
        // The old file's hidden and system marks stay with the name.
        const DWORD kept = mode_ & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (kept != 0) {
            SetFileAttributesW(temp_.c_str(), kept);
        }
    }
    const DWORD replace = may_replace ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!MoveFileExW(temp_.c_str(), target_.c_str(), replace | MOVEFILE_WRITE_THROUGH)) {
        const DWORD err = GetLastError();
        if (!may_replace && (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)) {
            discard();  // a file appeared meanwhile: it stays as it is
            return {};
        }
        return fail(err);
    }
    // Cleared only if the console handler has not taken the name meanwhile (see discard).
    if (pending_temp.exchange(nullptr) != nullptr) temp_.clear();
    return {};
}

bool stderr_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void exit_process(int status) {
    std::exit(status);
}

}  // namespace tavrix::platform
