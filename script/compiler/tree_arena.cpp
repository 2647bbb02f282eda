// The tree arena's blocks.
#include "script/compiler/tree_arena.h"

#include <cstdint>
#include <new>

namespace GSCompiler {

void* TreeArena::Alloc(size_t size, size_t alignment) {
    if (!blocks_.empty()) {
        Block& b = blocks_[current_];
        const auto base = reinterpret_cast<uintptr_t>(b.data.get());
        // Rounds the block's end up to the alignment, as an offset: with used 13 and alignment 8
        // on an aligned base, at becomes 16.
        const size_t at = ((base + b.used + alignment - 1) & ~(alignment - 1)) - base;
        // Both tests are needed so that the subtraction cannot wrap when at lies past the block's
        // end.
        if (at <= b.size && size <= b.size - at) {
            b.used = at + size;
            return b.data.get() + at;
        }
    }
    // A block of size plus alignment bytes fits the request at any alignment from a zero offset,
    // so the retry succeeds; the first test keeps that sum from overflowing.
    if (size > SIZE_MAX - alignment || !Advance(size + alignment))
        return nullptr;
    return Alloc(size, alignment);
}

bool TreeArena::Advance(size_t room) {
    const size_t next = blocks_.empty() ? 0 : current_ + 1;
    // After a Release the following blocks are still held; one large enough is reused from its
    // start, otherwise a new block is inserted in front of it.
    if (next < blocks_.size() && blocks_[next].size >= room) {
        current_ = next;
        blocks_[current_].used = 0;
        return true;
    }
    Block block;
    block.size = room > blockSize_ ? room : blockSize_;
    block.data.reset(static_cast<char*>(platform::AllocateLargeBlock(block.size)));
    if (!block.data)
        return false;
    try {
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(next), std::move(block));
    } catch (const std::bad_alloc&) {
        return false;
    }
    current_ = next;
    return true;
}

void TreeArena::Release(Mark mark) {
    if (blocks_.empty() || mark.block >= blocks_.size())
        return;
    // Later blocks stay held for Advance to reuse; a mark naming a block index beyond those held
    // is ignored.
    current_ = mark.block;
    blocks_[current_].used = mark.used;
}

void TreeArena::Clear() {
    blocks_.clear();
    current_ = 0;
}

size_t TreeArena::Reserved() const {
    size_t total = 0;
    for (const Block& b : blocks_)
        total += b.size;
    return total;
}

}  // namespace GSCompiler
