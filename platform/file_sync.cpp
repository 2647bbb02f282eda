// Committing a C stdio stream's data to disk.
#include "platform/file_sync.h"

#include <unistd.h>

namespace platform {

bool SyncFile(std::FILE* file) {
    return file && ::fsync(::fileno(file)) == 0;
}

}  // namespace platform
