// The computer's name.
#pragma once

#include <string>

namespace platform {

// Empty when unknown.
std::string HostName();

}  // namespace platform
