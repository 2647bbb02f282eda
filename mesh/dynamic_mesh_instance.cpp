// VelmarDynamicIndexedMeshInstance and VelmarDynamicProgressiveMeshInstance.
#include "mesh/dynamic_mesh_instance.h"

#include <cstring>
#include <string>
#include <vector>

#include "mesh/mesh_routines.h"

namespace Velmar {

namespace {

using Nimb::GeometryChunk;

// A chunk flagged with no skin data is the software kind; Admits requires such a chunk to have no
// palette matrices and any other chunk to have some.
bool IsSoftware(const GeometryChunk& chunk) { return chunk.GetFlags() & kChunkFlagNoSkinData; }

// The first bone of mesh named name, or -1.
int FindBone(VelmarInfluenceMesh& mesh, const Nimb::PString& name) {
    // Bones are matched by name only; the first match wins when names repeat.
    for (uint32_t i = 0; i < mesh.GetBoneCount(); ++i)
        if (mesh.GetBone(i).name == name)
            return int(i);
    return -1;
}

// Gives each palette slot of from a slot of to for the bone of the same
// name in mine; false when a bone has no counterpart.
bool RemapPalette(const GeometryChunk& from, VelmarInfluenceMesh& source, GeometryChunk& to,
                  VelmarInfluenceMesh& mine, std::vector<int>& slots) {
    // On return slots[p] holds the slot in to for palette entry p of from; a failure part-way
    // leaves to with the matrices already added, and callers then release it.
    slots.clear();
    for (std::size_t p = 0; p < from.GetNumInfluenceMatrices(); ++p) {
        const int bone = from.GetInfluenceBone(p);
        // A palette entry pointing outside the source's bones fails the whole remap.
        if (bone < 0 || uint32_t(bone) >= source.GetBoneCount())
            return false;
        const int own = FindBone(mine, source.GetBone(uint32_t(bone)).name);
        if (own < 0)
            return false;
        slots.push_back(to.AddInfluenceMatrix(own));
    }
    return true;
}

// Rewrites the blend-index bytes of vertices first.. by the slot map; a
// vertex's bytes are taken in order up to the first out of the map's range.
bool RewriteBlendIndices(GeometryChunk& chunk, uint32_t first, const std::vector<int>& slots) {
    // Fails when there are no blend indices or when first is not below the vertex count, so an
    // empty range is a failure rather than a no-op.
    const Nimb::VertexItemPtr item = chunk.GetUDwordArray(Nimb::kItemBlendIndices);
    if (item.pointer == nullptr || first >= chunk.GetNumVertices())
        return false;
    for (uint32_t v = first; v < chunk.GetNumVertices(); ++v) {
        uint8_t* bytes = static_cast<uint8_t*>(item.pointer) + std::size_t(v) * item.stride;
        for (int k = 0; k < 4; ++k) {
            // Each byte is three times a slot: byte 6 is slot 2, and with slots[2] = 5 it becomes
            // 15. The first byte beyond the map stops that vertex's remaining bytes.
            const std::size_t slot = bytes[k] / 3;
            if (slot >= slots.size())
                break;
            bytes[k] = uint8_t(3 * slots[slot]);
        }
    }
    return true;
}

// The first entry of bone's first set for chunk c, or null.
ChunkInfluences* EntryFor(InfluenceBone& bone, uint32_t c) {
    // Only the bone's first set is searched; bones with no sets yield null.
    if (bone.sets.empty())
        return nullptr;
    for (ChunkInfluences& entry : bone.sets[0].chunkEntries)
        if (entry.chunk == int32_t(c))
            return &entry;
    return nullptr;
}

}  // namespace

// Chunks are made unique and their vertex arrays duplicated before the influences are set up.
void SkinnedInstanceState::InitSkin(VelmarIndexedMeshInstance& instance,
                                    VelmarIndexedMeshDefinition* definition) {
    // Skinning writes into the chunks' vertices, which the definition and
    // other instances must not see.
    instance.MakeChunkArrayUnique();
    for (uint32_t i = 0; i < instance.GetChunkCount(); ++i) {
        instance.MakeChunkUnique(i);
        if (GeometryChunk* chunk = instance.GetChunks().Get(i))
            chunk->DuplicateVertexArray(
                instance.GetKernel() ? instance.GetKernel()->GetDisplay() : nullptr, 0, 0);
    }

    const uint32_t bones = uint32_t(definition->GetInfluences().size());
    // sources[b].chunkEntries points into entries[b], so both vectors must outlive SetupInfluences
    // and entries[b] must not grow after data() is taken.
    std::vector<std::vector<ChunkInfluences>> entries(bones);
    std::vector<InfluenceBoneSource> sources(bones);
    for (uint32_t b = 0; b < bones; ++b) {
        const Nimb::InfluenceDefinition& influence = definition->InfluenceForBone(b);
        for (const auto& group : influence.groups) {
            ChunkInfluences entry;
            entry.chunk = int32_t(group.chunkIndex);
            for (const auto& r : group.records)
                entry.influences.push_back(
                    {int32_t(r.vertex), r.weight, {r.position[0], r.position[1], r.position[2]}});
            entries[b].push_back(std::move(entry));
        }
        InfluenceBoneSource& s = sources[b];
        s.name = influence.boneName.c_str();
        s.parentName = influence.secondName.c_str();
        // The copy lengths come from the destination arrays, so the definition's position and
        // rotation must be at least that large.
        std::memcpy(s.translation, influence.position, sizeof s.translation);
        std::memcpy(s.rotation.m, influence.rotation, sizeof s.rotation.m);
        s.chunkEntryCount = int32_t(entries[b].size());
        s.chunkEntries = entries[b].data();
    }
    const auto chunks = instance.ChunkList();
    SetupInfluences(bones, sources.data(), definition->GetHardwareSkinning(),
                    uint32_t(chunks.size()), chunks.data());
    // Without a root bone no skeleton is cloned or attached.
    if (const Nimb::ParticleBone* root = definition->GetRootBone())
        AttachToParticle(instance.Add(CloneBoneTree(*root)));
    definition->AddAttachmentPoints(instance.AttachmentPoints());
}

void SkinnedInstanceState::CopySkin(VelmarIndexedMeshInstance& copy,
                                    const SkinnedInstanceState& other) {
    // Only the VelmarInfluenceMesh part of this object is assigned from other.
    static_cast<VelmarInfluenceMesh&>(*this) = other;
    const auto* skeleton = dynamic_cast<const Nimb::ParticleBone*>(other.GetParticle());
    // The copy gets its own bone tree, and the bone to attach to is found again in it by the
    // original root's name.
    if (skeleton != nullptr) {
        // The copy's own skeleton, found again by the root's name.
        Nimb::Particle* added = copy.Add(CloneBoneTree(*skeleton));
        AttachToParticle(added->FindByName(skeleton->GetName()));
    }
    copy.MakeChunkArrayUnique();
    Nimb::Display* display = copy.GetKernel() ? copy.GetKernel()->GetDisplay() : nullptr;
    for (uint32_t i = 0; i < copy.GetChunkCount(); ++i) {
        copy.MakeChunkUnique(i);
        GeometryChunk* chunk = copy.GetChunks().Get(i);
        if (chunk == nullptr)
            continue;
        chunk->DuplicateVertexArray(display, 0, 0);
        // Bone matrices are assigned only to chunks that are not the software kind.
        if (!IsSoftware(*chunk))
            AssignBoneMatrices(1, &chunk);
    }
}

void SkinnedInstanceState::UpdateSkin(VelmarIndexedMeshInstance& instance, Nimb::Display* display) {
    const auto chunks = instance.ChunkList();
    // The frame number is 0 when there is no display.
    UpdateInfluences(uint32_t(chunks.size()), chunks.data(),
                     int32_t(display ? display->GetFrameNumber() : 0), 0);
}

// InitSkin works on the instance's chunks, so it runs after SetResource and SetMesh.
void VelmarDynamicIndexedMeshInstance::InitFromResource(Nimb::Resource* resource,
                                                        VelmarIndexedMeshDefinition* definition) {
    SetResource(resource);
    SetMesh(definition);
    InitSkin(*this, definition);
}

// Skinning is updated before every draw, so the vertices follow the bones of the current frame.
void VelmarDynamicIndexedMeshInstance::Render(Nimb::Display* display, Nimb::ViewPort* viewport,
                                              const Nimb::Matrix4& matrix) {
    UpdateSkin(*this, display);
    VelmarIndexedMeshInstance::Render(display, viewport, matrix);
}

void VelmarDynamicIndexedMeshInstance::RenderGeometry(Nimb::Display* display,
                                                      Nimb::ViewPort* viewport,
                                                      const Nimb::Matrix4& matrix, bool lit) {
    UpdateSkin(*this, display);
    VelmarIndexedMeshInstance::RenderGeometry(display, viewport, matrix, lit);
}

// CopyFrom runs before CopySkin, since CopySkin works on the copy's chunks.
std::unique_ptr<VelmarIndexedMeshInstance> VelmarDynamicIndexedMeshInstance::CreateInstance()
    const {
    auto copy = std::make_unique<VelmarDynamicIndexedMeshInstance>(GetKernel());
    copy->CopyFrom(*this);
    copy->CopySkin(*copy, *this);
    return copy;
}

// Besides its own kind agreeing with its palette, the chunk must be of the same kind as the
// instance's first chunk; a chunk without the no-skin-data flag and with no palette matrices is
// refused.
bool VelmarDynamicIndexedMeshInstance::Admits(const GeometryChunk* chunk,
                                              const VelmarInfluenceMesh* source) const {
    if (chunk == nullptr || source == nullptr || GetChunkCount() == 0)
        return false;
    const bool software = IsSoftware(*chunk);
    if (software != (chunk->GetNumInfluenceMatrices() == 0))
        return false;
    const GeometryChunk* first = GetChunks().Get(0);
    return first != nullptr && IsSoftware(*first) == software;
}

bool VelmarDynamicIndexedMeshInstance::AddSkinnedChunk(GeometryChunk* chunk,
                                                       Nimb::Material* material,
                                                       VelmarInfluenceMesh* source,
                                                       uint32_t sourceIndex) {
    if (!Admits(chunk, source))
        return false;
    const uint32_t n = GetChunkCount();
    const bool software = IsSoftware(*chunk);
    GeometryChunk* clone = chunk->CreateInstance();
    if (clone == nullptr)
        return false;
    // Vertex data is duplicated before the blend indices are rewritten in place.
    clone->DuplicateVertexArray(GetDisplay(), 0, 0);

    if (!software) {
        std::vector<int> slots;
        // The clone's palette is emptied, so its slots are rebuilt against this instance's bones
        // from scratch and every vertex from 0 is rewritten.
        clone->ResetMatrixArray();
        if (!RemapPalette(*chunk, *source, *clone, *this, slots) ||
            !RewriteBlendIndices(*clone, 0, slots)) {
            clone->Release();
            return false;
        }
    } else {
        // Software chunks carry no palette; each source bone's entry for sourceIndex is copied to
        // this instance's bone of the same name.
        for (uint32_t b = 0; b < source->GetBoneCount(); ++b) {
            const ChunkInfluences* entry = EntryFor(source->GetBone(b), sourceIndex);
            if (entry == nullptr)
                continue;
            const int own = FindBone(*this, source->GetBone(b).name);
            if (own < 0 || GetBone(uint32_t(own)).sets.empty())
                break;  // later bones are not moved either
            ChunkInfluences moved = *entry;
            // n is the chunk count taken before the clone is appended.
            moved.chunk = int32_t(n);
            GetBone(uint32_t(own)).sets[0].chunkEntries.push_back(std::move(moved));
        }
    }
    AppendChunkAndMaterial(clone, material);
    if (!software)
        AssignBoneMatrices(1, &clone);
    return true;
}

// Both chunks must be triangle lists with the same vertex type, and the target's material, if any,
// must have exactly one pass.
bool VelmarDynamicIndexedMeshInstance::MergeSkinnedChunk(GeometryChunk* chunk, uint32_t target,
                                                         VelmarInfluenceMesh* source,
                                                         uint32_t sourceIndex) {
    if (!Admits(chunk, source) || target >= GetChunkCount())
        return false;
    GeometryChunk* into = GetChunks().Get(target);
    const Nimb::Material* material = GetMaterials().Get(target);
    if (into == nullptr || ChunkLayout(*into) != kLayoutTriangleList ||
        ChunkLayout(*chunk) != kLayoutTriangleList ||
        (material != nullptr && material->GetNumPasses() != 1) ||
        into->GetVertexTypeID() != chunk->GetVertexTypeID())
        return false;
    const bool software = IsSoftware(*chunk);
    // former is the target's vertex count before the merge, which is where the appended vertices
    // begin.
    const uint32_t former = into->GetNumVertices();
    GeometryChunk* clone = into->CreateInstance();
    if (clone == nullptr)
        return false;
    clone->AppendChunk(GetDisplay(), *chunk);

    if (!software) {
        const Nimb::VertexProgram* program = clone->GetVertexProgram(0);
        const int first = program ? program->GetFirstMatrixRegister() : -1;
        const int last = program ? program->GetLastMatrixRegister() : -1;
        // Three registers per matrix, as in the blend-index bytes: first 10 and last 70 give room
        // for 20 matrices; without a program the capacity is 0 and the merge fails.
        const int capacity = first >= 0 && last >= 0 ? (last - first) / 3 : 0;
        std::vector<int> slots;
        if (capacity < 1 || !RemapPalette(*chunk, *source, *clone, *this, slots) ||
            clone->GetNumInfluenceMatrices() > std::size_t(capacity) ||
            !RewriteBlendIndices(*clone, former, slots)) {
            clone->Release();
            return false;
        }
    } else {
        for (uint32_t b = 0; b < source->GetBoneCount(); ++b) {
            const ChunkInfluences* entry = EntryFor(source->GetBone(b), sourceIndex);
            if (entry == nullptr)
                continue;
            const int own = FindBone(*this, source->GetBone(b).name);
            if (own < 0 || GetBone(uint32_t(own)).sets.empty())
                break;
            InfluenceBone& bone = GetBone(uint32_t(own));
            // A bone that already has an entry for the target merges into it; otherwise a new
            // entry for the target is made and added to the bone's first set.
            if (ChunkInfluences* existing = EntryFor(bone, target)) {
                MergeChunkEntries(*existing, *entry, int32_t(former));
            } else {
                ChunkInfluences moved;
                moved.chunk = int32_t(target);
                MergeChunkEntries(moved, *entry, int32_t(former));
                bone.sets[0].chunkEntries.push_back(std::move(moved));
            }
        }
    }
    // The chunk array is made unique before the replacement, so a chunk array held by others is
    // not changed.
    MakeChunkArrayUnique();
    ReplaceChunk(target, clone);
    if (!software)
        AssignBoneMatrices(1, &clone);
    return true;
}

// The progressive definition is set before the steps shared with the indexed instance.
void VelmarDynamicProgressiveMeshInstance::InitFromResource(
    Nimb::Resource* resource, VelmarProgressiveMeshDefinition* definition) {
    SetProgressiveDefinition(definition);
    SetResource(resource);
    SetMesh(definition);
    InitSkin(*this, definition);
}

void VelmarDynamicProgressiveMeshInstance::Render(Nimb::Display* display, Nimb::ViewPort* viewport,
                                                  const Nimb::Matrix4& matrix) {
    // As for the indexed instance, skinning is updated before each draw.
    UpdateSkin(*this, display);
    VelmarProgressiveMeshInstance::Render(display, viewport, matrix);
}

void VelmarDynamicProgressiveMeshInstance::RenderGeometry(Nimb::Display* display,
                                                          Nimb::ViewPort* viewport,
                                                          const Nimb::Matrix4& matrix, bool lit) {
    UpdateSkin(*this, display);
    VelmarProgressiveMeshInstance::RenderGeometry(display, viewport, matrix, lit);
}

std::unique_ptr<VelmarIndexedMeshInstance> VelmarDynamicProgressiveMeshInstance::CreateInstance()
    const {
    auto copy = std::make_unique<VelmarDynamicProgressiveMeshInstance>(GetKernel());
    copy->CopyFrom(*this);
    // The progressive definition is set on the copy between CopyFrom and CopySkin.
    copy->SetProgressiveDefinition(GetProgressiveDefinition());
    copy->CopySkin(*copy, *this);
    return copy;
}

}  // namespace Velmar
