// Environment variables over the C library's process environment.
#include "platform/environment.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> GetEnvironment(const std::string& name) {
    // The value is copied at once because a later setenv or unsetenv may invalidate getenv's
    // pointer.
    const char* value = std::getenv(name.c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

bool SetEnvironment(const std::string& name, const std::string& value) {
    // The final 1 overwrites a value that is already set.
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool UnsetEnvironment(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

}  // namespace platform
