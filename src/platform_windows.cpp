// The Windows platform layer: the wide command line, console-aware output, whole-file I/O through CreateFileW.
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
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "lumo/common/utf8.h"

namespace tavrix::platform {
namespace {

// The C runtime starts stdout and stderr in text mode, which turns every "\n" into "\r\n".
// Our own output bypasses the runtime, but anything else that prints (the C++ runtime's
// last words before an abort, for one) must not differ between platforms either.
[[maybe_unused]] const bool BINARY_STANDARD_STREAMS = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}();

// ReadFile and WriteFile count in DWORD; stay well below its limit per call.
constexpr DWORD MAX_IO_CHUNK = DWORD{1} << 30;

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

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
        const lumo::Utf8Step step = lumo::decode_utf8(valid_utf8, i);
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

// Closes `handle`, keeping the error of the failure that came before.
void close_quietly(HANDLE handle) {
    const DWORD saved = GetLastError();
    CloseHandle(handle);
    SetLastError(saved);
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
        const std::wstring wide = from_utf8(lumo::utf8_lossy(text));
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
        append_utf16(out, lumo::utf8_lossy(text.substr(start, pos - start)));
        out += static_cast<wchar_t>(0xD000 + ((static_cast<unsigned char>(text[pos + 1]) & 0x3F) << 6) +
                                    (static_cast<unsigned char>(text[pos + 2]) & 0x3F));
        pos += 3;
        start = pos;
    }
    append_utf16(out, lumo::utf8_lossy(text.substr(start)));
    return out;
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

lumo::Result<std::vector<std::uint8_t>, FileError> read_file(const OsString& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return lumo::unexpected(os_error(GetLastError()));
    }
    // The size is only a hint for the buffer: the file may change while it is read, so
    // reading goes on until ReadFile reports the end. One byte of room beyond the size
    // lets that final read happen without growing the buffer.
    std::size_t room = 65536;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
        static_cast<unsigned long long>(size.QuadPart) < std::numeric_limits<std::size_t>::max()) {
        room = static_cast<std::size_t>(size.QuadPart) + 1;
    }
    std::vector<std::uint8_t> data(room);
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) {
            data.resize(data.size() * 2);
        }
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - filled, MAX_IO_CHUNK));
        DWORD got = 0;
        if (!ReadFile(file, data.data() + filled, chunk, &got, nullptr)) {
            const DWORD err = GetLastError();
            if (err == ERROR_BROKEN_PIPE) {
                break;  // the end of a named pipe's data
            }
            close_quietly(file);
            return lumo::unexpected(os_error(err));
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    CloseHandle(file);
    data.resize(filled);
    return data;
}

lumo::Result<void, FileError> write_file(const OsString& path, std::span<const std::uint8_t> data) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return lumo::unexpected(os_error(GetLastError()));
    }
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), MAX_IO_CHUNK));
        DWORD written = 0;
        if (!WriteFile(file, data.data(), chunk, &written, nullptr)) {
            const DWORD err = GetLastError();
            close_quietly(file);
            return lumo::unexpected(os_error(err));
        }
        data = data.subspan(written);
    }
    // A network share may report a failed write only when the handle is closed.
    if (!CloseHandle(file)) {
        return lumo::unexpected(os_error(GetLastError()));
    }
    return {};
}

void exit_process(int status) {
    std::exit(status);
}

}  // namespace tavrix::platform
