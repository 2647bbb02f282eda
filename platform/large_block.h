// Memory for blocks of many megabytes (whole compressed-stream chunks):
// backed by huge pages where the kernel offers them, which spares a page
// fault for every 4 KiB that the block's first use touches.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace platform {

// Null when the memory cannot be had. Free with FreeLargeBlock.
void* AllocateLargeBlock(std::size_t size);
void FreeLargeBlock(void* block);

struct LargeBlockDeleter {
    void operator()(void* block) const { FreeLargeBlock(block); }
};
template <typename T>
using LargeBlock = std::unique_ptr<T[], LargeBlockDeleter>;

// For containers that may grow to megabytes.
template <typename T>
struct LargeBlockAllocator {
    using value_type = T;

    LargeBlockAllocator() = default;
    template <typename U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) {}

    T* allocate(std::size_t n) {
        void* block =
            n <= std::size_t(-1) / sizeof(T) ? AllocateLargeBlock(n * sizeof(T)) : nullptr;
        if (!block)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* p, std::size_t) { FreeLargeBlock(p); }

    template <typename U>
    bool operator==(const LargeBlockAllocator<U>&) const {
        return true;
    }
};

}  // namespace platform
