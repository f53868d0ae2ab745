// The access ACL of a replaced file, which the new file keeps: read and written as the
// kernel stores it, in the extended attribute system.posix_acl_access.
#include <cerrno>
#include <optional>
#include <sys/xattr.h>

#include "platform_posix.h"

namespace tavrix::platform {
namespace {

// The name under which Linux stores a file's access ACL, and the layout of its value:
// a 4-byte version (2), then 8 bytes per entry: tag, permissions (both 16 bits), id (32
// bits), little-endian.
constexpr const char* ACL_ACCESS = "system.posix_acl_access";
constexpr std::size_t ACL_HEADER = 4;
constexpr std::size_t ACL_ENTRY = 8;
constexpr unsigned ACL_GROUP_OBJ = 0x04;
constexpr unsigned ACL_MASK = 0x10;

unsigned acl_tag(const std::string& acl, std::size_t at) {
    return static_cast<unsigned char>(acl[at]) | (static_cast<unsigned char>(acl[at + 1]) << 8);
}

// The permissions (rwx as 3 bits) of the first entry with `tag`; nothing when there is none.
std::optional<unsigned> acl_permissions(const std::string& acl, unsigned tag) {
    for (std::size_t at = ACL_HEADER; at + ACL_ENTRY <= acl.size(); at += ACL_ENTRY) {
        if (acl_tag(acl, at) == tag) {
            return acl_tag(acl, at + 2) & 07;
        }
    }
    return std::nullopt;
}

}  // namespace

void acl_clear_owning_group(std::string& acl) {
    for (std::size_t at = ACL_HEADER; at + ACL_ENTRY <= acl.size(); at += ACL_ENTRY) {
        if (acl_tag(acl, at) == ACL_GROUP_OBJ) {
            acl[at + 2] = 0;
            acl[at + 3] = 0;
        }
    }
}

Result<std::string, int> read_acl(int fd, bool by_path) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = by_path ? ::getxattr(proc.c_str(), ACL_ACCESS, nullptr, 0)
                                     : ::fgetxattr(fd, ACL_ACCESS, nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA || errno == ENOTSUP) {
                return std::string();
            }
            return unexpected(errno);
        }
        std::string acl(static_cast<std::size_t>(size), '\0');
        const ssize_t got = by_path ? ::getxattr(proc.c_str(), ACL_ACCESS, acl.data(), acl.size())
                                    : ::fgetxattr(fd, ACL_ACCESS, acl.data(), acl.size());
        if (got >= 0) {
            acl.resize(static_cast<std::size_t>(got));
            return acl;
        }
        if (errno != ERANGE) {
            return unexpected(errno);
        }
        // It grew between the two calls: ask again.
    }
    return unexpected(ERANGE);
}

bool write_acl(int fd, const std::string& acl) {
    return ::fsetxattr(fd, ACL_ACCESS, acl.data(), acl.size(), 0) == 0;
}

unsigned acl_owning_group_permissions(const std::string& acl, unsigned mode_group) {
    return acl_permissions(acl, ACL_GROUP_OBJ).value_or(mode_group) & acl_permissions(acl, ACL_MASK).value_or(07);
}

}  // namespace tavrix::platform
