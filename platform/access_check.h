// Whether the calling user may write a file or folder, by its permissions
// (access(2) with W_OK): nothing is opened or changed.
#pragma once

#include <string>

namespace platform {

bool CanWrite(const std::string& path);

}  // namespace platform
