// Guarded pages over mmap and mprotect.
#include "platform/guard_pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

std::size_t PageSize() {
    // The page size is asked of the system once, on the first call; initialization of the local
    // static is thread-safe.
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void* MapPages(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// page must be page-aligned for mprotect. A bytes value that ends mid-page still covers that whole
// page.
bool MakeReadOnly(void* page, std::size_t bytes) { return mprotect(page, bytes, PROT_READ) == 0; }

void UnmapPages(void* start, std::size_t bytes) { munmap(start, bytes); }

}  // namespace platform
