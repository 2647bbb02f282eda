// Nimb::ObjectLOD: LOD values and levels.
#include "engine/object_lod.h"

#include <cmath>

namespace Nimb {

// distances must point to count floats. With count 0 there are no distances and FindLODIndex
// answers 0. The multiplier and offset go back to 1 and 0.
void ObjectLOD::Init(const float* distances, uint32_t count, int32_t referencePoint) {
    distances_.assign(distances, distances + count);
    referencePoint_ = referencePoint;
    multiplier_ = 1.0f;
    offset_ = 0.0f;
    lodValue_ = 0.0f;
    lastLevel_ = 0;
}

float ObjectLOD::FindLOD(const BoundingSphere& sphere, const float camera[3]) {
    const float dx = sphere.centre[0] - camera[0], dy = sphere.centre[1] - camera[1],
                dz = sphere.centre[2] - camera[2];
    float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // With kNear, d drops below zero when the camera is inside the sphere. Distance 10 and radius
    // 2 give 8.
    if (referencePoint_ == kNear)
        d -= sphere.radius;
    else if (referencePoint_ == kFar)
        d += sphere.radius;
    lodValue_ = d * multiplier_ + offset_;
    return lodValue_;
}

uint32_t ObjectLOD::FindLODIndex(float value) {
    // Counts the distances not above value: with {10, 20, 40}, value 25 gives 2, and value 50
    // gives 3, which is clamped to 2.
    uint32_t level = 0;
    for (float distance : distances_)
        if (distance <= value)
            ++level;
    // Past the last switching distance the last level stays.
    if (level > 0 && level >= distances_.size())
        level = uint32_t(distances_.size()) - 1;
    lastLevel_ = level;
    return level;
}

}  // namespace Nimb
