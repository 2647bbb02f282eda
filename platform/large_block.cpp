// Huge-page backed blocks.
#include "platform/large_block.h"

#include <cstdlib>

#include "platform/address_range.h"

namespace platform {

void* AllocateLargeBlock(std::size_t size) {
    // Blocks smaller than one huge page gain nothing from it. A zero size asks malloc for one
    // byte, so the result is a real block.
    if (size < kHugePage)
        return std::malloc(size ? size : 1);
    std::size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
    // The round-up wraps to a small value for sizes within kHugePage - 1 of SIZE_MAX. The mask
    // needs kHugePage to be a power of two.
    if (rounded < size)
        return nullptr;
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (block)
        AdviseHugePages(block, rounded);
    return block;
}

void FreeLargeBlock(void* block) { std::free(block); }

}  // namespace platform
