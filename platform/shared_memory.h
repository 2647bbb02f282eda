// Named shared memory: shm_open("/<mapped name>") with mode 0600, mapped read-write.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/named_object.h"

namespace platform {

// Creates or opens the named block with at least `size` bytes; -1 on failure,
// and then *error, when given, says why and whose the block's file is.
int OpenSharedMemory(std::string_view name, std::size_t size, NamedObjectError* error = nullptr);
// Maps all `size` bytes of an open block writable; null on failure.
void* MapSharedMemory(int handle, std::size_t size);
bool UnmapSharedMemory(void* view, std::size_t size);
bool CloseSharedMemory(int handle);
// Removes the name; blocks stay until removed (views already mapped live on).
bool RemoveSharedMemory(std::string_view name);

}  // namespace platform
