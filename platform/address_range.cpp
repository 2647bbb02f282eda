// Reserved address ranges over anonymous private mappings.
#include "platform/address_range.h"

#include <sys/mman.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the address sanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__;
// either one sets the same flag, and the second define only repeats the same value.
#define VELMAR_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMAR_ADDRESS_SANITIZER 1
#endif

#ifdef VELMAR_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

void* ReserveAddressRange(std::size_t size, void* hint) {
    // PROT_NONE with MAP_NORESERVE takes address space only, with no swap charged; any touch
    // faults until CommitAddressRange opens the pages.
    void* p = mmap(hint, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool CommitAddressRange(void* start, std::size_t size) {
    // Fails without registering anything, so a failed commit leaves the leak checker's root
    // regions unchanged.
    if (mprotect(start, size, PROT_READ | PROT_WRITE) != 0)
        return false;
#ifdef VELMAR_ADDRESS_SANITIZER
    __lsan_register_root_region(start, size);
#endif
    return true;
}

bool DecommitAddressRange(void* start, std::size_t size) {
#ifdef VELMAR_ADDRESS_SANITIZER
    // Unregistered and unpoisoned before the pages close, so the leak checker never scans
    // inaccessible pages and a later commit of the same range starts with no poison marks left by
    // PoisonRange.
    __lsan_unregister_root_region(start, size);
    __asan_unpoison_memory_region(start, size);
#endif
    return mprotect(start, size, PROT_NONE) == 0;
}

bool ReleaseAddressRange(void* start, std::size_t reserved) {
    // A null start answers false without calling munmap.
    return start && munmap(start, reserved) == 0;
}

void AdviseHugePages(void* start, std::size_t size) { (void)madvise(start, size, MADV_HUGEPAGE); }

void PoisonRange(const void* start, std::size_t size) {
#ifdef VELMAR_ADDRESS_SANITIZER
    __asan_poison_memory_region(start, size);
#else
    (void)start;
    (void)size;
#endif
}

void UnpoisonRange(const void* start, std::size_t size) {
#ifdef VELMAR_ADDRESS_SANITIZER
    __asan_unpoison_memory_region(start, size);
#else
    (void)start;
    (void)size;
#endif
}

}  // namespace platform
