// Nimb::ObjectLOD: the LOD selector of an object with levels of detail. It
// turns an object's bounding sphere and the camera position into an LOD
// value, and an LOD value into a level:
//
//   d     = distance from the camera to the reference point: the sphere's
//           centre, its near side (d - radius) or its far side (d + radius)
//   value = d * multiplier + offset
//   level = the number of switching distances not above value, at most the
//           last level (LOD count - 1)
//
// The selector keeps the value and the level it computed last.
#pragma once

#include <cstdint>
#include <vector>

namespace Nimb {

struct BoundingSphere {
    float centre[3] = {0, 0, 0};
    float radius = 0;
};

class ObjectLOD {
public:
    enum ReferencePoint : int32_t { kCentre = 0, kNear = 1, kFar = 2 };

    // Takes count switching distances (increasing) and the reference point;
    // the LOD count becomes count, multiplier 1, offset 0.
    void Init(const float* distances, uint32_t count, int32_t referencePoint);
    // Copies another selector's distances, settings and last results.
    void InitInstance(const ObjectLOD& from) { *this = from; }

    // The LOD value for a sphere seen from camera; stored as the last value.
    float FindLOD(const BoundingSphere& sphere, const float camera[3]);
    // The level for an LOD value; stored as the last chosen level. 0 without
    // distances.
    uint32_t FindLODIndex(float value);

    uint32_t GetLODCount() const { return uint32_t(distances_.size()); }
    float GetMultiplier() const { return multiplier_; }
    void SetMultiplier(float multiplier) { multiplier_ = multiplier; }
    float GetOffset() const { return offset_; }
    void SetOffset(float offset) { offset_ = offset; }
    int32_t GetReferencePoint() const { return referencePoint_; }
    float GetLODValue() const { return lodValue_; }
    // Sets the stored value as FindLOD would.
    void SetLODValue(float value) { lodValue_ = value; }
    uint32_t GetLastLevel() const { return lastLevel_; }

private:
    std::vector<float> distances_;
    int32_t referencePoint_ = kCentre;
    float multiplier_ = 1.0f;
    float offset_ = 0.0f;
    float lodValue_ = 0.0f;
    uint32_t lastLevel_ = 0;
};

}  // namespace Nimb
