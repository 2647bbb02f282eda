// Reserved and committed memory blocks taken directly from the system.
#pragma once

#include <cstddef>

namespace platform {

// Zero-filled, read-write; null when the system has no memory.
void* ReserveMemory(std::size_t size);
bool ReleaseMemory(void* block, std::size_t size);
// count such blocks of size bytes each, side by side in one run that starts
// on a huge page and is advised for huge pages: a heap that fills them fast
// takes a page fault per huge page instead of per 4 KiB. Each block is
// released on its own with ReleaseMemory. False when the system has no memory.
bool ReserveMemoryBlocks(std::size_t size, std::size_t count, void** blocks);

}  // namespace platform
