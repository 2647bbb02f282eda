// Existence test of a file-system path (access with F_OK).
#pragma once

namespace platform {

enum class PathAccess { Exists, Missing, Denied };

// Missing: no such entry, bad address, name too long or a component that is
// not a folder; Denied: any other failure (permissions and the like).
PathAccess TestPathAccess(const char* path);

} // namespace platform
