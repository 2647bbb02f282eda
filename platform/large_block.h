// Memory for blocks of many megabytes (whole compressed-stream chunks):
// backed by huge pages where the kernel offers them, which spares a page
// fault for every 4 KiB that the block's first use touches.
#pragma once

#include <cstddef>
#include <memory>

namespace platform {

// Null when the memory cannot be had. Free with FreeLargeBlock.
void* AllocateLargeBlock(std::size_t size);
void FreeLargeBlock(void* block);

struct LargeBlockDeleter {
    void operator()(void* block) const { FreeLargeBlock(block); }
};
template <typename T>
using LargeBlock = std::unique_ptr<T[], LargeBlockDeleter>;

}  // namespace platform
