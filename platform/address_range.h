// A large range of address space reserved up front and made usable piece by
// piece, for allocators that address their memory by offset from one base.
#pragma once

#include <cstddef>

namespace platform {

// Reserves size bytes (a multiple of the page size) of inaccessible address
// space, at hint when the system can place it there; null on failure.
void* ReserveAddressRange(std::size_t size, void* hint);
// Makes [start, start + size) zero-filled and read-write; start and size are
// page multiples inside a reserved range. Its contents are scanned for
// pointers by the leak checker, since they may be all that holds an allocation.
bool CommitAddressRange(void* start, std::size_t size);
// Undoes one CommitAddressRange call (same start and size).
bool DecommitAddressRange(void* start, std::size_t size);
bool ReleaseAddressRange(void* start, std::size_t reserved);
// Asks the kernel to back [start, start + size) with huge pages where it
// can: a range that is filled quickly then takes one page fault per huge
// page instead of one per 4 KiB. Advice only: nothing changes when the
// kernel declines.
void AdviseHugePages(void* start, std::size_t size);
// The huge-page size the advice aims at.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Marks freed bytes of such a range so that the address sanitizer reports
// any use of them; no-op without it.
void PoisonRange(const void* start, std::size_t size);
void UnpoisonRange(const void* start, std::size_t size);

}  // namespace platform
