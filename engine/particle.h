// The scene objects the mesh code builds and reads: scene nodes, bones with
// their reference frame, children and bounding box, and the influence records of a skinned mesh.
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

// A scene node: a name, a local frame (position and rotation quaternion
// x, y, z, w), a kind, an optional scale and owned children.
class Particle {
public:
    // Nodes of this kind may carry a scale, which skinning applies to the
    // bones they drive.
    static constexpr int kKindScalable = 23;

    explicit Particle(const PString& name, int kind = 0) : name_(name), kind_(kind) {}
    virtual ~Particle();
    Particle(const Particle&) = delete;
    Particle& operator=(const Particle&) = delete;

    const PString& GetName() const { return name_; }
    int GetKind() const { return kind_; }
    const float* GetPosition() const { return position_; }
    const float* GetOrientation() const { return orientation_; }
    void SetPosition(const float position[3]);
    void SetOrientation(const float orientation[4]);
    // Setting a scale clears the no-scale flag.
    void SetScale(const float scale[3]);
    bool HasNoScale() const { return noScale_; }
    // Scene flags of the node (bit 0x02: switched off by its owner, bit
    // kFlagVisible: shown in its scene).
    static constexpr uint32_t kFlagVisible = 0x04;
    uint32_t GetFlags() const { return flags_; }
    void SetFlags(uint32_t flags) { flags_ = flags; }
    const float* GetScale() const { return scale_; }

    // Takes ownership; children keep the order in which they were added.
    Particle* Add(std::unique_ptr<Particle> child);
    // Hands a child back to the caller (null when it is not a child).
    std::unique_ptr<Particle> Detach(Particle* child);
    Particle* GetParentParticle() const { return parent_; }
    std::size_t GetNumChildren() const { return children_.size(); }
    Particle* GetChildParticle(std::size_t i) const { return children_[i].get(); }
    // This node or the first below it, depth first, of that name; or null.
    Particle* FindByName(const PString& name);

private:
    PString name_;
    int kind_;
    float position_[3] = {0, 0, 0};
    float orientation_[4] = {0, 0, 0, 1};
    float scale_[3] = {1, 1, 1};
    bool noScale_ = true;
    uint32_t flags_ = 0;
    Particle* parent_ = nullptr;
    std::vector<std::unique_ptr<Particle>> children_;
};

// A bone of a mesh's skeleton: its reference frame is its local frame.
class ParticleBone : public Particle {
public:
    explicit ParticleBone(const PString& name) : Particle(name) {}

    void SetReferenceFrame(const float position[3], const float orientation[4]);
    void SetBoundingBox(const ParticleVisibleBoundingBox& box) { bounds_ = box; }
    const ParticleVisibleBoundingBox& GetBoundingBox() const { return bounds_; }

    ParticleBone* AddChild(std::unique_ptr<ParticleBone> child);
    // Null when the parent or child is not a bone.
    ParticleBone* GetParent() const { return dynamic_cast<ParticleBone*>(GetParentParticle()); }
    ParticleBone* GetChild(std::size_t i) const {
        return dynamic_cast<ParticleBone*>(GetChildParticle(i));
    }
    // The first bone of that name, depth first, this one included; or null.
    ParticleBone* FindByName(const PString& name) {
        return dynamic_cast<ParticleBone*>(Particle::FindByName(name));
    }

private:
    ParticleVisibleBoundingBox bounds_;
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
