// GSCompiler::TreeArena: the bump allocator behind a unit's syntax-tree nodes
// and texts, and behind the finished code of a compile. Release gives back
// everything allocated after a mark at once and keeps the blocks for what
// comes next, so that a unit whose classes are released one by one needs
// room for its largest class only. Blocks of 2 MiB and more are in huge
// pages where the system gives them.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/large_block.h"

namespace GSCompiler {

class TreeArena {
public:
    struct Mark {
        size_t block = 0;
        size_t used = 0;
    };

    explicit TreeArena(size_t blockSize = 64 * 1024) : blockSize_(blockSize) {}
    TreeArena(const TreeArena&) = delete;
    TreeArena& operator=(const TreeArena&) = delete;

    // size bytes aligned to alignment (a power of two); null when out of memory.
    void* Alloc(size_t size, size_t alignment);
    // The current end of what is allocated.
    Mark Position() const { return {current_, blocks_.empty() ? 0 : blocks_[current_].used}; }
    // Gives back everything allocated after mark.
    void Release(Mark mark);
    // Frees every block.
    void Clear();
    // The bytes of all blocks held.
    size_t Reserved() const;

private:
    struct Block {
        platform::LargeBlock<char> data;
        size_t size = 0;
        size_t used = 0;
    };
    // Makes a block after the current one with room for size bytes at any
    // alignment up to align current.
    bool Advance(size_t room);

    size_t blockSize_;
    std::vector<Block> blocks_;
    size_t current_ = 0;
};

}  // namespace GSCompiler
