// The operating-system layer: process arguments, console output, whole-file I/O and exit.
//
// Everything that differs between POSIX and Windows sits behind this header; the rest of
// the front end is portable. One implementation file per platform (platform_posix.cpp, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/common/result.h"

namespace tavrix::platform {

// A string as the operating system hands it over: bytes on POSIX, UTF-16 code units on
// Windows. File paths stay in this form from the command line to the file system, so a
// name that is not valid Unicode still reaches the right file.
#ifdef _WIN32
using OsChar = wchar_t;
#else
using OsChar = char;
#endif
using OsString = std::basic_string<OsChar>;

// The process arguments as owned OS strings, the program path first. On POSIX these are
// argc/argv; on Windows they come from the wide command line and argc/argv are ignored.
std::vector<OsString> process_arguments(int argc, char** argv);

// The argument as UTF-8 text, or nothing when it is not valid Unicode (invalid UTF-8 on
// POSIX, a lone surrogate on Windows).
std::optional<std::string> to_utf8(const OsString& s);

// The argument as UTF-8 text for display, with U+FFFD for whatever is not valid Unicode.
std::string to_utf8_lossy(const OsString& s);

// UTF-8 text as an OS string (for building argument lists in tests and the like).
OsString from_utf8(std::string_view text);

// The file name part of the program path (the part after the last path separator),
// as UTF-8 for display.
std::string program_file_name(const OsString& program_path);

// Writes all of `text` (UTF-8) to standard output or standard error at once, unbuffered,
// so lines on the two streams keep the order in which they were written. Write failures
// (a closed pipe, a full disk) are ignored: there is nowhere left to report them.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// The platform-neutral classes of file-system failures that reports name.
enum class OsErrorKind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    IsADirectory,
    NotADirectory,
    InvalidFilename,
    StorageFull,
    ReadOnlyFilesystem,
    OutOfMemory,
    Other,
};

// A failed file operation: its class, the system's error code (errno or GetLastError())
// and the system's message for that code.
struct FileError {
    OsErrorKind kind = OsErrorKind::Other;
    int code = 0;
    std::string message;
};

// Reads the whole file at `path`.
lumo::Result<std::vector<std::uint8_t>, FileError> read_file(const OsString& path);

// Creates the file at `path`, or truncates it when it exists, and writes all of `data`.
// After a failure the file may hold part of the data.
lumo::Result<void, FileError> write_file(const OsString& path, std::span<const std::uint8_t> data);

// Ends the process at once with `status`.
[[noreturn]] void exit_process(int status);

}  // namespace tavrix::platform
