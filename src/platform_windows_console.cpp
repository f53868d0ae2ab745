// The Windows process and console: the wide command line, console-aware output to the
// standard streams, the error form of GetLastError(), exit.
#include <fcntl.h>
#include <io.h>

#include "platform_windows.h"
// After <windows.h>: shellapi.h relies on its definitions.
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "utf8.h"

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
        text = to_utf8_lossy(OsString(buffer, length));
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

// 0 once all of `text` is written, else the system error of the failed write.
DWORD write_handle(DWORD which, std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return ERROR_INVALID_HANDLE;  // a process started without the stream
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
            if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr)) {
                return GetLastError();
            }
            if (written == 0) {
                return ERROR_WRITE_FAULT;
            }
            done += written;
        }
        return 0;
    }
    // A pipe or a file gets the exact bytes.
    while (!text.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), MAX_IO_CHUNK));
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), chunk, &written, nullptr)) {
            return GetLastError();
        }
        if (written == 0) {
            return ERROR_WRITE_FAULT;
        }
        text.remove_prefix(written);
    }
    return 0;
}

}  // namespace

FileError os_error(DWORD err) {
    return FileError{kind_of(err), static_cast<int>(err), system_message(err)};
}

std::intptr_t copy_of_standard_handle(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(copy);
}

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

void write_stdout(std::string_view text) {
    write_handle(STD_OUTPUT_HANDLE, text);
}

void write_stderr(std::string_view text) {
    write_handle(STD_ERROR_HANDLE, text);
}

Result<void, FileError> write_stdout_checked(std::string_view text) {
    if (const DWORD err = write_handle(STD_OUTPUT_HANDLE, text); err != 0) {
        return unexpected(os_error(err));
    }
    return {};
}

void prepare_standard_streams() {}

bool stderr_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void exit_process(int status) {
    std::exit(status);
}

}  // namespace tavrix::platform
