// Whether anything else holds a file open, for moves that must not pull a
// file from under another program.
#pragma once

#include <string>

namespace platform {

enum class FileHold {
    kFree,      // opened for writing, and no other descriptor is open on it
    kHeld,      // another descriptor (of any process) has it open
    kUnusable,  // cannot be opened for writing (missing, no permission, a folder)
};

// Probes with a write lease, which the kernel grants only to the sole opener.
// Where leases are unavailable (not the file's owner, a file system without
// them) the file counts as free.
FileHold ProbeFileHold(const std::string& path);

}  // namespace platform
