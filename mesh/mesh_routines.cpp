// Chunk layouts and face corners.
#include "mesh/mesh_routines.h"

#include <cstring>
#include <utility>

#include "engine/material.h"

namespace Velmar {

// Only the triangle, strip and fan kinds map to a layout; every other kind gives 0, which
// GetTriangleCorners rejects.
uint32_t ChunkLayout(const Nimb::GeometryChunk& chunk) {
    switch (chunk.GetFlags() & Nimb::kChunkKindMask) {
    case Nimb::kChunkTriangles:
        return kLayoutTriangleList;
    case Nimb::kChunkTriangleStrip:
        return kLayoutStrip;
    case Nimb::kChunkTriangleFan:
        return kLayoutFan;
    default:
        return 0;
    }
}

bool GetTriangleCorners(const Nimb::GeometryChunk& chunk, uint32_t face, uint32_t at[3]) {
    const uint64_t f = face;
    // The corner positions are computed in 64 bits so that 3 * f cannot wrap for a large face
    // number.
    uint64_t a = 0, b = 0, c = 0;
    switch (ChunkLayout(chunk)) {
    case kLayoutTriangleList:
        a = 3 * f, b = 3 * f + 1, c = 3 * f + 2;
        break;
    case kLayoutStrip:
        a = f, b = f + 1, c = f + 2;
        // On a strip, face 1 gives 1, 3, 2 rather than 1, 2, 3. On a fan, face 3 gives 0, 4, 5.
        if (f % 2 == 1)
            std::swap(b, c);
        break;
    case kLayoutFan:
        a = 0, b = f + 1, c = f + 2;
        break;
    default:
        return false;
    }
    const uint64_t count = chunk.GetNumIndices();
    if (a >= count || b >= count || c >= count)
        return false;
    at[0] = uint32_t(a), at[1] = uint32_t(b), at[2] = uint32_t(c);
    return true;
}

bool GetVertexPosition(const Nimb::GeometryChunk& chunk, uint32_t v, float out[3]) {
    const Nimb::VertexItemPtr positions = chunk.GetVector3Array(Nimb::kItemPosition);
    if (positions.pointer == nullptr || v >= chunk.GetNumVertices())
        return false;
    std::memcpy(out,
                static_cast<const uint8_t*>(positions.pointer) + std::size_t(v) * positions.stride,
                12);
    return true;
}

bool GetTrianglePositions(Nimb::GeometryChunk& chunk, uint32_t face, float corners[3][3]) {
    uint32_t at[3];
    const uint16_t* indices = chunk.GetIndexArray();
    // Without an index array there are no corners to look up.
    if (indices == nullptr || !GetTriangleCorners(chunk, face, at))
        return false;
    // GetVertexPosition checks each index read from the array against the vertex count.
    for (int k = 0; k < 3; ++k)
        if (!GetVertexPosition(chunk, indices[at[k]], corners[k]))
            return false;
    return true;
}

}  // namespace Velmar
