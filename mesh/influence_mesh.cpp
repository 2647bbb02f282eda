// VelmarInfluenceMesh: set-up, the bind pose, bone matrices and software
// skinning.
#include "mesh/influence_mesh.h"

#include <cstring>

#include "engine/vector_math.h"

namespace Velmar {

namespace {

// The bone's local frame: its node's when it has one, else its rest pose.
void LocalPose(const InfluenceBone& bone, Nimb::Quaternion& rotation, float position[3]) {
    // A bone bound to a scene node follows that node's current orientation and position each time
    // it is evaluated; an unbound bone keeps the rest pose read during setup.
    if (bone.particle != nullptr) {
        const float* q = bone.particle->GetOrientation();
        rotation = {q[0], q[1], q[2], q[3]};
        std::memcpy(position, bone.particle->GetPosition(), 3 * sizeof(float));
    } else {
        rotation = bone.rotation;
        std::memcpy(position, bone.translation, 3 * sizeof(float));
    }
}

// R x (parent translated by t in its own frame).
Nimb::Matrix4 LocalMatrix(const InfluenceBone& bone, const Nimb::Matrix4& parent) {
    Nimb::Quaternion rotation;
    float t[3];
    LocalPose(bone, rotation, t);
    Nimb::Matrix4 m = parent;
    // Elements 12 to 15 gain t0 times elements 0 to 3, t1 times 4 to 7 and t2 times 8 to 11; with
    // an identity parent and t = (1, 2, 3) they become (1, 2, 3, 1).
    for (int j = 0; j < 4; ++j)
        m.m[12 + j] += t[0] * m.m[j] + t[1] * m.m[4 + j] + t[2] * m.m[8 + j];
    const Nimb::Matrix3 r3 = rotation.ToMatrix3();
    Nimb::Matrix4 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i * 4 + j] = r3.m[i * 3 + j];
    return r * m;
}

// Null gives false, so callers may pass an unbound bone's particle; otherwise only a scalable node
// not marked as having no scale counts.
bool HasScale(const Nimb::Particle* node) {
    return node != nullptr && node->GetKind() == Nimb::Particle::kKindScalable &&
           !node->HasNoScale();
}

std::vector<ChunkInfluences> CopyEntries(int32_t count, const ChunkInfluences* entries) {
    // A zero or negative count, or a null array, yields no entries instead of failing.
    if (count <= 0 || entries == nullptr)
        return {};
    return std::vector<ChunkInfluences>(entries, entries + count);
}

}  // namespace

VelmarInfluenceMesh::VelmarInfluenceMesh() = default;
VelmarInfluenceMesh::~VelmarInfluenceMesh() = default;

// Members start default-built and then take the other mesh's state through the assignment below.
VelmarInfluenceMesh::VelmarInfluenceMesh(const VelmarInfluenceMesh& other) { *this = other; }

VelmarInfluenceMesh& VelmarInfluenceMesh::operator=(const VelmarInfluenceMesh& other) {
    if (this == &other)
        return *this;
    bones_ = other.bones_;
    particle_ = other.particle_;
    // Frame stamps are reset to zero rather than copied, so the copy's first UpdateInfluences call
    // for any set recomputes instead of treating the source's frame as done.
    lastFrame_.assign(other.lastFrame_.size(), 0);
    // The copied children lists point into the other mesh's bones.
    Link();
    return *this;
}

void VelmarInfluenceMesh::SetupInfluences(uint32_t boneCount, const InfluenceBoneSource* sources,
                                          bool hardware, uint32_t chunkCount,
                                          Nimb::GeometryChunk* const* chunks) {
    // Previous bones, sets and children are discarded; here each bone gets exactly one influence
    // set, index 0.
    bones_.assign(boneCount, {});
    lastFrame_.clear();
    for (uint32_t i = 0; i < boneCount; ++i) {
        const InfluenceBoneSource& source = sources[i];
        InfluenceBone& bone = bones_[i];
        bone.name = Nimb::PString(source.name);
        bone.parentName = Nimb::PString(source.parentName);
        std::memcpy(bone.translation, source.translation, sizeof bone.translation);
        bone.rotation.Set(source.rotation);
        InfluenceSet set;
        set.hardware = hardware;
        // Hardware sets keep no per-vertex entries, because the chunks read the bone matrices
        // through the addresses handed to them below.
        if (!hardware)
            set.chunkEntries = CopyEntries(source.chunkEntryCount, source.chunkEntries);
        bone.sets.push_back(std::move(set));
        lastFrame_.push_back(0);
    }
    if (hardware)
        AssignBoneMatrices(chunkCount, chunks);
    Link();
}

