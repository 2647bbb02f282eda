// Descriptor-level operations on C stdio streams: committing to disk and
// changing the length. Call fflush first.
#pragma once

#include <cstdint>
#include <cstdio>

namespace platform {

// fsync of the stream's descriptor; false on failure.
[[nodiscard]] bool SyncFile(std::FILE* file);
// Truncates or extends (with zeros) the stream's file; false on failure.
[[nodiscard]] bool ResizeFile(std::FILE* file, uint64_t size);

}  // namespace platform
