#include "components/metadata.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace metadata {

// Copies every extended attribute the archive carries (POSIX ACLs and security labels are
// such attributes) to the new archive, as "cp --preserve=all" does. Labels and trusted
// attributes this process may not set are left to the system's defaults; the access lists
// must come across, or users granted access by them would lose it.
bool copyExtendedAttributes(int from, int to)
{
    ssize_t length = ::flistxattr(from, nullptr, 0);
    if (length < 0) return errno == ENOTSUP || errno == ENOSYS;
    if (length == 0) return true;
    std::vector<char> names(size_t(length) + 1, '\0');
    length = ::flistxattr(from, names.data(), names.size());
    if (length < 0) return false;
    std::vector<char> value;
    for (size_t at = 0; at < size_t(length);) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size < 0) continue;
        value.resize(size_t(size) + 1);
        size = ::fgetxattr(from, name, value.data(), value.size());
        if (size < 0) continue;
        if (::fsetxattr(to, name, value.data(), size_t(size), 0) == 0) continue;
        if (std::strncmp(name, "system.posix_acl_", 17) == 0) return false;
    }
    return true;
}

} // namespace metadata
