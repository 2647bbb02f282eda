// What the program's materials share: the chunk creation with the hint
// handling, the light-list routines and the option bits of a chunk hint.
#pragma once

#include <cstdint>
#include <new>

#include "engine/light.h"
#include "engine/material.h"
#include "engine/vector_math.h"

namespace Nimb {

// Option bits of a chunk hint as the materials read them.
constexpr uint32_t kHintSeparateNormals = 0x1;  // bit 0
constexpr uint32_t kHintShared = 0x2;           // bit 1
constexpr uint32_t kHintSharedCapable = 0x4;    // bit 2

// A new chunk of class Chunk, or null when it or its vertex block could not
// be allocated.
template <class Chunk>
GeometryChunk* NewChunk(uint32_t vertices, uint32_t faces, uint32_t indices, uint32_t faceNormals,
                        uint32_t flags) {
    auto* chunk = new (std::nothrow) Chunk(vertices, faces, indices, faceNormals, flags);
    if (chunk != nullptr && vertices > 0 && chunk->GetVertexArray() == nullptr) {
        chunk->Release();
        return nullptr;
    }
    return chunk;
}

// The shared hint handling around a chunk that make(separateNormals, flags)
// builds: a valid hint's shared flag gains option bit 2 when the display can
// share vertices (the hint is changed in place), then the chunk's dynamic
// and shared data options follow the hint.
template <class Make>
GeometryChunk* CreateHintedChunk(Display* display, Material::GeometryType type,
                                 GeometryChunkCreateHint* hint, Make&& make) {
    bool shared = false, separateNormals = false;
    if (hint != nullptr && (hint->validMask & GeometryChunkCreateHint::kOptionsValid)) {
        shared = hint->bits & kHintShared;
        separateNormals = hint->bits & kHintSeparateNormals;
        if (shared && !(hint->bits & kHintSharedCapable) && display != nullptr &&
            display->SupportsSharedVertices())
            hint->bits |= kHintSharedCapable;
    }
    const GeometryChunkCreateHint none;
    const uint32_t flags = Material::MakeGeometryChunkFlags(type, hint ? *hint : none);
    GeometryChunk* chunk = make(separateNormals, flags);
    if (chunk == nullptr)
        return nullptr;
    if (hint != nullptr && (hint->vertexUsage == 1 || (hint->vertexUsage == 2 && shared)))
        chunk->SetVertexDataDynamic(0, -2, true);
    if (shared || separateNormals)
        chunk->SetVertexDataShared(0, 0, false);
    if (hint != nullptr && hint->indexUsage == 1)
        chunk->SetIndexDataDynamic();
    return chunk;
}

// The light of that type (2 spot, 3 parallel) whose diffuse red + green +
// blue is largest; the first met wins ties; null when there is none.
const DisplayLight* StrongestLight(const LightList* lights, int type);
// The display's scene ambient plus the ambient colour of every light of type
// 0 or 3 (of every light when everyType).
Color AmbientSum(const Display* display, const LightList* lights, bool everyType);
// The viewport camera's view transform, or null.
const Matrix4* ViewTransformOf(const ViewPort* viewport);

}  // namespace Nimb
