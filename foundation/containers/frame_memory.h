// Utils::FrameMemory: a bump allocator over a chain of fixed-size blocks that
// frees only everything at once.
#pragma once

#include <cstddef>

namespace Utils {

class FrameMemory {
public:
    FrameMemory() { Init(2048); }
    FrameMemory(const FrameMemory&) = delete;
    FrameMemory& operator=(const FrameMemory&) = delete;
    virtual ~FrameMemory() { FreeAll(); }

    void Init(size_t blockSize);
    void* Alloc(size_t size, size_t alignment);
    char* StrDup(const char* text);
    void FreeAll();

    size_t BytesHandedOut() const { return handedOut_; }
    size_t Allocations() const { return allocations_; }
    size_t BlockSize() const { return blockSize_; }
    int BlockCount() const;

private:
    struct Block {
        char* data;
        size_t used;
        Block* next;
    };
    Block* NewBlock();

    Block* first_ = nullptr;
    Block* current_ = nullptr;
    size_t handedOut_ = 0;
    size_t allocations_ = 0;
    size_t blockSize_ = 0;
};

}  // namespace Utils
