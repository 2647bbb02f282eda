// The scene objects the mesh readers build: bones with their reference frame,
// children and bounding box, and the influence records of a skinned mesh.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/pstring.h"

namespace Nimb {

struct AxisAlignedBox {
    float min[3] = {0, 0, 0};
    float max[3] = {0, 0, 0};
};

// A bone's visible bounding volume.
struct ParticleVisibleBoundingBox {
    AxisAlignedBox box;
};

class ParticleBone {
public:
    explicit ParticleBone(const PString& name) : name_(name) {}

    const PString& GetName() const { return name_; }
    void SetReferenceFrame(const float position[3], const float orientation[4]);
    const float* GetPosition() const { return position_; }
    const float* GetOrientation() const { return orientation_; }
    void SetBoundingBox(const ParticleVisibleBoundingBox& box) { bounds_ = box; }
    const ParticleVisibleBoundingBox& GetBoundingBox() const { return bounds_; }

    // Takes ownership; children keep the order in which they were added.
    ParticleBone* AddChild(std::unique_ptr<ParticleBone> child);
    ParticleBone* GetParent() const { return parent_; }
    std::size_t GetNumChildren() const { return children_.size(); }
    ParticleBone* GetChild(std::size_t i) const { return children_[i].get(); }
    // This bone or the first below it, depth first, of that name; or null.
    ParticleBone* FindByName(const PString& name);

private:
    PString name_;
    float position_[3] = {0, 0, 0};
    float orientation_[4] = {0, 0, 0, 1};
    ParticleVisibleBoundingBox bounds_;
    ParticleBone* parent_ = nullptr;
    std::vector<std::unique_ptr<ParticleBone>> children_;
};

// One bone's pull on the vertices of a skinned mesh.
struct InfluenceDefinition {
    struct Record {
        uint32_t vertex;
        float weight;
        float position[3];  // in the bone's frame
    };
    struct Group {
        uint32_t chunkIndex = 0;
        std::vector<Record> records;  // the group's vertex count is their number
    };

    std::string boneName;
    std::string secondName;  // the parent bone's name
    float position[3] = {0, 0, 0};
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<Group> groups;
};
static_assert(sizeof(InfluenceDefinition::Record) == 20);

}  // namespace Nimb
