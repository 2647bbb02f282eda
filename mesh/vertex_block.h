// The reference-counted blocks that hold a geometry chunk's vertex records
// (and the separate normals of the normal-array chunks). One allocation: a
// 16-byte header {int32 reference count, int32 record count, two unused
// words}, then the records. Clones share a block until one of them copies it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Velmar {

struct VertexBlock {
    int32_t refs;
    int32_t count;
    uint32_t unused[2];

    uint8_t* Records() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(VertexBlock) == 16);

// A block of count records of recordSize bytes, reference count 1, records
// zero-filled; null when the allocation fails.
VertexBlock* NewVertexBlock(uint32_t count, uint32_t recordSize);
void AddVertexBlockRef(VertexBlock* block);
// Drops one reference (nothing for null); frees the block at zero.
void ReleaseVertexBlock(VertexBlock* block);
// A new block of count records holding the first min(count, old records)
// records of from (none when from is null); null when the allocation fails.
VertexBlock* CopyVertexBlock(VertexBlock* from, uint32_t count, uint32_t recordSize);

}  // namespace Velmar
