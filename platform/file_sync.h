// Committing a C stdio stream's data to disk.
#pragma once

#include <cstdio>

namespace platform {

// fsync of the stream's descriptor; call after fflush. False on failure.
bool SyncFile(std::FILE* file);

}  // namespace platform
