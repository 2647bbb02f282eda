// Linux names for the system's named kernel objects (shared memory, mutexes):
// "velmar-" followed by the first 32 hex digits of SHA-256 over the UTF-8 name.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The name is a key, not a path: the caller builds it exactly as documented.
std::string MapObjectName(std::string_view name);

}  // namespace platform