void VelmarInfluenceMesh::SetupLODInfluences(uint32_t boneCount,
                                             const InfluenceLODBoneSource* sources,
                                             uint32_t levelCount, const InfluenceLevel* levels) {
    bones_.assign(boneCount, {});
    lastFrame_.clear();
    for (uint32_t i = 0; i < boneCount; ++i) {
        const InfluenceLODBoneSource& source = sources[i];
        InfluenceBone& bone = bones_[i];
        bone.name = Nimb::PString(source.name);
        bone.parentName = Nimb::PString(source.parentName);
        std::memcpy(bone.translation, source.translation, sizeof bone.translation);
        bone.rotation.Set(source.rotation);
        // Each bone gets one set per level it lists, in level order, so set l of every bone
        // belongs to level l, and one frame stamp is pushed per set.
        for (int32_t l = 0; l < source.levelCount; ++l) {
            InfluenceSet set;
            // A level past levelCount counts as software: with levelCount 2 and a bone listing 3
            // levels, set 2 is software and copies its entries if present.
            set.hardware = uint32_t(l) < levelCount && levels[l].hardware;
            if (!set.hardware && source.levels != nullptr && source.levels[l] != nullptr)
                set.chunkEntries =
                    CopyEntries(source.levels[l]->chunkEntryCount, source.levels[l]->chunkEntries);
            bone.sets.push_back(std::move(set));
            lastFrame_.push_back(0);
        }
    }
    for (uint32_t l = 0; l < levelCount; ++l)
        if (levels[l].hardware)
            AssignBoneMatrices(levels[l].chunkCount, levels[l].chunks);
    Link();
}

void VelmarInfluenceMesh::Link() {
    // Children lists are rebuilt from names each time, which keeps them pointing into this
    // object's own bones_ after a copy.
    root_ = nullptr;
    for (InfluenceBone& bone : bones_)
        bone.children.clear();
    for (std::size_t i = 0; i < bones_.size(); ++i) {
        InfluenceBone& bone = bones_[i];
        // A bone without a parent name becomes the root; if several have none, the last one wins
        // and the others are never reached by the pose passes.
        if (bone.parentName.IsEmpty()) {
            root_ = &bone;
            continue;
        }
        for (std::size_t j = 0; j < bones_.size(); ++j)
            if (j != i && bones_[j].name == bone.parentName) {
                bones_[j].children.push_back(&bone);
                break;
            }
    }
}

void VelmarInfluenceMesh::AssignBoneMatrices(uint32_t chunkCount,
                                             Nimb::GeometryChunk* const* chunks) const {
    for (uint32_t c = 0; c < chunkCount; ++c) {
        if (chunks[c] == nullptr)
            continue;
        // Influence matrix slot i of each chunk is bone i, so chunk bone indices must follow the
        // order of bones_.
        for (std::size_t i = 0; i < bones_.size(); ++i)
            chunks[c]->AssignInfluenceMatrix(int(i), &bones_[i].matrix);
    }
}

bool VelmarInfluenceMesh::AddChunkEntry(uint32_t bone, const ChunkInfluences& entry) {
    // Entries always go to set 0; false for an out-of-range bone or one without sets.
    if (bone >= bones_.size() || bones_[bone].sets.empty())
        return false;
    bones_[bone].sets[0].chunkEntries.push_back(entry);
    return true;
}

