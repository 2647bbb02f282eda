// ChunkArrayRef and MaterialArrayRef: the reference-counted arrays of chunks
// and materials that a mesh definition shares with its instances. A block
// holds its own reference count and one reference on every element; the
// last holder to let go releases the elements.
#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

#include "engine/geometry_chunk.h"
#include "engine/material.h"

namespace Velmar {

template <class T>
class SharedArrayRef {
public:
    SharedArrayRef() = default;
    SharedArrayRef(const SharedArrayRef& other) : block_(other.block_) {
        if (block_ != nullptr)
            ++block_->refs;
    }
    SharedArrayRef& operator=(const SharedArrayRef& other) {
        if (other.block_ != block_) {
            Reset();
            block_ = other.block_;
            if (block_ != nullptr)
                ++block_->refs;
        }
        return *this;
    }
    ~SharedArrayRef() { Reset(); }

    // A new empty block with room for capacity elements.
    void Create(uint32_t capacity) {
        Reset();
        block_ = new Block;
        block_->items.reserve(capacity);
    }
    void Reset() {
        if (block_ != nullptr && --block_->refs == 0) {
            for (T* item : block_->items)
                if (item != nullptr)
                    item->Release();
            delete block_;
        }
        block_ = nullptr;
    }

    uint32_t Count() const { return block_ ? uint32_t(block_->items.size()) : 0; }
    int32_t RefCount() const { return block_ ? block_->refs : 0; }
    T* Get(uint32_t i) const { return i < Count() ? block_->items[i] : nullptr; }
    // Appends a null element.
    void Append() {
        assert(block_ != nullptr);
        block_->items.push_back(nullptr);
    }
    // Stores item (taking over its reference) at i, releasing what was there.
    void Set(uint32_t i, T* item) {
        assert(i < Count());
        if (block_->items[i] != nullptr)
            block_->items[i]->Release();
        block_->items[i] = item;
    }
    void RemoveLast() {
        assert(Count() > 0);
        if (T* item = block_->items.back())
            item->Release();
        block_->items.pop_back();
    }

private:
    struct Block {
        int32_t refs = 1;
        std::vector<T*> items;
    };
    Block* block_ = nullptr;
};

using ChunkArrayRef = SharedArrayRef<Nimb::GeometryChunk>;
using MaterialArrayRef = SharedArrayRef<Nimb::Material>;

}  // namespace Velmar
