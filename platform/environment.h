// Environment variables of this process, which child processes inherit.
#pragma once

#include <optional>
#include <string>

namespace platform {

std::optional<std::string> GetEnvironment(const std::string& name);
// An empty value is kept as set-but-empty; false when the name is invalid.
bool SetEnvironment(const std::string& name, const std::string& value);
bool UnsetEnvironment(const std::string& name);

}  // namespace platform
