// The POSIX output file's temporary file, from its creation until it is renamed over the
// output path or removed: the signals that remove it when the run is interrupted, and the
// commit with the metadata that the new file takes over.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform_posix.h"

namespace tavrix::platform {
namespace {

// The temporary file of the run, for the signal handler: its name in pending_folder, set
// once the file exists, cleared once it has been renamed or removed. A run has at most one.
std::atomic<const char*> pending_temp{nullptr};
std::atomic<int> pending_folder{AT_FDCWD};

// The signals that end a run with the temporary file removed. SIGPIPE is not among them:
// a run ignores it (prepare_standard_streams), and a write to a pipe whose reader has
// gone fails instead.
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Removes the temporary file, then ends the process by the same signal with its default
// action, so that the parent sees how the run ended. Only async-signal-safe calls here.
extern "C" void remove_temp_and_die(int sig) {
    if (const char* temp = pending_temp.exchange(nullptr)) {
        ::unlinkat(pending_folder.load(), temp, 0);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void install_interrupt_cleanup() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    for (const int sig : CLEANUP_SIGNALS) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;  // started with the signal ignored (nohup, a background job): keep it so
        }
        struct sigaction action {};
        action.sa_handler = remove_temp_and_die;
        // Another of them arriving meanwhile waits, so that it cannot end the process between
        // the handler's taking the name and its removing the file.
        ::sigemptyset(&action.sa_mask);
        for (const int other : CLEANUP_SIGNALS) {
            ::sigaddset(&action.sa_mask, other);
        }
        ::sigaction(sig, &action, nullptr);
    }
}

SignalsHeld::SignalsHeld() {
    sigset_t held;
    ::sigemptyset(&held);
    for (const int sig : CLEANUP_SIGNALS) {
        ::sigaddset(&held, sig);
    }
    ::sigprocmask(SIG_BLOCK, &held, &before_);
}

SignalsHeld::~SignalsHeld() {
    ::sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void OutputFile::track_temp() noexcept {
    pending_folder.store(static_cast<int>(folder_));
    pending_temp.store(temp_.c_str());
}

void OutputFile::discard() noexcept {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
    if (!temp_.empty()) {
        // Whoever clears the slot first removes the file: this or the signal handler. Held
        // back meanwhile, a signal cannot end the process between the two steps here.
        const SignalsHeld held;
        const char* expected = temp_.c_str();
        if (pending_temp.compare_exchange_strong(expected, nullptr)) {
            ::unlinkat(static_cast<int>(folder_), temp_.c_str(), 0);
        }
        temp_.clear();
    }
    if (folder_ >= 0) {
        ::close(static_cast<int>(folder_));
        folder_ = -1;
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
    struct stat st {};
    if (temp_.empty() || ::fstatat(static_cast<int>(folder_), target_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileId> OutputFile::direct_id() const {
    struct stat st {};
    if (!temp_.empty() || handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<void, FileError> OutputFile::commit() {
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    if (temp_.empty()) {
        // Some file systems (NFS, full quotas) report a failed write only at close.
        if (::close(fd) != 0 && errno != EINTR) {
            return unexpected(os_error(errno));
        }
        return {};
    }
    auto fail = [&](int err) {
        discard();
        return unexpected(os_error(err));
    };
    handle_ = fd;  // closed by discard() on a failure below
    mode_t mode = static_cast<mode_t>(mode_);
    std::string acl = acl_;
    if (replaces_) {
        // The owner and group first: changing them clears bits that fchmod then sets. A user
        // other than root keeps the group at most (when a member of it); the owner is then
        // the user, who could write the old file anyway.
        if (::fchown(fd, owner_, group_) != 0) {
            [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), group_);
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            return fail(errno);
        }
        if (st.st_gid != group_) {
            // The group rights of the old file would go to another group.
            mode &= ~0070u;
            acl_clear_owning_group(acl);
        }
    }
    if (::fchmod(fd, mode) != 0) {
        return fail(errno);
    }
    if (!acl.empty() && !write_acl(fd, acl)) {
        // Without the ACL the group bits, which were its mask, would give the owning group
        // what the mask allowed the named users and groups: it gets what it had.
        const unsigned group = acl_owning_group_permissions(acl, (mode >> 3) & 07);
        mode = (mode & ~0070u) | static_cast<mode_t>(group << 3);
        if (::fchmod(fd, mode) != 0) {
            return fail(errno);
        }
    }
    if (stamp_) {
        // After the last write, which would set the time again. The access time stays the
        // time of writing. A file system that cannot take the time costs nothing else.
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {static_cast<time_t>(stamp_->mtime_seconds),
                                           static_cast<long>(stamp_->mtime_nanoseconds)}};
        ::futimens(fd, times);
    }
    if (replaces_ && ::fsync(fd) != 0) {
        return fail(errno);
    }
    handle_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        return fail(errno);
    }
    // renameat replaces the name itself: a link put there meanwhile is replaced, not followed.
    const int folder = static_cast<int>(folder_);
    if (::renameat(folder, temp_.c_str(), folder, target_.c_str()) != 0) {
        return fail(errno);
    }
    pending_temp.store(nullptr);
    temp_.clear();
    if (replaces_) {
        // The rename itself reaches the disk with the folder; a failure here (or a folder
        // that could not be opened for reading) changes nothing that the run could still mend.
        ::fsync(static_cast<int>(folder_));
    }
    ::close(static_cast<int>(std::exchange(folder_, -1)));
    return {};
}

}  // namespace tavrix::platform
