// Write-permission test over access(2).
#include "platform/access_check.h"

#include <unistd.h>

namespace platform {

bool CanWrite(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

}  // namespace platform
