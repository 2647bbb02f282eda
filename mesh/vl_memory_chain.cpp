// VLMemoryChain: blocks in a doubly linked list, elements cut from the head.
#include "mesh/vl_memory_chain.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <new>

namespace Velmar {

VLMemoryChain::VLMemoryChain(uint32_t blockSize, uint32_t elementSize)
    : blockSize_(std::max(blockSize, elementSize)), elementSize_(elementSize) {
    assert(elementSize > 0);
}

VLMemoryChain::~VLMemoryChain() {
    for (Block* block = first_; block != nullptr;) {
        Block* next = block->next;
        std::free(block->start);
        delete block;
        block = next;
    }
}

void* VLMemoryChain::Alloc() {
    // Fewer bytes left than one element (say 10 of 24) moves the chain on to another block, and
    // those tail bytes stay unused.
    if (head_ == nullptr || std::size_t(head_->end - head_->cursor) < elementSize_)
        NewBlock();
    void* element = head_->cursor;
    head_->cursor += elementSize_;
    return element;
}

void VLMemoryChain::Reset() {
    // Only the first block is rewound here; each later block is rewound when NewBlock steps onto
    // it.
    head_ = first_;
    if (head_ != nullptr)
        head_->cursor = head_->start;
}

void VLMemoryChain::NewBlock() {
    if (head_ != nullptr && head_->next != nullptr) {
        head_ = head_->next;
        head_->cursor = head_->start;
        return;
    }
    auto* storage = static_cast<uint8_t*>(std::malloc(blockSize_));
    if (storage == nullptr)
        throw std::bad_alloc();
    // The nothrow form lets the storage be freed before throwing when the block record itself
    // cannot be made.
    auto* block = new (std::nothrow) Block{nullptr, head_, storage, storage, storage + blockSize_};
    if (block == nullptr) {
        std::free(storage);
        throw std::bad_alloc();
    }
    if (head_ != nullptr)
        head_->next = block;
    else
        first_ = block;
    head_ = block;
    ++blocks_;
}

}  // namespace Velmar
