// The engine's alpha-blend cache: no sorting, the chunk is drawn at once.
#include "engine/rendering_cache.h"

#include "engine/material.h"

namespace Nimb {

void AlphaBlendCache::Add(Display* display, ViewPort* viewport, const Material* material,
                          GeometryChunk* chunk, const LightList* lights, const Matrix4* matrix) {
    if (material != nullptr)
        material->RenderChunk(display, viewport, chunk, lights, matrix, -1);
}

}  // namespace Nimb
