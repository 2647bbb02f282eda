// Descriptor-level operations on C stdio streams.
#include "platform/stdio_file.h"

#include <unistd.h>

#include <limits>

namespace platform {

// A null stream answers false without touching a descriptor.
bool SyncFile(std::FILE* file) { return file && ::fsync(::fileno(file)) == 0; }

bool ResizeFile(std::FILE* file, uint64_t size) {
    // Sizes above the largest off_t would turn negative in the cast, so they are refused first.
    if (!file || size > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    return ::ftruncate(::fileno(file), static_cast<off_t>(size)) == 0;
}

}  // namespace platform
