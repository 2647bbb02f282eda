// Memory blocks over anonymous private mappings.
#include "platform/virtual_memory.h"

#include <sys/mman.h>

#include <cstdint>

#include "platform/address_range.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMAR_LEAK_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMAR_LEAK_CHECKER 1
#endif

#ifdef VELMAR_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

// The blocks back heaps whose slots hold pointers to other allocations; the
// leak checker does not scan mappings unless told to, and would report
// everything reachable only through them.
void* ReserveMemory(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
#ifdef VELMAR_LEAK_CHECKER
    __lsan_register_root_region(p, size);
#endif
    return p;
}

bool ReserveMemoryBlocks(std::size_t size, std::size_t count, void** blocks) {
    const std::size_t bytes = size * count;
    void* p = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p == MAP_FAILED)
        return false;
    // The run keeps the first huge-page boundary; the slack around it goes.
    auto* mapped = static_cast<unsigned char*>(p);
    const auto at = reinterpret_cast<std::uintptr_t>(mapped);
    unsigned char* run = mapped + ((kHugePage - at % kHugePage) % kHugePage);
    if (run > mapped)
        (void)munmap(mapped, static_cast<std::size_t>(run - mapped));
    if (const std::size_t tail =
            static_cast<std::size_t>(mapped + bytes + kHugePage - (run + bytes)))
        (void)munmap(run + bytes, tail);
    AdviseHugePages(run, bytes);
    for (std::size_t i = 0; i < count; ++i) {
        blocks[i] = run + i * size;
#ifdef VELMAR_LEAK_CHECKER
        __lsan_register_root_region(blocks[i], size);
#endif
    }
    return true;
}

bool ReleaseMemory(void* block, std::size_t size) {
    if (!block)
        return false;
#ifdef VELMAR_LEAK_CHECKER
    __lsan_unregister_root_region(block, size);
#endif
    return munmap(block, size) == 0;
}

}  // namespace platform
