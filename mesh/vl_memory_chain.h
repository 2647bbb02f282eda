// VLMemoryChain: a block allocator of fixed-size elements. Elements are cut
// from the head block in order; a block that cannot hold another element
// makes the chain move on to the block after it (kept from an earlier Reset)
// or to a new one. Elements are never freed one by one: the destructor frees
// every block at once.
#pragma once

#include <cstdint>

namespace Velmar {

class VLMemoryChain {
public:
    VLMemoryChain(uint32_t blockSize, uint32_t elementSize);
    ~VLMemoryChain();
    VLMemoryChain(const VLMemoryChain&) = delete;
    VLMemoryChain& operator=(const VLMemoryChain&) = delete;

    // Storage for one element, aligned as malloc aligns; throws std::bad_alloc
    // when no block can be had.
    void* Alloc();
    // Every element is given up; the blocks stay for reuse.
    void Reset();

    uint32_t BlockCount() const { return blocks_; }

private:
    struct Block {
        Block* next;
        Block* previous;
        uint8_t* cursor;
        uint8_t* start;
        uint8_t* end;
    };
    void NewBlock();

    uint32_t blockSize_;
    uint32_t elementSize_;
    Block* head_ = nullptr;
    Block* first_ = nullptr;
    uint32_t blocks_ = 0;
};

}  // namespace Velmar
