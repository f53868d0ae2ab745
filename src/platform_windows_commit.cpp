// The Windows output file's temporary file, from its creation until it is renamed over the
// output path or removed: the console control handler that removes it when the console
// ends the process, and the commit.
#include "platform_windows.h"

#include <atomic>
#include <utility>

namespace tavrix::platform {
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

}  // namespace

void install_interrupt_cleanup() {
    static const bool installed = SetConsoleCtrlHandler(remove_temp_on_exit, TRUE) != 0;
    (void)installed;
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

}  // namespace tavrix::platform
