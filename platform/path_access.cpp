// Existence test over access(2).
#include "platform/path_access.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

PathAccess TestPathAccess(const char* path)
{
    if (!path)
        return PathAccess::Missing;
    if (access(path, F_OK) == 0)
        return PathAccess::Exists;
    // errno is read right after access fails. These four mean the path cannot name an entry; any
    // other error means it may exist but cannot be checked.
    switch (errno) {
    case ENOENT:
    case EFAULT:
    case ENAMETOOLONG:
    case ENOTDIR:
        return PathAccess::Missing;
    default:
        return PathAccess::Denied;
    }
}

} // namespace platform