void VelmarInfluenceMesh::MergeChunkEntries(ChunkInfluences& first, const ChunkInfluences& second,
                                            int32_t vertexOffset) {
    first.influences.reserve(first.influences.size() + second.influences.size());
    for (VertexInfluence influence : second.influences) {
        // Shifts indices into the merged chunk's numbering: with vertexOffset 100, vertex 5 of the
        // second entry becomes vertex 105.
        influence.vertex += vertexOffset;
        first.influences.push_back(influence);
    }
}

void VelmarInfluenceMesh::AttachToParticle(Nimb::Particle* particle) {
    particle_ = particle;
    for (InfluenceBone& bone : bones_) {
        // A null particle detaches every bone, so all fall back to their rest poses.
        if (particle == nullptr)
            bone.particle = nullptr;
        else if (particle->GetName() == bone.name)
            bone.particle = particle;
        else
            bone.particle = particle->FindByName(bone.name);
    }
    if (root_ != nullptr)
        BindPose(*root_, Nimb::Matrix4(), 0);
}

void VelmarInfluenceMesh::BindPose(InfluenceBone& bone, const Nimb::Matrix4& parent, int depth) {
    // Stops recursion at kMaxBoneDepth; bones deeper than that keep their previous matrices.
    if (depth >= kMaxBoneDepth)
        return;
    const Nimb::Matrix4 m = LocalMatrix(bone, parent);
    // Only bound bones get an inverse bind; a matrix that cannot be inverted falls back to a
    // default Matrix4, and unbound bones keep their earlier inverse bind.
    if (bone.particle != nullptr && !m.Invert(bone.inverseBind))
        bone.inverseBind = Nimb::Matrix4();
    bone.matrix = m;
    for (InfluenceBone* child : bone.children)
        BindPose(*child, m, depth + 1);
}

void VelmarInfluenceMesh::HardwareMatrices(InfluenceBone& bone, const Nimb::Matrix4& parent,
                                           int depth) {
    if (depth >= kMaxBoneDepth)
        return;
    Nimb::Matrix4 m = LocalMatrix(bone, parent);
    bone.matrix = m;
    // Children inherit the matrix without this bone's scale and inverse bind.
    for (InfluenceBone* child : bone.children)
        HardwareMatrices(*child, m, depth + 1);
    // An unbound bone's matrix stays its plain world matrix, with no scale or inverse bind.
    if (bone.particle == nullptr)
        return;
    if (HasScale(bone.particle))
        Nimb::ScaleMatrixRows(m.data(), bone.particle->GetScale());
    // A bone still at its bind pose with no scale gets its inverse bind times its bind matrix, so
    // its vertices are not moved.
    bone.matrix = bone.inverseBind * m;
}

