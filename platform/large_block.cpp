// Huge-page backed blocks.
#include "platform/large_block.h"

#include <sys/mman.h>

#include <cstdlib>

namespace platform {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

void* AllocateLargeBlock(std::size_t size) {
    if (size < kHugePage)
        return std::malloc(size ? size : 1);
    std::size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
    if (rounded < size)
        return nullptr;
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (block)
        ::madvise(block, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
    return block;
}

void FreeLargeBlock(void* block) { std::free(block); }

}  // namespace platform
