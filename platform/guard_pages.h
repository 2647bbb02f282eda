// Page-granular memory for guarded blocks: mapped read-write, with single
// pages turned read-only so that a write onto them faults.
#pragma once

#include <cstddef>

namespace platform {

std::size_t PageSize();
// Zero-filled, read-write, page-aligned; null when the system has no memory.
void* MapPages(std::size_t bytes);
bool MakeReadOnly(void* page, std::size_t bytes);
void UnmapPages(void* start, std::size_t bytes);

}  // namespace platform
