// Named shared memory: shm_open("/<mapped name>") with mode 0600, mapped read-write.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Creates or opens the named block with at least `size` bytes; -1 on failure.
int OpenSharedMemory(std::string_view name, std::size_t size);
// Maps all `size` bytes of an open block writable; null on failure.
void* MapSharedMemory(int handle, std::size_t size);
bool UnmapSharedMemory(void* view, std::size_t size);
bool CloseSharedMemory(int handle);
// Removes the name; blocks stay until removed (views already mapped live on).
bool RemoveSharedMemory(std::string_view name);

}  // namespace platform
