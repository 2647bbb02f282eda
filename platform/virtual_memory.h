// Reserved and committed memory blocks taken directly from the system.
#pragma once

#include <cstddef>

namespace platform {

// Zero-filled, read-write; null when the system has no memory.
void* ReserveMemory(std::size_t size);
bool ReleaseMemory(void* block, std::size_t size);

}  // namespace platform
