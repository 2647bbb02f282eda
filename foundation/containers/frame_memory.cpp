// Utils::FrameMemory blocks and bump allocation.
#include "foundation/containers/frame_memory.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>

namespace Utils {

FrameMemory::Block* FrameMemory::NewBlock() {
    // The block header and its data share one allocation, and the data starts right after the
    // header.
    void* raw = ::operator new(sizeof(Block) + blockSize_, std::nothrow);
    if (!raw)
        return nullptr;
    auto* b = static_cast<Block*>(raw);
    b->data = reinterpret_cast<char*>(b + 1);
    b->used = 0;
    b->next = nullptr;
    return b;
}

void FrameMemory::Init(size_t blockSize) {
    FreeAll();
    blockSize_ = blockSize;
    first_ = current_ = NewBlock();
}

void* FrameMemory::Alloc(size_t size, size_t alignment) {
    assert(alignment > 0);
    // Reserving size + alignment - 1 bytes leaves room to round any start address up. A request
    // larger than a block returns null.
    size_t need = size + alignment - 1;
    if (!current_ || need > blockSize_)
        return nullptr;
    // Without enough room, allocation moves on to the next block, creating it when the chain ends.
    // The space left in the old block is not used again.
    if (blockSize_ - current_->used < need) {
        if (!current_->next) {
            Block* b = NewBlock();
            if (!b)
                return nullptr;
            current_->next = b;
        }
        current_ = current_->next;
    }
    uintptr_t at = reinterpret_cast<uintptr_t>(current_->data + current_->used);
    // Rounds up by division, so the alignment need not be a power of two. For example, address
    // 0x1003 with alignment 8 becomes 0x1008.
    at = (at + alignment - 1) / alignment * alignment;
    // `used` grows by the whole reservation, while handedOut_ counts only the requested size.
    current_->used += need;
    handedOut_ += size;
    ++allocations_;
    return reinterpret_cast<void*>(at);
}

char* FrameMemory::StrDup(const char* text) {
    if (!text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(Alloc(n, 1));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

void FrameMemory::FreeAll() {
    for (Block* b = first_; b;) {
        Block* next = b->next;
        ::operator delete(b);
        b = next;
    }
    first_ = current_ = nullptr;
    handedOut_ = allocations_ = 0;
    // With no blocks and a zero block size, Alloc returns null until Init is called again.
    blockSize_ = 0;
}

int FrameMemory::BlockCount() const {
    int n = 0;
    for (Block* b = first_; b; b = b->next)
        ++n;
    return n;
}

}  // namespace Utils
