// What the POSIX platform files share: the error form of errno, descriptors, and the
// holding back of the signals that remove a run's temporary file.
//
// Linux, in fact: the output uses O_PATH, /proc/self/fd and the kernel's ACL attribute.
//   platform_posix_console.cpp  arguments, their text, the standard streams, errors, exit
//   platform_posix_input.cpp    InputFile
//   platform_posix_paths.cpp    how an output path is taken apart and which links are followed
//   platform_posix_output.cpp   OutputFile: creating it, writing it
//   platform_posix_commit.cpp   OutputFile: the temporary file until it is renamed or removed
//   platform_posix_acl.cpp      the access ACL that a replaced file keeps
#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>

#include "platform.h"

namespace tavrix::platform {

// A failure with errno `err`: its class, the number and the system's message.
FileError os_error(int err);

// Closes fd, keeping errno of the failure that came before when there was one.
void close_quietly(int fd);

bool same_file(const struct stat& a, const struct stat& b);

// ---- paths (platform_posix_paths.cpp) -----------------------------------------------

// A descriptor number as the kernel writes it in /proc/self/fd: decimal, no sign, no
// leading zero.
std::optional<int> descriptor_number(std::string_view text);

// The descriptor that a path names by its text alone: /dev/stdin, /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N, /proc/<this process>/fd/N.
std::optional<int> descriptor_named(std::string_view path);

// Whether `folder` is this process's /proc/self/fd, however the path to it was spelled.
bool is_own_descriptor_folder(int folder);

// Whether `folder` is in /proc, where links name open files rather than paths.
bool on_proc(int folder);

// The folder part of a path, for opening, and the name in it. "a/b" -> "a/", "b";
// "b" -> ".", "b"; "/b" -> "/", "b"; "a/" -> "a/", ".".
std::pair<std::string, std::string> split_path(const std::string& path);

// Whether a link in `folder` may be followed (the protected-links rule, see the definition).
bool may_follow(const struct stat& folder, const struct stat& link);

// The target of the link `name` in `folder` (lstat's size as a hint, 0 for none), or errno.
Result<std::string, int> read_link(int folder, const std::string& name, std::size_t size_hint);

// Opens the folder that `path` names as an O_PATH descriptor, looking it up one part at a
// time: each link met on the way, in the path or in a link's target, is read and looked up
// here under may_follow(), so that the rule holds for every folder of the path whatever the
// kernel enforces (fs.protected_symlinks), as it does for the last part. Links in /proc are
// left to the system. -1 with errno on failure: EACCES for a link the rule refuses.
int open_folder(const std::string& path);

// ---- the temporary file (platform_posix_commit.cpp) ---------------------------------

// Installs, once, the handlers of the signals that end a run with its temporary file
// removed (SIGINT, SIGTERM, SIGHUP), except those the process was started ignoring.
void install_interrupt_cleanup();

// Holds back the signals that remove the temporary file while it is being created and its
// name handed to the handler, so that none can end the run between the two.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

// ---- the access ACL (platform_posix_acl.cpp) ----------------------------------------

// The access ACL of the open file `fd` ("" when it has none or its file system knows none),
// or the errno that kept it from being read. An O_PATH descriptor (a file the user may not
// read) is asked through its /proc link, which reaches the same file.
Result<std::string, int> read_acl(int fd, bool by_path);

// Sets the access ACL of `fd`; false with errno on a failure.
bool write_acl(int fd, const std::string& acl);

// Takes every permission from the owning group's entry.
void acl_clear_owning_group(std::string& acl);

// The permissions (rwx as 3 bits) that the owning group gets from `acl`: its own entry's,
// limited by the mask; `mode_group` stands for an entry that is missing.
unsigned acl_owning_group_permissions(const std::string& acl, unsigned mode_group);

}  // namespace tavrix::platform
