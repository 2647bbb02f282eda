// Vertex blocks: allocation, sharing and copying.
#include "mesh/vertex_block.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

namespace Velmar {

VertexBlock* NewVertexBlock(uint32_t count, uint32_t recordSize) {
    // calloc zero-fills the header, including its two unused words, and every record; the size is
    // multiplied in size_t, not in 32 bits.
    void* memory = std::calloc(1, sizeof(VertexBlock) + std::size_t(count) * recordSize);
    if (memory == nullptr)
        return nullptr;
    auto* block = static_cast<VertexBlock*>(memory);
    // The caller holds this first reference.
    block->refs = 1;
    block->count = int32_t(count);
    return block;
}

void AddVertexBlockRef(VertexBlock* block) {
    if (block != nullptr)
        ++block->refs;
}

void ReleaseVertexBlock(VertexBlock* block) {
    if (block == nullptr)
        return;
    assert(block->refs > 0);
    // A single free releases both the header and the records, since they share one allocation.
    if (--block->refs == 0)
        std::free(block);
}

VertexBlock* CopyVertexBlock(VertexBlock* from, uint32_t count, uint32_t recordSize) {
    VertexBlock* block = NewVertexBlock(count, recordSize);
    if (block != nullptr && from != nullptr) {
        // For example, count 10 from a 6-record block copies 6 records and leaves 4 zeroed; count
        // 4 copies only the first 4.
        const uint32_t keep = std::min(count, uint32_t(from->count));
        std::memcpy(block->Records(), from->Records(), std::size_t(keep) * recordSize);
    }
    return block;
}

}  // namespace Velmar
