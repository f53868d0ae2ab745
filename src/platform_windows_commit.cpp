// The Windows output file's temporary file, from its creation until it is renamed over the
// output path or removed: the console control handler that removes it when the console
// ends the process, and the commit, which waits a moment for a file that someone else holds.
#include "platform_windows.h"

#include <algorithm>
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

// A virus scanner, the search indexer, a backup agent or a sync client opens a file just
// after it has been written, often without FILE_SHARE_DELETE, and keeps it for a few
// milliseconds to a few hundred. Renaming over the file (or renaming or removing the new
// one) then fails with a sharing violation, or with "access denied" (which is also what
// wine gives for a file held that way); a lock violation is the same thing met through a
// byte-range lock. Those failures are retried for a bounded time; any other ends the
// operation at once.
bool held_by_someone(DWORD err) {
    return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_LOCK_VIOLATION;
}

// How long the rename waits for a held file, and how long removing the temporary file
// waits after that (or after a failed write): about 2 s in all, which a scanner's look at
// a file keeps well within, while a file held for good still ends the run soon.
constexpr ULONGLONG RENAME_PATIENCE_MS = 2000;
constexpr ULONGLONG REMOVE_PATIENCE_MS = 500;
// The pauses double from 1 ms up to this, so a short hold costs little and a long one
// few calls.
constexpr DWORD LONGEST_PAUSE_MS = 100;

// The time an operation may still spend retrying.
class Patience {
public:
    explicit Patience(ULONGLONG ms) : deadline_(GetTickCount64() + ms) {}

    // Waits before the next try and says whether there is to be one.
    bool pause() {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline_) {
            return false;
        }
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause_ms_, deadline_ - now)));
        pause_ms_ = std::min(pause_ms_ * 2, LONGEST_PAUSE_MS);
        return true;
    }

private:
    ULONGLONG deadline_;
    DWORD pause_ms_ = 1;
};

// "Access denied" for a reason that waiting does not change: the file at `path` is marked
// read-only, or is a folder. Either is refused at once.
bool denied_for_good(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0;
}

// DeleteFileW, retried while the file is held (see held_by_someone). Already gone counts
// as removed.
void remove_patiently(const std::wstring& path) {
    Patience patience(REMOVE_PATIENCE_MS);
    while (!DeleteFileW(path.c_str())) {
        const DWORD err = GetLastError();
        if (!held_by_someone(err) || denied_for_good(path) || !patience.pause()) {
            return;
        }
    }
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
        // Removed while the console handler still has the name, so that Ctrl-C during the
        // retries still removes the file; both removing it at once does no harm.
        if (pending_temp.load() == temp_.c_str()) {
            remove_patiently(temp_);
        }
        const wchar_t* expected = temp_.c_str();
        if (pending_temp.compare_exchange_strong(expected, nullptr)) {
            temp_.clear();
        }
        // Otherwise the console handler has taken the name and is deleting the file on its
        // own thread: the string stays as it is until the process ends a moment later.
    }
}

Result<void, FileError> OutputFile::abandon() {
    if (!temp_.empty()) {
        discard();
        return {};
    }
    return commit();  // written directly: only closed
}

std::optional<FileId> OutputFile::replaced_id() const {
    if (temp_.empty()) {
        return std::nullopt;
    }
    // No access to the contents is asked for, so a file open elsewhere can still be looked at.
    const HANDLE file = CreateFileW(target_.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const std::optional<FileId> id = file_id_of(file);
    CloseHandle(file);
    return id;
}

std::optional<FileId> OutputFile::direct_id() const {
    if (!temp_.empty() || handle_ == -1) {
        return std::nullopt;
    }
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    return GetFileType(file) == FILE_TYPE_DISK ? file_id_of(file) : std::nullopt;
}

Result<void, FileError> OutputFile::commit() {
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
    Patience patience(RENAME_PATIENCE_MS);
    while (!MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD err = GetLastError();
        // A held file, the old one or the new one, is let go within moments; a read-only
        // output is refused at once, although it gives the same "access denied".
        if (!held_by_someone(err) || denied_for_good(target_) || !patience.pause()) {
            return fail(err);
        }
    }
    // Cleared only if the console handler has not taken the name meanwhile (see discard).
    if (pending_temp.exchange(nullptr) != nullptr) temp_.clear();
    return {};
}

}  // namespace tavrix::platform