void VelmarInfluenceMesh::Accumulate(InfluenceBone& bone, const Nimb::Transformation& parent,
                                     uint32_t set, uint32_t chunkCount,
                                     Nimb::GeometryChunk* const* chunks, int depth) {
    if (depth >= kMaxBoneDepth)
        return;
    Nimb::Transformation local;
    Nimb::Quaternion rotation;
    LocalPose(bone, rotation, local.translation);
    local.rotation = rotation.ToMatrix3();
    Nimb::Transformation t = Nimb::Transformation::MultiplyTransform(local, parent);
    // Children are visited before the scale below is applied, so a node's scale reaches only its
    // own vertices and not its children's.
    for (InfluenceBone* child : bone.children)
        Accumulate(*child, t, set, chunkCount, chunks, depth + 1);
    if (HasScale(bone.particle)) {
        const float* scale = bone.particle->GetScale();
        // Row r of the rotation is multiplied by scale[r]; with identity rotation and scale (2, 1,
        // 1), offset (1, 0, 0) lands 2 units along the first axis.
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                t.rotation.m[row * 3 + col] *= scale[row];
    }
    // A set the bone lacks skips only this bone's vertices; its children were already done.
    if (set >= bone.sets.size())
        return;
    for (const ChunkInfluences& entry : bone.sets[set].chunkEntries) {
        // Entries come from mesh files: a chunk index outside the caller's
        // array is skipped like a vertex index outside the chunk.
        if (entry.chunk < 0 || uint32_t(entry.chunk) >= chunkCount ||
            chunks[entry.chunk] == nullptr)
            continue;
        Nimb::GeometryChunk* chunk = chunks[entry.chunk];
        const Nimb::VertexItemPtr positions = chunk->GetVector3Array(Nimb::kItemPosition);
        if (positions.pointer == nullptr)
            continue;
        const uint32_t vertices = chunk->GetNumVertices();
        auto* base = static_cast<uint8_t*>(positions.pointer);
        const std::size_t stride = positions.stride;
        // T'.Transform (offset) x weight written out: the hot loop of
        // software skinning, kept free of calls.
        // Locals, so that the stores to the positions cannot be taken for
        // changes of the transformation.
        const float* m = t.rotation.m;
        const float r0 = m[0], r1 = m[1], r2 = m[2], r3 = m[3], r4 = m[4], r5 = m[5], r6 = m[6],
                    r7 = m[7], r8 = m[8];
        const float t0 = t.translation[0], t1 = t.translation[1], t2 = t.translation[2];
        for (const VertexInfluence& influence : entry.influences) {
            // A negative index turns into a large one and is skipped too.
            if (uint32_t(influence.vertex) >= vertices)
                continue;
            const float x = influence.offset[0], y = influence.offset[1], z = influence.offset[2];
            const float w = influence.weight;
            auto* position =
                reinterpret_cast<float*>(base + std::size_t(uint32_t(influence.vertex)) * stride);
            // Each influence adds its weighted share to the zeroed positions: identity rotation,
            // translation (0, 2, 0), offset (1, 0, 0) and weight 0.5 add (0.5, 1, 0).
            position[0] += (x * r0 + y * r3 + z * r6 + t0) * w;
            position[1] += (x * r1 + y * r4 + z * r7 + t1) * w;
            position[2] += (x * r2 + y * r5 + z * r8 + t2) * w;
        }
    }
}

void VelmarInfluenceMesh::ClearPositions(uint32_t chunkCount, Nimb::GeometryChunk* const* chunks,
                                         uint32_t set) {
    // Bone 0's set decides whether a set is hardware; hardware sets leave vertex positions
    // untouched.
    if (bones_.empty() || set >= bones_[0].sets.size() || bones_[0].sets[set].hardware)
        return;
    for (uint32_t c = 0; c < chunkCount; ++c) {
        if (chunks[c] == nullptr)
            continue;
        const Nimb::VertexItemPtr positions = chunks[c]->GetVector3Array(Nimb::kItemPosition);
        if (positions.pointer == nullptr)
            continue;
        auto* base = static_cast<uint8_t*>(positions.pointer);
        const uint32_t vertices = chunks[c]->GetNumVertices();
        for (uint32_t v = 0; v < vertices; ++v) {
            auto* position = reinterpret_cast<float*>(base + std::size_t(v) * positions.stride);
            // Zeroing lets Accumulate sum weighted contributions; a vertex that no influence
            // reaches ends at the origin.
            position[0] = position[1] = position[2] = 0;
        }
    }
}

void VelmarInfluenceMesh::UpdateInfluences(uint32_t chunkCount, Nimb::GeometryChunk* const* chunks,
                                           int32_t frame, uint32_t set) {
    if (set >= lastFrame_.size())
        return;
    // Frame 0 always forces a recompute; any other frame number recomputes only when it differs
    // from the last one seen for this set.
    if (frame != 0 && frame == lastFrame_[set])
        return;
    lastFrame_[set] = frame;
    // Clearing comes before the root check, so with no root a software set leaves all positions at
    // zero.
    ClearPositions(chunkCount, chunks, set);
    if (root_ == nullptr)
        return;
    // bones_ cannot be empty here, because root_ points into it.
    const bool hardware = set < bones_[0].sets.size() && bones_[0].sets[set].hardware;
    // Hardware sets refresh only the bone matrices the chunks read; software sets write skinned
    // positions into the chunks.
    if (hardware)
        HardwareMatrices(*root_, Nimb::Matrix4(), 0);
    else
        Accumulate(*root_, Nimb::Transformation(), set, chunkCount, chunks, 0);
}

}  // namespace Velmar
