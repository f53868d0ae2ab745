// The operating-system layer: process arguments, console output, file input and atomic file output, exit.
//
// Everything that differs between POSIX and Windows sits behind this header; the rest of
// the front end is portable. Each system has its files: platform_posix_*.cpp with the
// internal header platform_posix.h, platform_windows_*.cpp with platform_windows.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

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

// A path as reports show it, between single quotes: its text as it is, and what is not
// text (bytes that are not UTF-8; on Windows a lone surrogate, as the three bytes that
// UTF-8 would give it) and control characters as \xHH, so that a report stays one line
// and names the very file.
std::string quoted_path(const OsString& path);

// The file name part of the program path (the part after the last path separator),
// as UTF-8 for display.
std::string program_file_name(const OsString& program_path);

// Writes all of `text` (UTF-8) to standard output or standard error at once, unbuffered,
// so lines on the two streams keep the order in which they were written. Write failures
// (a closed pipe, a full disk) are ignored: there is nowhere left to report them.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// Readies the standard streams for a run. POSIX: SIGPIPE is ignored, so that a reader
// who has gone makes a write fail with EPIPE (a console line is then lost quietly, the
// data ends the run with a report) instead of killing the process with the output not
// yet in place; SIGXFSZ too, so that a write past a file size limit fails with EFBIG and
// ends the run with its report; and a standard stream that the process was started
// without is opened on /dev/null the wrong way round, so that using it fails as a closed
// one would, while no file that the run opens can take its number and receive the
// console lines.
// Windows: nothing (the streams are used through their handles, in binary).
void prepare_standard_streams();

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

// As write_stdout, for output that is the data of the run (help, version): whether all of
// `text` went out, else the failure (a full disk, a closed descriptor, a reader that has gone).
Result<void, FileError> write_stdout_checked(std::string_view text);

// Which file a handle reaches: the device and inode on POSIX, the volume serial number and
// file ID on Windows. Every name of one file (a link, a hard link, another spelling, an open
// descriptor) gives the same FileId.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileId&) const = default;
};

// What a new output takes from its input: permission bits and modification time.
struct FileStamp {
    std::uint32_t mode = 0;               // POSIX permission bits; unused on Windows
    std::int64_t mtime_seconds = 0;       // since 1970-01-01 UTC
    std::uint32_t mtime_nanoseconds = 0;
};

// An input file, read from the front to the end in pieces.
class InputFile {
public:
    // Opens `path` for reading. A directory is refused here (IsADirectory), not at the first read.
    static Result<InputFile, FileError> open(const OsString& path);

    // Standard input ("-" on the command line), read as it is, in binary. It has a copy of
    // the descriptor or handle of its own, so closing it leaves the process's own alone.
    // Its size is never known: the data may start anywhere in a file, or come from a pipe.
    static InputFile standard_input();

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Reads up to buf.size() bytes; 0 at the end of the file. An interrupted call is retried.
    Result<std::size_t, FileError> read(std::span<std::uint8_t> buf);

    // Whether a read would return at once, with data, the end or an error, rather than wait:
    // always for a file; for a pipe or a terminal only when its writer has sent something
    // or gone. A writer that keeps the pipe open past the stream cannot hold the run.
    bool ready_to_read() const;

    // Whether the input is a terminal (a console on Windows).
    bool is_terminal() const;

    // The file read, or nothing when the system cannot tell.
    std::optional<FileId> id() const;

    // The size of a regular file when it was opened (for progress); nothing for a pipe or a device.
    std::optional<std::uint64_t> size() const { return size_; }

    // The permission bits and modification time of a regular file when it was opened, for
    // the output to take over; nothing for a pipe or a device.
    std::optional<FileStamp> stamp() const { return stamp_; }

    // Closes the file; reading after it is a programming error. The output is put in place
    // only after this, so that Windows lets it replace the input file itself.
    void close();

private:
    InputFile(std::intptr_t handle, std::optional<std::uint64_t> size, std::optional<FileStamp> stamp)
        : handle_(handle), size_(size), stamp_(stamp) {}
    std::intptr_t handle_;  // file descriptor or HANDLE; -1 when closed
    std::optional<std::uint64_t> size_;
    std::optional<FileStamp> stamp_;
};

