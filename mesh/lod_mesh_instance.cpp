// VelmarIndexedMeshLODInstance and VelmarDynamicIndexedMeshLODInstance.
#include "mesh/lod_mesh_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/vector_math.h"

namespace Velmar {

namespace {

using Nimb::GeometryChunk;
using Nimb::Material;

// A new array holding references to the same chunks.
ChunkArrayRef CopyChunkArray(const ChunkArrayRef& from) {
    // Builds a second array over the same chunks: every slot is appended, so the copy keeps the
    // source's count and positions, and a null slot stays empty. Each non-null chunk gets AddRef,
    // so the copy holds its own reference and a level can later swap its array without touching
    // the source's.
    ChunkArrayRef copy;
    copy.Create(from.Count());
    for (uint32_t i = 0; i < from.Count(); ++i) {
        copy.Append();
        if (GeometryChunk* chunk = from.Get(i)) {
            chunk->AddRef();
            copy.Set(i, chunk);
        }
    }
    return copy;
}

// Gives the first chunkCount chunks of a level as a flat pointer list, the form UpdateInfluences
// and SetupLODInfluences take. No references are added, so the list is only good while the level
// keeps its array.
std::vector<GeometryChunk*> LevelChunks(const LodLevel& level) {
    std::vector<GeometryChunk*> list(level.chunkCount);
    for (uint32_t i = 0; i < level.chunkCount; ++i)
        list[i] = level.chunks.Get(i);
    return list;
}

// Sets or clears the hidden flag on the particle and then, recursively, on every descendant. A
// whole bone subtree therefore changes together.
void SetHidden(Nimb::Particle& particle, bool value) {
    const uint32_t flag = VelmarIndexedMeshLODInstance::kParticleFlagHidden;
    particle.SetFlags(value ? particle.GetFlags() | flag : particle.GetFlags() & ~flag);
    for (std::size_t i = 0; i < particle.GetNumChildren(); ++i)
        SetHidden(*particle.GetChildParticle(i), value);
}

}  // namespace

VelmarIndexedMeshLODInstance::VelmarIndexedMeshLODInstance(Nimb::RenderKernel* kernel)
    : VelmarIndexedMeshInstance(kernel) {}

VelmarIndexedMeshLODInstance::~VelmarIndexedMeshLODInstance() = default;

// An out-of-range level is ignored. The level's chunk and material arrays are copied into the base
// fields, so the base-class drawing and uniqueness code works on that level.
void VelmarIndexedMeshLODInstance::SetLODLevel(uint32_t level) {
    if (level >= levels_.size())
        return;
    const LodLevel& record = levels_[level];
    chunkCount_ = record.chunkCount;
    chunks_ = record.chunks;
    materials_ = record.materials;
    currentLevel_ = level;
}

void VelmarIndexedMeshLODInstance::AddLevel(const LodLevel& record) {
    // The record's chunk and material arrays are shared with the source until they are made unique
    // below.
    levels_.push_back(record);
    // Chunk bones point into one instance's skeleton: each binds its own.
    levels_.back().chunkBones.clear();
    // A flag of 1 means the level's lighting is computed at its next refresh (see
    // RefreshLevelLighting).
    lightingFlags_.push_back(1);
    // Switching to the new level first lets MakeChunkArrayUnique and MakeChunkUnique act on it.
    // With syncLevel_ set, the overrides write the new array back into levels_.back().
    SetLODLevel(uint32_t(levels_.size() - 1));
    bool first = true;
    for (uint32_t i = 0; i < chunkCount_; ++i) {
        const GeometryChunk* chunk = chunks_.Get(i);
        if (chunk == nullptr || !(chunk->GetFlags() & kChunkFlagPerInstance))
            continue;
        // The array is made unique once, and only when some chunk carries kChunkFlagPerInstance. A
        // level without such chunks keeps sharing its array.
        if (first)
            MakeChunkArrayUnique();
        first = false;
        MakeChunkUnique(i);
    }
}

void VelmarIndexedMeshLODInstance::SetLODMesh(VelmarIndexedMeshLODDefinition* definition) {
    const std::vector<float>& distances = definition->GetDistances();
    Init(distances.data(), uint32_t(distances.size()), definition->GetReferencePoint());
    SetMultiplier(definition->GetMultiplier());
    SetOffset(definition->GetOffset());
    namedLevels_ = definition->GetNamedLevels();
    renderCutOff_ = definition->GetRenderCutOff();
    attachmentCutOff_ = definition->GetAttachmentCutOff();

    levels_.clear();
    lightingFlags_.clear();
    for (const LodLevel& record : *definition->GetLevels())
        AddLevel(record);
    // One pending count per level: updateLighting_ is cleared once every level has been lit once.
    pendingLighting_ = uint32_t(levels_.size());

    // While SetMesh runs, the MakeChunkArrayUnique and MakeMaterialArrayUnique overrides leave the
    // current level's record alone, so levels_ keeps the arrays AddLevel built.
    syncLevel_ = false;
    SetMesh(definition);
    syncLevel_ = true;

    // The instance starts at the "collision" level when one is named and in range. Otherwise it
    // starts at the last distance level; for example, with 3 distances it starts at level 2.
    const int32_t collision = FindNamedLevel(kCollisionLevelName);
    if (collision >= 0 && uint32_t(collision) < levels_.size())
        SetLODLevel(uint32_t(collision));
    else if (GetLODCount() > 0)
        SetLODLevel(GetLODCount() - 1);
    // Drawing starts at level 0 until the first cull picks a level; -1 means there is nothing to
    // draw.
    drawingLevel_ = levels_.empty() ? -1 : 0;
}

void VelmarIndexedMeshLODInstance::BindChunkBones() {
    // Looks up, per level, the skeleton bone named like each chunk. An empty name or a name the
    // skeleton lacks gives null, and RenderLevel skips such chunks. Without a skeleton the lists
    // stay empty, so every chunk is drawn.
    for (LodLevel& level : levels_) {
        level.chunkBones.clear();
        if (skeleton_ == nullptr)
            continue;
        for (uint32_t c = 0; c < level.chunkCount; ++c) {
            const Nimb::PString name =
                c < level.chunkNames.size() ? level.chunkNames[c] : Nimb::PString();
            level.chunkBones.push_back(name.IsEmpty() ? nullptr : skeleton_->FindByName(name));
        }
    }
}

void VelmarIndexedMeshLODInstance::FindCulledAttachments(const std::vector<Nimb::PString>& names) {
    culledAttachments_.clear();
    const std::vector<MeshPoint>& points = AttachmentPoints();
    for (const Nimb::PString& name : names) {
        // Points are named by the first sub-name of their attachment.
        Nimb::PString first, second;
        // Only the first sub-name is compared. A name that matches no point adds nothing, and only
        // the first matching point is taken.
        GetSubNames(name.c_str(), first, second);
        for (uint32_t i = 0; i < points.size(); ++i)
            if (points[i].name == first) {
                culledAttachments_.push_back(i);
                break;
            }
    }
}

void VelmarIndexedMeshLODInstance::InitFromResource(Nimb::Resource* resource,
                                                    VelmarIndexedMeshLODDefinition* definition) {
    // SetLODMesh must come before BindChunkBones, which reads levels_ and their chunk names.
    SetResource(resource);
    SetLODMesh(definition);
    if (const Nimb::ParticleBone* root = definition->GetRootBone()) {
        skeleton_ = Add(CloneBoneTree(*root));
        BindChunkBones();
    }
    // Attachment points are added before the cull list is resolved, because FindCulledAttachments
    // searches them.
    definition->AddAttachmentPoints(AttachmentPoints());
    FindCulledAttachments(definition->GetCullList());
}

std::unique_ptr<VelmarIndexedMeshInstance> VelmarIndexedMeshLODInstance::CreateInstance() const {
    auto copy = std::make_unique<VelmarIndexedMeshLODInstance>(GetKernel());
    copy->CopyFrom(*this);
    copy->InitInstance(*this);
    copy->namedLevels_ = namedLevels_;
    // A copy culls and draws as this one does.
    copy->renderCutOff_ = renderCutOff_;
    copy->attachmentCutOff_ = attachmentCutOff_;
    copy->levelLock_ = levelLock_;
    // AddLevel sets each lighting flag to 1; the source's flags then overwrite that, so the copy
    // recomputes only what the source still had pending.
    for (uint32_t l = 0; l < levels_.size(); ++l) {
        copy->AddLevel(levels_[l]);
        copy->lightingFlags_[l] = lightingFlags_[l];
    }
    copy->pendingLighting_ = pendingLighting_;
    copy->updateLighting_ = updateLighting_;
    // AddLevel leaves the copy on its last level, so the source's current level is restored here.
    copy->SetLODLevel(currentLevel_);
    copy->drawingLevel_ = levels_.empty() ? -1 : 0;
    if (const auto* skeleton = dynamic_cast<const Nimb::ParticleBone*>(skeleton_)) {
        copy->skeleton_ = copy->Add(CloneBoneTree(*skeleton));
        copy->BindChunkBones();
    }
    // Culled attachments are held as indices into this instance's points. They are turned back
    // into names and resolved again against the copy's points.
    std::vector<Nimb::PString> names;
    for (uint32_t i : culledAttachments_)
        names.push_back(
            const_cast<VelmarIndexedMeshLODInstance*>(this)->AttachmentPoints()[i].name);
    copy->FindCulledAttachments(names);
    return copy;
}

int32_t VelmarIndexedMeshLODInstance::FindNamedLevel(const char* name) const {
    // The comparison is exact and case-sensitive; named levels are stored lower case, so callers
    // pass lower-case names such as kCollisionLevelName.
    if (namedLevels_ != nullptr)
        for (const LodNamedLevel& entry : *namedLevels_)
            if (std::strcmp(entry.name.c_str(), name) == 0)
                return entry.level;
    return -1;
}

void VelmarIndexedMeshLODInstance::MakeAllLevelChunksUnique() {
    // Only the distance levels (the first GetLODCount, clamped to the table size) get their own
    // arrays; named levels after them keep sharing. The chunks themselves stay shared, each with
    // one more reference.
    const uint32_t distanceLevels = std::min<uint32_t>(GetLODCount(), uint32_t(levels_.size()));
    for (uint32_t l = 0; l < distanceLevels; ++l)
        levels_[l].chunks = CopyChunkArray(levels_[l].chunks);
    // Re-presents the current level, because SetLODLevel copied its old array into chunks_.
    if (currentLevel_ < levels_.size())
        chunks_ = levels_[currentLevel_].chunks;
}

void VelmarIndexedMeshLODInstance::MakeChunkArrayUnique() {
    VelmarIndexedMeshInstance::MakeChunkArrayUnique();
    // Keeps the level record and the base field on the same array. Without this, the next
    // SetLODLevel would bring back the shared one.
    if (syncLevel_ && currentLevel_ < levels_.size())
        levels_[currentLevel_].chunks = chunks_;
}

void VelmarIndexedMeshLODInstance::MakeMaterialArrayUnique() {
    VelmarIndexedMeshInstance::MakeMaterialArrayUnique();
    if (syncLevel_ && currentLevel_ < levels_.size())
        levels_[currentLevel_].materials = materials_;
}

void VelmarIndexedMeshLODInstance::SetScale(const float scale[3]) {
    std::copy(scale, scale + 3, scale_);
    // Only an exact (1, 1, 1) counts as unscaled, and only then does Render skip scaling the
    // matrix.
    scaled_ = !(scale[0] == 1 && scale[1] == 1 && scale[2] == 1);
}

void VelmarIndexedMeshLODInstance::SetOpacity(float opacity) {
    opacity_ = opacity;
    // Opacity reaches only the chunks of the distance levels; named levels keep theirs.
    const uint32_t distanceLevels = std::min<uint32_t>(GetLODCount(), uint32_t(levels_.size()));
    for (uint32_t l = 0; l < distanceLevels; ++l)
        for (uint32_t c = 0; c < levels_[l].chunkCount; ++c)
            if (GeometryChunk* chunk = levels_[l].chunks.Get(c))
                chunk->SetOpacity(opacity);
}

Nimb::BoundingSphere VelmarIndexedMeshLODInstance::CullSphere(const Nimb::Matrix4& matrix) const {
    const Nimb::OrientedBox& volume = GetBoundingVolume();
    Nimb::BoundingSphere sphere;
    matrix.TransformPoint(volume.centre, sphere.centre);
    // The radius is the length of the extents vector: extents (3, 4, 0) give 5. The centre goes
    // through the matrix, but the radius is not scaled by it.
    sphere.radius =
        std::sqrt(volume.extents[0] * volume.extents[0] + volume.extents[1] * volume.extents[1] +
                  volume.extents[2] * volume.extents[2]);
    return sphere;
}

bool VelmarIndexedMeshLODInstance::Cull(Nimb::Display*, const float camera[3],
                                        const Nimb::Matrix4& matrix) {
    Nimb::BoundingSphere sphere = CullSphere(matrix);
    // The margin widens the sphere before the LOD value is found from it.
    sphere.radius += kCullSphereMargin;
    return CullAtLODValue(FindLOD(sphere, camera), matrix);
}

bool VelmarIndexedMeshLODInstance::CullAtLODValue(float v, const Nimb::Matrix4&) {
    SetLODValue(v);
    std::vector<MeshPoint>& points = AttachmentPoints();
    // Each culled attachment is hidden while the value exceeds the attachment cut-off and shown
    // otherwise. For example, with a cut-off of 30, a value of 31 hides it and 30 shows it.
    for (uint32_t i : culledAttachments_) {
        uint32_t& flags = points[i].flags;
        flags = attachmentCutOff_ < v ? flags | kParticleFlagHidden : flags & ~kParticleFlagHidden;
    }
    // Attachment flags are updated even for an invisible instance, which is still reported as not
    // drawn.
    if (GetOpacity() <= 0)
        return false;
    if (!levelLock_ && !levels_.empty())
        drawingLevel_ = int32_t(std::min<uint32_t>(FindLODIndex(v), uint32_t(levels_.size() - 1)));
    // The instance is drawn only when the LOD value is at least the render cut-off.
    if (renderCutOff_ > GetLODValue())
        return false;
    if (drawingLevel_ >= 0) {
        const LodLevel& level = levels_[uint32_t(drawingLevel_)];
        // The drawing level's materials are activated before rendering; null entries are skipped.
        for (uint32_t c = 0; c < level.materials.Count(); ++c)
            if (Material* material = level.materials.Get(c))
                material->Activate(-1);
    }
    return true;
}

void VelmarIndexedMeshLODInstance::RenderLevel(Nimb::Display* display, Nimb::ViewPort* viewport,
                                               const Nimb::Matrix4& matrix) {
    if (drawingLevel_ < 0)
        return;
    const LodLevel& level = levels_[uint32_t(drawingLevel_)];
    for (uint32_t i = 0; i < level.chunkCount; ++i) {
        GeometryChunk* chunk = level.chunks.Get(i);
        Material* material = level.materials.Get(i);
        // A chunk is skipped when it has no material or no faces. Chunk i pairs with material i.
        if (chunk == nullptr || material == nullptr || chunk->GetNumFaces() == 0)
            continue;
        // With chunk bones a chunk is drawn where its bone is, or not at all.
        if (!level.chunkBones.empty() &&
            (i >= level.chunkBones.size() || level.chunkBones[i] == nullptr))
            continue;
        material->CacheChunk(display, viewport, chunk, nullptr, &matrix);
    }
}

void VelmarIndexedMeshLODInstance::Render(Nimb::Display* display, Nimb::ViewPort* viewport,
                                          const Nimb::Matrix4& matrix) {
    // Scaling works on a copy of the matrix, so the caller's matrix is unchanged.
    Nimb::Matrix4 m = matrix;
    if (scaled_)
        Nimb::ScaleMatrixRows(m.data(), scale_);
    // Lighting is refreshed for the level GetLastLevel reports, without forcing, before the
    // drawing level is cached.
    RefreshLevelLighting(display, viewport, m, GetLastLevel(), false);
    RenderLevel(display, viewport, m);
}

void VelmarIndexedMeshLODInstance::RenderGeometry(Nimb::Display* display, Nimb::ViewPort* viewport,
                                                  const Nimb::Matrix4& matrix, bool lit) {
    if (drawingLevel_ < 0)
        return;
    const LodLevel& level = levels_[uint32_t(drawingLevel_)];
    for (uint32_t i = 0; i < level.chunkCount; ++i) {
        GeometryChunk* chunk = level.chunks.Get(i);
        if (chunk == nullptr || chunk->GetNumFaces() == 0)
            continue;
        // The model matrix is set for every chunk with faces, and only when there is a display.
        if (display != nullptr)
            display->SetModelMatrix(matrix);
        Nimb::VertexProgram* program = chunk->GetVertexProgram(0);
        const Material* material = level.materials.Get(i);
        if (lit && material != nullptr) {
            // Without a viewport or camera, lighting uses the identity as the view.
            const Nimb::Matrix4 view = viewport && viewport->GetCamera()
                                           ? viewport->GetCamera()->GetViewTransform()
                                           : Nimb::Matrix4::Identity();
            material->SetLightingState(display, &view, chunk, program, nullptr, &matrix,
                                       GetOpacity(), 1);
        }
        chunk->RenderGeometry(display, viewport, program, true, 0);
    }
}

void VelmarIndexedMeshLODInstance::SetUpdateLighting(bool value) {
    // Turning it on flags every level and restarts the countdown; turning it off clears both.
    std::fill(lightingFlags_.begin(), lightingFlags_.end(), value ? 1 : 0);
    pendingLighting_ = value ? uint32_t(levels_.size()) : 0;
    updateLighting_ = value;
}

void VelmarIndexedMeshLODInstance::RefreshLighting(Nimb::Display* display, Nimb::ViewPort* viewport,
                                                   const Nimb::Matrix4& matrix, bool forced) {
    RefreshLevelLighting(display, viewport, matrix, currentLevel_, forced);
}

void VelmarIndexedMeshLODInstance::RefreshLevelLighting(Nimb::Display* display,
                                                        Nimb::ViewPort* viewport,
                                                        const Nimb::Matrix4& matrix, uint32_t level,
                                                        bool forced) {
    if (level >= levels_.size())
        return;
    // A flagged level is lit once and its flag cleared. Each such first lighting counts
    // pendingLighting_ down: with 3 levels it goes 3, 2, 1, 0, and at 0 updateLighting_ is
    // cleared. A forced refresh recomputes without touching the flags or the count.
    if (lightingFlags_[level] != 0) {
        CalculateLighting(display, viewport, matrix, levels_[level]);
        lightingFlags_[level] = 0;
        if (pendingLighting_ > 0 && --pendingLighting_ == 0)
            updateLighting_ = false;
    } else if (forced) {
        CalculateLighting(display, viewport, matrix, levels_[level]);
    }
}

void VelmarIndexedMeshLODInstance::RefreshAllLevelLighting(Nimb::Display* display,
                                                           Nimb::ViewPort* viewport,
                                                           const Nimb::Matrix4& matrix,
                                                           bool distanceLevelsOnly, bool forced) {
    // With distanceLevelsOnly, the named levels past GetLODCount are left out.
    const uint32_t count = distanceLevelsOnly
                               ? std::min<uint32_t>(GetLODCount(), uint32_t(levels_.size()))
                               : uint32_t(levels_.size());
    for (uint32_t l = 0; l < count; ++l)
        RefreshLevelLighting(display, viewport, matrix, l, forced);
}

void VelmarDynamicIndexedMeshLODInstance::MakeSkinnedChunksPrivate() {
    Nimb::Display* display = GetDisplay();
    // Each level gets a new array of its own chunk instances. DuplicateVertexArray gives each
    // instance its own vertices for skinning to write. When CreateInstance yields null, the
    // original chunk is shared with an extra reference.
    for (LodLevel& level : levels_) {
        ChunkArrayRef own;
        own.Create(level.chunks.Count());
        for (uint32_t i = 0; i < level.chunks.Count(); ++i) {
            own.Append();
            GeometryChunk* chunk = level.chunks.Get(i);
            if (chunk == nullptr)
                continue;
            GeometryChunk* copy = chunk->CreateInstance();
            if (copy == nullptr) {
                chunk->AddRef();
                copy = chunk;
            } else {
                copy->DuplicateVertexArray(display, 0, 0);
            }
            own.Set(i, copy);
        }
        level.chunks = own;
    }
    // The current level is re-presented so chunks_ points at the new private array.
    if (GetCurrentLevel() < levels_.size())
        SetLODLevel(GetCurrentLevel());
}

void VelmarDynamicIndexedMeshLODInstance::InitFromResource(
    Nimb::Resource* resource, VelmarIndexedMeshLODDefinition* definition) {
    SetResource(resource);
    SetLODMesh(definition);
    animationCutOff_ = definition->GetAnimationCutOff();
    const int32_t collision = FindNamedLevel(kCollisionLevelName);
    if (collision >= 0 && uint32_t(collision) < levels_.size())
        SetLODLevel(uint32_t(collision));
    else if (GetLODCount() > 0)
        SetLODLevel(GetLODCount() - 1);
    // Private chunks are made before SetupLODInfluences, so the influences are bound to this
    // instance's chunks rather than the definition's.
    MakeSkinnedChunksPrivate();

    // Each bone's influences per level, in the influence mesh's input form.
    const std::vector<LodBone>& table = definition->GetBoneTable();
    const uint32_t levelCount = uint32_t(levels_.size());
    // These vectors are the storage that sources points into: perLevel points into entries,
    // pointers into perLevel, and sources into pointers. They are all sized before any address is
    // taken and must live until SetupLODInfluences returns.
    std::vector<std::vector<std::vector<ChunkInfluences>>> entries(table.size());
    std::vector<std::vector<InfluenceLevelEntries>> perLevel(table.size());
    std::vector<std::vector<const InfluenceLevelEntries*>> pointers(table.size());
    std::vector<InfluenceLODBoneSource> sources(table.size());
    for (std::size_t b = 0; b < table.size(); ++b) {
        entries[b].resize(levelCount);
        perLevel[b].resize(levelCount);
        pointers[b].assign(levelCount, nullptr);
        for (uint32_t l = 0; l < levelCount; ++l) {
            const LodBone::LevelInfluences* level = table[b].ForLevel(l);
            // A level without influence data for this bone keeps a null pointer.
            if (level == nullptr)
                continue;
            for (const auto& group : level->groups) {
                ChunkInfluences& entry = entries[b][l].emplace_back();
                entry.chunk = int32_t(group.chunkIndex);
                for (const auto& r : group.records)
                    entry.influences.push_back({int32_t(r.vertex),
                                                r.weight,
                                                {r.position[0], r.position[1], r.position[2]}});
            }
            perLevel[b][l] = {int32_t(entries[b][l].size()), entries[b][l].data()};
            pointers[b][l] = &perLevel[b][l];
        }
        InfluenceLODBoneSource& s = sources[b];
        s.name = table[b].name.c_str();
        s.parentName = table[b].parentName.c_str();
        std::copy(table[b].position, table[b].position + 3, s.translation);
        std::copy(table[b].rotation, table[b].rotation + 9, s.rotation.m);
        s.levelCount = int32_t(levelCount);
        s.levels = pointers[b].data();
    }
    std::vector<std::vector<GeometryChunk*>> lists(levelCount);
    std::vector<InfluenceLevel> levels(levelCount);
    for (uint32_t l = 0; l < levelCount; ++l) {
        lists[l] = LevelChunks(levels_[l]);
        levels[l] = {levels_[l].hardwareSkinning, levels_[l].chunkCount, lists[l].data()};
    }
    // One InfluenceLevel per level gives its hardware-skinning flag and its chunk list, and is
    // passed with one source per bone-table entry.
    SetupLODInfluences(uint32_t(table.size()), sources.data(), levelCount, levels.data());

    // Animated named levels are registered; a level number out of range is dropped by
    // AddAnimatedLevel.
    for (const LodNamedLevel& entry : *definition->GetNamedLevels())
        if (entry.animated && entry.level >= 0)
            (void)AddAnimatedLevel(uint32_t(entry.level));
    if (const Nimb::ParticleBone* root = definition->GetRootBone()) {
        skeleton_ = Add(CloneBoneTree(*root));
        // The cloned skeleton becomes the particle the influence bones follow.
        AttachToParticle(skeleton_);
    }
    definition->AddAttachmentPoints(AttachmentPoints());
}

std::unique_ptr<VelmarIndexedMeshInstance> VelmarDynamicIndexedMeshLODInstance::CreateInstance()
    const {
    auto copy = std::make_unique<VelmarDynamicIndexedMeshLODInstance>(GetKernel());
    copy->CopyFrom(*this);
    copy->InitInstance(*this);
    copy->namedLevels_ = namedLevels_;
    copy->renderCutOff_ = GetRenderCutOff();
    copy->attachmentCutOff_ = GetAttachmentCutOff();
    copy->SetLevelLock(GetLevelLock());
    for (const LodLevel& level : levels_)
        copy->AddLevel(level);
    copy->SetLODLevel(GetCurrentLevel());
    copy->drawingLevel_ = levels_.empty() ? -1 : 0;
    if (const auto* skeleton = dynamic_cast<const Nimb::ParticleBone*>(skeleton_))
        copy->skeleton_ = copy->Add(CloneBoneTree(*skeleton));

    // The influence-mesh state is assigned from the source after the levels are added.
    static_cast<VelmarInfluenceMesh&>(*copy) = *this;
    copy->animationCutOff_ = animationCutOff_;
    // The copy keeps its own skin flags except kSkinPending, which it takes from the source.
    copy->skinFlags_ = uint8_t((copy->skinFlags_ & ~kSkinPending) | (skinFlags_ & kSkinPending));
    copy->animatedLevels_ = animatedLevels_;
    // The copy's bones follow its own skeleton, found by the root's name.
    InfluenceBone* root = const_cast<VelmarDynamicIndexedMeshLODInstance*>(this)->GetRootBone();
    // The copy attaches to the node of its own skeleton that bears the source root bone's name.
    // Null is passed when either the root or the skeleton is missing.
    copy->AttachToParticle(root != nullptr && copy->skeleton_ != nullptr
                               ? copy->skeleton_->FindByName(root->name)
                               : nullptr);
    copy->MakeSkinnedChunksPrivate();
    // Each level is selected in turn so that AssignBoneMatrices applies to it. Chunks flagged
    // kChunkFlagNoSkinData get no matrices.
    for (uint32_t l = 0; l < copy->levels_.size(); ++l) {
        copy->SetLODLevel(l);
        for (uint32_t c = 0; c < copy->levels_[l].chunkCount; ++c) {
            GeometryChunk* chunk = copy->levels_[l].chunks.Get(c);
            if (chunk != nullptr && !(chunk->GetFlags() & kChunkFlagNoSkinData))
                copy->AssignBoneMatrices(1, &chunk);
        }
    }
    return copy;
}

bool VelmarDynamicIndexedMeshLODInstance::AddAnimatedLevel(uint32_t level) {
    // A level already listed counts as success and is not added twice; a level outside the table
    // fails.
    if (std::find(animatedLevels_.begin(), animatedLevels_.end(), level) != animatedLevels_.end())
        return true;
    if (level >= levels_.size())
        return false;
    animatedLevels_.push_back(level);
    return true;
}

bool VelmarDynamicIndexedMeshLODInstance::Cull(Nimb::Display* display, const float camera[3],
                                               const Nimb::Matrix4& matrix) {
    const bool drawn = VelmarIndexedMeshLODInstance::Cull(display, camera, matrix);
    // A locked level still follows the value for the animation cut-off.
    if (GetLevelLock())
        (void)FindLOD(CullSphere(matrix), camera);
    return drawn;
}

void VelmarDynamicIndexedMeshLODInstance::MarkBoneChildren(bool value) {
    for (std::size_t i = 0; i < GetNumChildren(); ++i) {
        Nimb::Particle& child = *GetChildParticle(i);
        const char* name = child.GetName().c_str();
        const bool hidden = (child.GetFlags() & kParticleFlagHidden) != 0;
        // Only direct children named "b." plus at least one more character are changed, and only
        // when their hidden state differs from the wanted one. SetHidden then covers each one's
        // whole subtree.
        if (std::strlen(name) > 2 && std::strncmp(name, "b.", 2) == 0 && hidden != value)
            SetHidden(child, value);
    }
}

void VelmarDynamicIndexedMeshLODInstance::UpdateSkin(int32_t frame) {
    const float v = GetLODValue(), o = GetOffset(), c = animationCutOff_;
    // The offset acts as a band around the cut-off. With c = 50 and o = 5, a value of 56 sets
    // kSkinBeyondCutOff and hides the bones, 52 changes nothing, and 44 clears the flag and shows
    // them.
    if (v - o > c) {
        skinFlags_ |= kSkinBeyondCutOff;
        MarkBoneChildren(true);
    } else if (v + o < c) {
        skinFlags_ &= uint8_t(~kSkinBeyondCutOff);
        MarkBoneChildren(false);
    }
    // Influences are updated only while kSkinPending or kSkinBeyondCutOff is set; kSkinPending is
    // cleared after one run.
    if ((skinFlags_ & (kSkinPending | kSkinBeyondCutOff)) == 0)
        return;
    skinFlags_ &= uint8_t(~kSkinPending);
    const uint32_t chosen = GetLastLevel();
    // The drawing level's chunks are updated under the level GetLastLevel reports. Each other
    // animated level is updated under its own number, skipping the one already used.
    if (GetDrawingLevel() >= 0) {
        const auto list = LevelChunks(levels_[uint32_t(GetDrawingLevel())]);
        UpdateInfluences(uint32_t(list.size()), list.data(), frame, chosen);
    }
    for (uint32_t level : animatedLevels_)
        if (level != chosen && level < levels_.size()) {
            const auto list = LevelChunks(levels_[level]);
            UpdateInfluences(uint32_t(list.size()), list.data(), frame, level);
        }
}

void VelmarDynamicIndexedMeshLODInstance::Render(Nimb::Display* display, Nimb::ViewPort* viewport,
                                                 const Nimb::Matrix4& matrix) {
    // Skinning runs before drawing, with frame 0 when there is no display.
    UpdateSkin(int32_t(display ? display->GetFrameNumber() : 0));
    VelmarIndexedMeshLODInstance::Render(display, viewport, matrix);
}

void VelmarDynamicIndexedMeshLODInstance::RenderGeometry(Nimb::Display* display,
                                                         Nimb::ViewPort* viewport,
                                                         const Nimb::Matrix4& matrix, bool lit) {
    UpdateSkin(int32_t(display ? display->GetFrameNumber() : 0));
    VelmarIndexedMeshLODInstance::RenderGeometry(display, viewport, matrix, lit);
}

}  // namespace Velmar
