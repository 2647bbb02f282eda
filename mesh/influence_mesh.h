// VelmarInfluenceMesh: the skeleton of an animated mesh and, per bone, the
// vertices it pulls. Each frame it either computes one matrix per bone, which
// matrix-skinned chunks read in place, or rebuilds the chunks' vertex
// positions in software from weighted offsets in each bone's space.
//
// A bone's pose comes from the scene node that drives it (found by name below
// the node the mesh is attached to), or from its rest pose when it has none.
// Row-vector matrices: a bone's world matrix is R x (its translation, then
// its parent's matrix).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/geometry_chunk.h"
#include "engine/kernel/ansi_string.h"
#include "engine/kernel/pstring.h"
#include "engine/matrix.h"
#include "engine/particle.h"

namespace Velmar {

struct VertexInfluence {
    int32_t vertex;  // in the chunk
    float weight;
    float offset[3];  // the vertex position in the bone's space
};
static_assert(sizeof(VertexInfluence) == 20);

struct ChunkInfluences {
    int32_t chunk = 0;  // index into the caller's chunk array
    std::vector<VertexInfluence> influences;
};

// One bone's influences for one set of chunks (an LOD level, or the mesh).
struct InfluenceSet {
    bool hardware = false;  // the set's chunks are skinned by matrices
    std::vector<ChunkInfluences> chunkEntries;
};

struct InfluenceBone {
    Nimb::PString name;
    Nimb::PString parentName;  // empty for the root
    Nimb::Matrix4 matrix;
    Nimb::Matrix4 inverseBind;
    Nimb::Particle* particle = nullptr;  // the node that drives the bone
    std::vector<InfluenceSet> sets;
    Nimb::Quaternion rotation;  // rest pose
    float translation[3] = {0, 0, 0};
    std::vector<InfluenceBone*> children;  // filled when the hierarchy is linked
};

// The input of SetupInfluences, one per bone.
struct InfluenceBoneSource {
    Nimb::String name;
    Nimb::String parentName;
    float translation[3] = {0, 0, 0};
    Nimb::Matrix3 rotation;
    int32_t chunkEntryCount = 0;
    const ChunkInfluences* chunkEntries = nullptr;
};

// One level's entries of an LOD bone source.
struct InfluenceLevelEntries {
    int32_t chunkEntryCount = 0;
    const ChunkInfluences* chunkEntries = nullptr;
};

// The input of SetupLODInfluences, one per bone: the entries of each level.
struct InfluenceLODBoneSource {
    Nimb::String name;
    Nimb::String parentName;
    float translation[3] = {0, 0, 0};
    Nimb::Matrix3 rotation;
    int32_t levelCount = 0;
    const InfluenceLevelEntries* const* levels = nullptr;
};

// An LOD level as SetupLODInfluences sees it: how it is skinned and its chunks.
struct InfluenceLevel {
    bool hardware = false;
    uint32_t chunkCount = 0;
    Nimb::GeometryChunk* const* chunks = nullptr;
};

class VelmarInfluenceMesh {
public:
    // Deeper bones are left out of every pass (their bind pose stays identity
    // and software skinning skips their vertices).
    static constexpr int kMaxBoneDepth = 1024;

    VelmarInfluenceMesh();
    virtual ~VelmarInfluenceMesh();
    // A deep copy with its own hierarchy and fresh frame numbers.
    VelmarInfluenceMesh(const VelmarInfluenceMesh& other);
    VelmarInfluenceMesh& operator=(const VelmarInfluenceMesh& other);

    // Finds each bone's node below particle (particle itself when it bears the
    // bone's name) and computes the bind pose.
    virtual void AttachToParticle(Nimb::Particle* particle);
    // Zeroes every vertex position of the chunks unless set is skinned by
    // matrices (the first bone's set decides).
    virtual void ClearPositions(uint32_t chunkCount, Nimb::GeometryChunk* const* chunks,
                                uint32_t set);
    // Once per frame number and set (frame 0 always): bone matrices, or the
    // positions rebuilt in software.
    virtual void UpdateInfluences(uint32_t chunkCount, Nimb::GeometryChunk* const* chunks,
                                  int32_t frame, uint32_t set);
    virtual void SetupLODInfluences(uint32_t boneCount, const InfluenceLODBoneSource* sources,
                                    uint32_t levelCount, const InfluenceLevel* levels);
    virtual void SetupInfluences(uint32_t boneCount, const InfluenceBoneSource* sources,
                                 bool hardware, uint32_t chunkCount,
                                 Nimb::GeometryChunk* const* chunks);
    virtual InfluenceBone* GetRootBone() { return root_; }

    // Every chunk's palette slot i reads bone i's matrix.
    void AssignBoneMatrices(uint32_t chunkCount, Nimb::GeometryChunk* const* chunks) const;
    // Appends a copy of entry to bone i's first set; false when there is no
    // such bone or it has no set.
    bool AddChunkEntry(uint32_t bone, const ChunkInfluences& entry);
    // Appends second's influences to first's, their vertices raised by offset.
    static void MergeChunkEntries(ChunkInfluences& first, const ChunkInfluences& second,
                                  int32_t vertexOffset);

    uint32_t GetBoneCount() const { return uint32_t(bones_.size()); }
    InfluenceBone& GetBone(uint32_t i) { return bones_[i]; }
    Nimb::Particle* GetParticle() const { return particle_; }

private:
    void Link();
    void BindPose(InfluenceBone& bone, const Nimb::Matrix4& parent, int depth);
    void HardwareMatrices(InfluenceBone& bone, const Nimb::Matrix4& parent, int depth);
    void Accumulate(InfluenceBone& bone, const Nimb::Transformation& parent, uint32_t set,
                    uint32_t chunkCount, Nimb::GeometryChunk* const* chunks, int depth);

    std::vector<InfluenceBone> bones_;
    InfluenceBone* root_ = nullptr;
    Nimb::Particle* particle_ = nullptr;
    std::vector<int32_t> lastFrame_;  // by set
};

}  // namespace Velmar