// The output of a run, written in pieces and put in place only when it is complete.
//
// For an output path that names a regular file or nothing yet, the bytes go to a new
// temporary file in the same folder (".tavrix.tmp." and a random suffix on POSIX,
// ".tavrix.<random>.tmp" on Windows), created exclusively and readable by the owner only
// while it is written, and commit() renames it over the path: until then the old file stays
// exactly as it was, and a failed or interrupted run (SIGINT, SIGTERM, SIGHUP;
// Ctrl-C or a closed console on Windows) removes the temporary file. A symbolic link is
// followed: the file it points to is replaced and the link stays. On POSIX a link in a
// sticky, world-writable folder (/tmp) is followed only when it belongs to the user running
// tavrix or to the folder's owner, the rule that Linux applies with protected_symlinks, so
// that a link planted there by someone else cannot turn the output into another file.
//
// A path that names an open descriptor of the process (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, or a link to one of them) is written through that descriptor: never
// truncated or renamed over, so that `>>` appends and the outputs of several runs into one
// redirection follow each other. Any other output (a device such as /dev/null or NUL, a
// FIFO) is written directly.
class OutputFile {
public:
    // `input_stamp`: the input's permission bits and modification time (nothing when the
    // input is not a regular file), for commit() to give the output.
    static Result<OutputFile, FileError> create(const OsString& path, const std::optional<FileStamp>& input_stamp);

    // Standard output ("-" on the command line): written directly, in binary, through a
    // copy of the descriptor or handle, and never renamed; commit() only closes the copy.
    static OutputFile standard_output();

    // Whether the data goes to the process's standard output ("-", or a path that names
    // descriptor 1): the run's console lines then go to standard error, so that the data
    // stays exact.
    bool writes_standard_output() const { return standard_output_; }

    // Whether the output is a terminal (a console on Windows).
    bool is_terminal() const;

    // Whether commit() would replace a file that existed at the path.
    bool replaces_existing() const { return replaces_; }

    // The file that commit() would replace now: nothing for a new path and for an output
    // written directly, which is never replaced.
    std::optional<FileId> replaced_id() const;

    // The regular file an output written directly goes into (a descriptor such as /dev/fd/3
    // or standard output opened on a file); nothing for a temporary file, a pipe or a device.
    std::optional<FileId> direct_id() const;

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Without a successful commit(): closes and removes the temporary file.
    ~OutputFile();

    // Writes all of `data`.
    Result<void, FileError> write(std::span<const std::uint8_t> data);

    // Puts the output in place, flushed to the disk first when it replaces a file, so that a
    // power cut leaves one version or the other. The new file gets the input's modification
    // time. Its permissions: a new file gets the input's permission bits (from standard input
    // or a device, those that creating it gives); a replaced file keeps its owner, group,
    // permission bits and POSIX ACL, as far as the user running tavrix may give them, and is
    // never more accessible than the old one. Set-user-ID, set-group-ID and sticky bits are
    // never carried over to new content. Outputs written directly keep their own metadata.
    // After a failure the output path is unchanged and the temporary file gone.
    Result<void, FileError> commit();

    // Ends the output of a failed run: a temporary file is removed, so that the output path
    // stays as it was (no file where there was none: a file that holds the beginning of
    // the data would later pass for the whole of it); an output written directly (standard
    // output, a device, a FIFO, a descriptor) keeps what it got, as a pipe must, and is
    // closed, with the failure to close as the result.
    Result<void, FileError> abandon();

private:
    OutputFile() = default;
    void discard() noexcept;
    // Tells the interrupt handler (a signal handler, or the console control handler on
    // Windows) which temporary file to remove; called again whenever temp_ moves.
    void track_temp() noexcept;

    std::intptr_t handle_ = -1;        // file descriptor or HANDLE; -1 when closed
    OsString temp_;                    // the temporary file (POSIX: its name in folder_); empty when writing directly
    OsString target_;                  // what the temporary file replaces (POSIX: its name in folder_)
    bool replaces_ = false;            // target_ existed as a regular file
    bool standard_output_ = false;     // see writes_standard_output()
    std::uint32_t mode_ = 0;           // POSIX: the permission bits to give; Windows: file attributes
    std::optional<FileStamp> stamp_;   // the input's, for the output's modification time
    // POSIX only:
    std::intptr_t folder_ = -1;        // the output's folder, open while the temporary file exists
    std::uint32_t owner_ = 0;          // the replaced file's owner and group
    std::uint32_t group_ = 0;
    std::string acl_;                  // the replaced file's access ACL as the system stores it; empty: none
};

// Whether standard error is an interactive terminal (a console window on Windows).
bool stderr_is_terminal();

// Ends the process at once with `status`.
[[noreturn]] void exit_process(int status);

}  // namespace tavrix::platform
