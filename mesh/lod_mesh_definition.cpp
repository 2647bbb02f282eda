// VelmarIndexedMeshLODDefinition: the "lm" readers, the finishing steps of a
// load, completion and the accessors of the levels.
#include "mesh/lod_mesh_definition.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <unordered_map>

#include "engine/kernel/ascii.h"
#include "engine/os.h"
#include "engine/vector_math.h"
#include "mesh/indexed_mesh_instance.h"
#include "mesh/mesh_read_helpers.h"

namespace Velmar {

namespace {

using Nimb::GeometryChunk;
using Nimb::Material;
using namespace meshread;

// Smallest encodings, for the count checks.
constexpr uint64_t kMinString = 4;
// The smallest named-level entry is a 4-byte level number, a string and the 1-byte animated flag,
// in the order ReadInfo reads them.
constexpr uint64_t kMinNamedLevel = 4 + kMinString + 1;
// Twelve bytes of chunk header (tag, size and version, as OpenChunk reads them), the name, the
// property count, flag, value, thirteen colour floats and the texture count. A material with no
// properties and no textures takes exactly this many bytes.
constexpr uint64_t kMinMaterial = 12 + kMinString + 4 + 4 + 4 + 13 * 4 + 4;
// A property is a key string followed by a value string.
constexpr uint64_t kMinProperty = 2 * kMinString;
// A texture is a 4-byte slot, a file string and a 4-byte value.
constexpr uint64_t kMinTexture = 4 + kMinString + 4;
// A bone record is a name, a parent name, three position floats (12 bytes) and a nine-float
// rotation (36 bytes). ReadBoneTable and ReadBoneHierarchy both read this layout.
constexpr uint64_t kMinBoneRecord = 2 * kMinString + 12 + 36;
// A "MESH" chunk header, then its chunk count, influence limit, bone limit and distance, which are
// four 4-byte fields.
constexpr uint64_t kMinLevel = 12 + 16;
// An "LCHK" header, its two 4-byte fields, and at least the 12-byte header of the "GEOM" chunk
// nested inside it.
constexpr uint64_t kMinLevelChunk = 12 + 8 + 12;
// A group starts with its chunk index and its record count.
constexpr uint64_t kMinGroup = 8;
// An influence record is a vertex, a weight and three offset floats, 4 bytes each.
constexpr uint64_t kInfluenceRecord = 20;
// Twelve bytes of position, then eight of texture coordinates. ReadLodGeometry copies those two
// parts and steps through the data by this size.
constexpr uint64_t kLodVertexRecord = 20;  // position, u, v
// Bones of a bone table or hierarchy: a palette slot is a byte, and building
// the tree looks at every pair of bones.
constexpr uint32_t kMaxLodBones = 1024;

// Reads the single byte that holds a named level's animated flag.
bool ReadU8(Nimb::MemoryFile& file, uint8_t& v) { return file.ReadBytes(&v, 1); }

// A bone of the ±0.01 box at a position, its orientation from a matrix.
std::unique_ptr<Nimb::ParticleBone> MakeBone(const char* name, const float position[3],
                                             const float rotation[9]) {
    // The nine floats fill the matrix in the order they were read. The quaternion built from it is
    // passed on in x, y, z, w order. Every bone gets the same small fixed box.
    Nimb::Matrix3 m;
    std::memcpy(m.m, rotation, sizeof m.m);
    Nimb::Quaternion q;
    q.Set(m);
    const float orientation[4] = {q.x, q.y, q.z, q.w};
    auto bone = std::make_unique<Nimb::ParticleBone>(name);
    bone->SetReferenceFrame(position, orientation);
    Nimb::ParticleVisibleBoundingBox bounds;
    for (int k = 0; k < 3; ++k) {
        bounds.box.min[k] = -0.01f;
        bounds.box.max[k] = 0.01f;
    }
    bone->SetBoundingBox(bounds);
    return bone;
}

// Returns the squared length of the box diagonal from lo to hi. For lo (0,0,0) and hi (1,2,2) it
// is 1 + 4 + 4 = 9. AddLevelMesh compares box sizes with it, so no square root is needed.
float SquaredSpan(const float* lo, const float* hi) {
    float sum = 0;
    for (int k = 0; k < 3; ++k)
        sum += (hi[k] - lo[k]) * (hi[k] - lo[k]);
    return sum;
}

}  // namespace

// Returns the first entry whose level matches, or null when the bone has no influences for that
// level.
const LodBone::LevelInfluences* LodBone::ForLevel(uint32_t level) const {
    for (const LevelInfluences& entry : levels)
        if (entry.level == level)
            return &entry;
    return nullptr;
}

// Both the named-level table and the level table start empty.
VelmarIndexedMeshLODDefinition::VelmarIndexedMeshLODDefinition(const GeometryOptions& options)
    : VelmarIndexedMeshDefinition(options),
      namedLevels_(std::make_shared<LodNamedLevelTable>()),
      levels_(std::make_shared<LodLevelTable>()) {}

VelmarIndexedMeshLODDefinition::~VelmarIndexedMeshLODDefinition() = default;

// Reads a tag, which must equal the one expected, then a size counted from just after the size
// field, so end covers the version and the body. For example, if the size field ends at offset 108
// and holds 20, end is 128. A chunk that reaches past the file, or a missing version, counts as
// bad data. Every reader then checks that it stopped exactly at end.
int VelmarIndexedMeshLODDefinition::OpenChunk(uint32_t tag, uint64_t& end, uint32_t& version) {
    uint32_t found = 0, size = 0;
    if (!file_.ReadTag(found) || found != tag || !file_.ReadU32(size))
        return kMeshBadData;
    end = uint64_t(file_.Position()) + size;
    if (end > file_.Size() || !file_.ReadU32(version))
        return kMeshBadData;
    return kMeshOk;
}

int VelmarIndexedMeshLODDefinition::Load(Nimb::Display* display, Nimb::MaterialManager* manager,
                                         Nimb::Resource* resource, const char* resourceName,
                                         uint32_t defaultColor) {
    display_ = display;
    manager_ = manager;
    resource_ = resource;
    defaultColor_ = defaultColor;
    // Hardware skinning needs a display that reports the capability. With no display, every level
    // is skinned in software.
    displayHardwareSkinning_ =
        display != nullptr && display->GetCapability(Nimb::kCapabilityHardwareSkinning);
    // An empty file is reported as kMeshNoData, which is kept apart from malformed data.
    if (!file_.HasData())
        return kMeshNoData;

    uint32_t tag = 0, bodySize = 0;
    // The file starts with the NIRF tag and the body size, followed by the LODM tag.
    if (!file_.ReadTag(tag) || tag != Nimb::kNIRFTag || !file_.ReadU32(bodySize) ||
        !file_.ReadTag(tag) || tag != kTagLODM)
        return kMeshBadData;
    // The leading tag and size take eight bytes, so the body ends at 8 + bodySize. A body size of
    // 1000 puts the end at 1008.
    const uint64_t end = 8 + uint64_t(bodySize);

    if (int result = ReadInfo())
        return result;
    if (int result = ReadMaterialTable())
        return result;
    // The bone table and the hierarchy are optional and are read only when their tag comes next.
    // The table must come before the levels, because ReadLevelInfluences reads one group list for
    // each table bone.
    if (file_.PeekTag(tag) && tag == kTagBONT)
        if (int result = ReadBoneTable())
            return result;
    if (file_.PeekTag(tag) && tag == kTagRBOT)
        if (int result = ReadBoneHierarchy())
            return result;
    if (int result = ReadAttachments())
        return result;
    // fileLevelCount_ from "INFO" gives the number of "MESH" chunks that follow. They are read in
    // order as levels 0, 1, and so on.
    for (uint32_t level = 0; level < fileLevelCount_; ++level)
        if (int result = ReadLevel(level))
            return result;
    // A file whose levels are all named has no distance level and is refused.
    // PresentLastDistanceLevel needs at least one.
    if (distances_.empty())
        return kMeshBadData;
    // The totals are counted over the chunks that were kept, after ReadLevel dropped the empty
    // ones.
    for (LodLevel& level : *levels_) {
        level.vertexTotal = level.faceTotal = 0;
        for (uint32_t c = 0; c < level.chunkCount; ++c) {
            level.vertexTotal += level.chunks.Get(c)->GetNumVertices();
            level.faceTotal += level.chunks.Get(c)->GetNumFaces();
        }
    }
    // The body must end exactly where the header said, and no read may have run past the data.
    if (file_.Position() != end || file_.Overran())
        return kMeshBadData;

    levelCount_ = uint32_t(levels_->size());
    // The name stored in the file wins; otherwise the resource name is used. BareName returns a
    // pointer into the same text, past its folder part (the texture paths below rely on this too).
    const char* loaded = name_.IsEmpty() ? (resourceName ? resourceName : "") : name_.c_str();
    name_ = BareName(loaded);
    // The skeleton settles the bones' parent names before SetupSkinning writes each bone's groups
    // into the chunks. The last distance level is presented before the extents and the box are
    // computed.
    BuildSkeletonFromBoneTable();
    SetupSkinning();
    TakeCullMarkers();
    PresentLastDistanceLevel();
    ComputeExtents();
    ComputeBoundingBox();
    file_.Close();
    (void)GetCollisionTree();
    return kMeshOk;
}

int VelmarIndexedMeshLODDefinition::ReadInfo() {
    uint64_t end = 0;
    uint32_t version = 0;
    if (int result = OpenChunk(kTagINFO, end, version))
        return result;
    // Only version 100 is accepted. The chunk then holds the placement (3 position and 4
    // orientation floats), the level count, the reference point, five settings and the named-level
    // count.
    if (version != 100)
        return kMeshBadVersion;
    uint32_t named = 0;
    float settings[5];
    if (!ReadFloats(file_, position_, 3) || !ReadFloats(file_, orientation_, 4) ||
        !file_.ReadU32(fileLevelCount_) || !file_.ReadI32(referencePoint_) ||
        !ReadFloats(file_, settings, 5) || !file_.ReadU32(named))
        return kMeshBadData;
    // The settings come in order: offset, multiplier, then the animation, render and attachment
    // cut-offs.
    offset_ = settings[0];
    multiplier_ = settings[1];
    animationCutOff_ = settings[2];
    renderCutOff_ = settings[3];
    attachmentCutOff_ = settings[4];
    // The level count is checked against the remaining bytes here, although Load reads the levels
    // only later. An impossible count therefore fails before any level is read.
    if (!FitsIn(file_, fileLevelCount_, kMinLevel) || !FitsIn(file_, named, kMinNamedLevel))
        return kMeshBadData;
    namedLevels_->reserve(named);
    for (uint32_t i = 0; i < named; ++i) {
        LodNamedLevel entry;
        std::string name;
        uint8_t animated = 0;
        if (!file_.ReadI32(entry.level) || !ReadPaddedString(file_, name) ||
            !ReadU8(file_, animated))
            return kMeshBadData;
        // Named levels are looked up by their lower-case names.
        entry.name = Nimb::AsciiLowered(name).c_str();
        entry.animated = animated != 0;
        namedLevels_->push_back(std::move(entry));
    }
    return file_.Position() == end ? kMeshOk : kMeshBadData;
}

int VelmarIndexedMeshLODDefinition::ReadMaterialTable() {
    uint64_t end = 0;
    uint32_t version = 0, count = 0;
    if (int result = OpenChunk(kTagMATT, end, version))
        return result;
    if (version != 100)
        return kMeshBadVersion;
    if (!file_.ReadU32(count) || !FitsIn(file_, count, kMinMaterial))
        return kMeshBadData;
    // Each material comes from its own "MATL" chunk. The first failing material's code is returned
    // as it is.
    materials_.Create(count);
    for (uint32_t i = 0; i < count; ++i)
        if (int result = ReadLodMaterial())
            return result;
    return file_.Position() == end ? kMeshOk : kMeshBadData;
}

int VelmarIndexedMeshLODDefinition::ReadLodMaterial() {
    uint64_t end = 0;
    uint32_t version = 0;
    if (int result = OpenChunk(kTagMATL, end, version))
        return result;
    if (version != 103)
        return kMeshBadVersion;

    // The whole chunk, textures included, is read before any material is looked up or created. A
    // malformed chunk therefore fails without touching the manager.
    std::string name;
    uint32_t properties = 0;
    if (!ReadPaddedString(file_, name) || !file_.ReadU32(properties) ||
        !FitsIn(file_, properties, kMinProperty))
        return kMeshBadData;
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(properties);
    for (uint32_t i = 0; i < properties; ++i) {
        std::string key, value;
        if (!ReadPaddedString(file_, key) || !ReadPaddedString(file_, value))
            return kMeshBadData;
        pairs.emplace_back(std::move(key), std::move(value));
    }
    uint32_t flag = 0, textures = 0;
    float value = 0, colors[13];
    if (!file_.ReadU32(flag) || !file_.ReadFloat(value) || !ReadFloats(file_, colors, 13) ||
        !file_.ReadU32(textures) || !FitsIn(file_, textures, kMinTexture))
        return kMeshBadData;
    struct Texture {
        uint32_t slot;
        std::string file;
        float value;
    };
    // The list is sized from a texture count that has already passed the FitsIn check.
    std::vector<Texture> list(textures);
    for (Texture& t : list)
        if (!file_.ReadU32(t.slot) || !ReadPaddedString(file_, t.file) || !file_.ReadFloat(t.value))
            return kMeshBadData;

    const std::string folder = ResourceFolder();
    const char* owner = resource_ ? resource_->GetOwnerName().c_str() : "";
    const Nimb::PString decorated = (std::string(owner) + "*" + folder + "*" + name).c_str();
    Material* material = nullptr;
    if (manager_ != nullptr) {
        // If the manager does not find the material, kUnknown becomes kMeshNoMaterial and any
        // other answer becomes kMeshMaterialFailed.
        const int answer = manager_->Lookup(&material, decorated.c_str());
        if (answer != Nimb::MaterialManager::kFound)
            return answer == Nimb::MaterialManager::kUnknown ? kMeshNoMaterial
                                                             : kMeshMaterialFailed;
        material->SetResourcePriority(resource_ ? resource_->GetPriority() : 0.0f);
    } else {
        std::string first, second;
        // With no manager, a NullMaterial is named after the first part of the decorated name.
        Nimb::MaterialManager::SplitDecoratedMaterialName(decorated.c_str(), first, second);
        material = new Nimb::NullMaterial(first.c_str());
        material->SetCreationType(first.c_str());
    }
    // The request name is filled only when the material does not already have one.
    if (material->GetRequestName().IsEmpty())
        material->SetRequestName(decorated);

    Nimb::DisplayMaterial m;
    // The colours come as four RGB triples (diffuse, ambient, specular, emissive), and the power
    // is at index 12. For example, the emissive green is colors[c*3+k] with c = 3, k = 1, which is
    // colors[10].
    float* targets[4] = {m.diffuse, m.ambient, m.specular, m.emissive};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 3; ++k)
            targets[c][k] = colors[c * 3 + k];
    // The writer doubles the fourth colour.
    Nimb::Vector4Scale(m.emissive, m.emissive, 0.5f);
    m.power = colors[12];
    material->SetDisplayMaterialProperties(m);
    // Any nonzero flag sets the bit.
    material->SetFlagBit(flag != 0);
    material->SetValue(value);

    // Texture files lie beside the mesh; the name keeps its case.
    const char* path = resource_ ? resource_->GetName().c_str() : "";
    // place is the text of the mesh path that comes before its bare name. Each texture keeps only
    // its own bare name and is looked for under that place.
    const std::string place(path, BareName(path));
    Nimb::ResourceDatabase* database = resource_ ? resource_->GetDatabase() : nullptr;
    const char* key = resource_ ? resource_->GetKey().c_str() : "";
    for (const Texture& t : list) {
        const std::string relocated = place + BareName(t.file.c_str());
        material->SetTextureDefinition(int(t.slot), relocated.c_str(), t.value);
        (void)material->SetTexture(int(t.slot), database, relocated.c_str(), t.value, key);
    }
    // Properties are added last, after the colours and textures.
    for (const auto& [k, v] : pairs)
        material->AddProperty(k.c_str(), v.c_str());

    // The table grows by one slot and the new material goes into that last slot.
    materials_.Append();
    materials_.Set(materials_.Count() - 1, material);
    return kMeshOk;
}

int VelmarIndexedMeshLODDefinition::ReadBoneTable() {
    uint64_t end = 0;
    uint32_t version = 0, count = 0;
    if (int result = OpenChunk(kTagBONT, end, version))
        return result;
    if (version != 100)
        return kMeshBadVersion;
    // More than kMaxLodBones bones is bad data. A table read earlier is replaced, and boneCount_
    // follows the new count.
    if (!file_.ReadU32(count) || count > kMaxLodBones || !FitsIn(file_, count, kMinBoneRecord))
        return kMeshBadData;
    boneTable_.clear();
    boneTable_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        LodBone bone;
        if (!ReadPaddedString(file_, bone.name) || !ReadPaddedString(file_, bone.parentName) ||
            !ReadFloats(file_, bone.position, 3) || !ReadFloats(file_, bone.rotation, 9))
            return kMeshBadData;
        boneTable_.push_back(std::move(bone));
    }
    boneCount_ = count;
    return file_.Position() == end ? kMeshOk : kMeshBadData;
}

int VelmarIndexedMeshLODDefinition::ReadBoneHierarchy() {
    uint64_t end = 0;
    uint32_t version = 0, count = 0;
    if (int result = OpenChunk(kTagRBOT, end, version))
        return result;
    if (version != 100)
        return kMeshBadVersion;
    if (!file_.ReadU32(count) || count > kMaxLodBones || !FitsIn(file_, count, kMinBoneRecord))
        return kMeshBadData;
    for (uint32_t i = 0; i < count; ++i) {
        Nimb::PString name, parent;
        float position[3], rotation[9];
        if (!ReadPaddedString(file_, name) || !ReadPaddedString(file_, parent) ||
            !ReadFloats(file_, position, 3) || !ReadFloats(file_, rotation, 9))
            return kMeshBadData;
        auto bone = MakeBone(name.c_str(), position, rotation);
        // The first bone without a parent becomes the root. Any later bone without a parent is
        // hung under that root.
        if (parent.IsEmpty()) {
            if (rootBone_ == nullptr)
                rootBone_ = std::move(bone);
            else
                rootBone_->AddChild(std::move(bone));
            continue;
        }
        // A bone with a parent that appears before any root is refused.
        if (rootBone_ == nullptr)
            return kMeshBadData;
        Nimb::ParticleBone* at = rootBone_->FindByName(parent);
        // If the parent name is not found in the tree, the bone goes under the root.
        if (at == nullptr)
            at = rootBone_.get();
        // Tree walks recurse: a chain of parents is held to the bone depth limit.
        int depth = 0;
        // Counts `at` and each of its ancestors. Under the root, depth is 1 and the new bone sits
        // at level 2; refusing depth of kMaxBoneDepth or more keeps every bone within that many
        // levels.
        for (const Nimb::Particle* p = at; p != nullptr; p = p->GetParentParticle())
            ++depth;
        if (depth >= kMaxBoneDepth)
            return kMeshBadData;
        at->AddChild(std::move(bone));
    }
    return file_.Position() == end ? kMeshOk : kMeshBadData;
}

int VelmarIndexedMeshLODDefinition::ReadLevel(uint32_t level) {
    uint64_t end = 0;
    uint32_t version = 0, chunkCount = 0, maxInfluences = 0, maxBones = 0;
    float distance = 0;
    if (int result = OpenChunk(kTagMESH, end, version))
        return result;
    // Only version 100. The header gives the chunk count, the most influences per vertex, the most
    // bones, and the distance.
    if (version != 100)
        return kMeshBadVersion;
    if (!file_.ReadU32(chunkCount) || !file_.ReadU32(maxInfluences) || !file_.ReadU32(maxBones) ||
        !file_.ReadFloat(distance) || !FitsIn(file_, chunkCount, kMinLevelChunk))
        return kMeshBadData;

    // kNamedLevelDistance marks a named level. For example, with distances 10 and 20 at levels 0
    // and 1, level 2 may be named only if "INFO" lists level 2. A distance level after it is then
    // refused, because distances_ holds 2 entries but the level is 3.
    if (distance != kNamedLevelDistance) {
        // Distance levels come first, each at least as far as the one before.
        if (distances_.size() != level || (!distances_.empty() && distance < distances_.back()))
            return kMeshBadData;
        distances_.push_back(distance);
    } else {
        bool named = false;
        for (const LodNamedLevel& entry : *namedLevels_)
            named = named || entry.level == int32_t(level);
        if (!named)
            return kMeshBadData;
    }

    // Levels are appended in order, so `level` is also the record's index.
    assert(levels_->size() == level);
    LodLevel& record = levels_->emplace_back();
    // Every level overwrites this, so the value from the last level read is the one kept.
    influencesPerVertex_ = maxInfluences;
    // For example, maxInfluences 4 with supportedWeights_ 3 gives software skinning. A level with
    // no influences, too large a palette, a display without the capability, or the
    // softwareAnimation option set does the same.
    record.hardwareSkinning = maxInfluences > 0 && maxInfluences <= supportedWeights_ &&
                              maxBones <= bonePaletteLimit_ && displayHardwareSkinning_ &&
                              !options_.softwareAnimation.IsTrue();
    record.chunks.Create(chunkCount);
    record.materials.Create(chunkCount);

    uint32_t tag = 0;
    // The "LODB" influences come before the chunks and are checked against the chunk count given
    // in the file.
    if (file_.PeekTag(tag) && tag == kTagLODB)
        if (int result = ReadLevelInfluences(level, chunkCount))
            return result;

    for (uint32_t i = 0; i < chunkCount;) {
        if (int result = ReadLevelChunk(level, i))
            return result;
        const GeometryChunk* chunk = record.chunks.Get(i);
        // A chunk with no vertices, faces or indices is dropped together with its material and its
        // name, and the count shrinks. For example, with 3 chunks where the second is empty, the
        // third is read into index 1 and chunkCount ends at 2.
        if (chunk->GetNumVertices() == 0 || chunk->GetNumFaces() == 0 ||
            chunk->GetNumIndices() == 0) {
            // The next "LCHK" is read into the same index.
            record.chunks.RemoveLast();
            record.materials.RemoveLast();
            record.chunkNames.pop_back();
            --chunkCount;
        } else {
            ++i;
        }
    }
    record.chunkCount = chunkCount;
    if (file_.Position() != end)
        return kMeshBadData;
    // The vertex indices of the influences are checked only after the empty chunks have been
    // dropped.
    return LevelInfluencesValid(level) ? kMeshOk : kMeshBadData;
}

int VelmarIndexedMeshLODDefinition::ReadLevelInfluences(uint32_t level, uint32_t chunkCount) {
    uint64_t end = 0;
    uint32_t version = 0;
    if (int result = OpenChunk(kTagLODB, end, version))
        return result;
    if (version != 100)
        return kMeshBadVersion;
    // The chunk holds one group list per table bone, in table order. Each bone gets an entry for
    // this level even when it has no groups.
    for (LodBone& bone : boneTable_) {
        uint32_t groups = 0;
        if (!file_.ReadU32(groups) || !FitsIn(file_, groups, kMinGroup))
            return kMeshBadData;
        LodBone::LevelInfluences entry;
        entry.level = level;
        for (uint32_t g = 0; g < groups; ++g) {
            uint32_t chunk = 0, records = 0;
            if (!file_.ReadU32(chunk) || !file_.ReadU32(records) ||
                !FitsIn(file_, records, kInfluenceRecord))
                return kMeshBadData;
            // Skinning and the writer index the level's chunks with it.
            if (chunk >= chunkCount)
                return kMeshBadData;
            // Groups with no records are not kept, so every stored group has at least one record.
            if (records == 0)
                continue;
            Nimb::InfluenceDefinition::Group group;
            group.chunkIndex = chunk;
            group.records.resize(records);
            for (auto& r : group.records)
                if (!file_.ReadU32(r.vertex) || !file_.ReadFloat(r.weight) ||
                    !ReadFloats(file_, r.position, 3))
                    return kMeshBadData;
            entry.groups.push_back(std::move(group));
        }
        bone.levels.push_back(std::move(entry));
    }
    return file_.Position() == end ? kMeshOk : kMeshBadData;
}

bool VelmarIndexedMeshLODDefinition::LevelInfluencesValid(uint32_t level) const {
    const LodLevel& record = (*levels_)[level];
    for (const LodBone& bone : boneTable_) {
        const LodBone::LevelInfluences* entry = bone.ForLevel(level);
        if (entry == nullptr)
            continue;
        for (const auto& group : entry->groups) {
            // A dropped empty chunk shifts the later ones down: a group may
            // then lie past the end, which skinning skips.
            const GeometryChunk* chunk = record.chunks.Get(group.chunkIndex);
            if (chunk == nullptr)
                continue;
            // Every record's vertex must lie below the vertex count of its chunk. Bones without an
            // entry for this level are skipped.
            for (const auto& r : group.records)
                if (r.vertex >= chunk->GetNumVertices())
                    return false;
        }
    }
    return true;
}

int VelmarIndexedMeshLODDefinition::ReadLevelChunk(uint32_t level, uint32_t index) {
    uint64_t end = 0;
    uint32_t version = 0, ignored = 0, materialIndex = 0;
    if (int result = OpenChunk(kTagLCHK, end, version))
        return result;
    if (version != 100)
        return kMeshBadVersion;
    // The first field is read and ignored. The second indexes the material table, and an empty
    // slot is bad data.
    if (!file_.ReadU32(ignored) || !file_.ReadU32(materialIndex))
        return kMeshBadData;
    Material* material = materials_.Get(materialIndex);
    if (material == nullptr)
        return kMeshBadData;
    LodLevel& record = (*levels_)[level];
    // The level's material table is padded with empty slots until this index exists.
    while (record.materials.Count() <= index)
        record.materials.Append();
    // The level's table keeps its own reference to the material.
    material->AddRef();
    record.materials.Set(index, material);
    if (int result = ReadLodGeometry(level, index))
        return result;
    uint32_t tag = 0;
    // A "NINF" face-neighbour chunk is optional and is looked for only inside this chunk's bounds.
    if (file_.Position() < end && file_.PeekTag(tag) && tag == kTagNINF)
        if (int result = ReadLodFaceNeighbours(level, index))
            return result;
    return file_.Position() == end ? kMeshOk : kMeshBadData;
}

int VelmarIndexedMeshLODDefinition::ReadLodGeometry(uint32_t level, uint32_t index) {
    uint64_t end = 0;
    uint32_t version = 0;
    if (int result = OpenChunk(kTagGEOM, end, version))
        return result;
    // Versions 101 to 201 are accepted. Fields appear by version: blend from 102, the chunk name
    // from 103, and extraFlags from 201.
    if (version < 101 || version > 201)
        return kMeshBadVersion;

    uint32_t flags = 0, extraFlags = 0, vertices = 0, faces = 0, indices = 0, faceNormals = 0,
             blend = 0;
    float hintValue = 0;
    if (!file_.ReadU32(flags) || (version >= 201 && !file_.ReadU32(extraFlags)) ||
        !file_.ReadFloat(hintValue) || !file_.ReadU32(vertices) || !file_.ReadU32(faces) ||
        !file_.ReadU32(indices) || !file_.ReadU32(faceNormals) ||
        (version >= 102 && !file_.ReadU32(blend)))
        return kMeshBadData;
    const LayoutEntry* layout = nullptr;
    // The vertex layout is chosen by the low five bits of flags; no matching entry is bad data.
    for (const auto& entry : kLayouts)
        if (entry.layout == (flags & 0x1F))
            layout = &entry;
    if (layout == nullptr)
        return kMeshBadData;
    Nimb::PString chunkName;
    if (version >= 103 && !ReadPaddedString(file_, chunkName))
        return kMeshBadData;

    // The whole body must be there before the chunk's arrays are allocated.
    const uint64_t body = uint64_t(vertices) * kLodVertexRecord + uint64_t(indices) * 2 +
                          uint64_t(vertices) * 12 + uint64_t(faceNormals) * 12 +
                          (extraFlags & 1 ? uint64_t(vertices) * 12 : 0);
    // The header may already have read past a size that is too small.
    if (file_.Position() > end || body > end - file_.Position())
        return kMeshBadData;

    LodLevel& record = (*levels_)[level];
    // The vertex and index hints default to 2 unless the options set them.
    Nimb::StandardChunkHint hint(
        options_.dynamicVertex.set ? options_.dynamicVertex.value : uint8_t(2),
        options_.dynamicIndex.set ? options_.dynamicIndex.value : uint8_t(2));
    if (options_.softwareLighting.IsTrue())
        hint.bits |= Nimb::GeometryChunkCreateHint::kSoftwareLighting;
    // With blend data, a hardware level asks for weights and a palette within the display limits;
    // a software level asks for software skinning instead.
    if (blend > 0) {
        hint.bits |= Nimb::GeometryChunkCreateHint::kBlendData;
        if (record.hardwareSkinning) {
            if (options_.hardwareAnimationFloatPrecision.IsTrue())
                hint.bits |= Nimb::GeometryChunkCreateHint::kFloatWeights;
            hint.weightsPerVertex = supportedWeights_;
            hint.paletteLimit = bonePaletteLimit_;
        } else {
            hint.bits |= Nimb::GeometryChunkCreateHint::kSoftwareSkinning;
        }
    }
    Material* material = record.materials.Get(index);
    // The chunk is created by the material of its slot. No material, or a failed creation, is bad
    // data.
    GeometryChunk* chunk = material ? material->CreateGeometryChunk(vertices, faces, indices,
                                                                    faceNormals, layout->type, hint)
                                    : nullptr;
    if (chunk == nullptr)
        return kMeshBadData;
    // Chunk slots are padded the same way as the materials. chunkNames gets one entry per chunk
    // read, so ReadLevel's pop_back removes this chunk's name.
    while (record.chunks.Count() <= index)
        record.chunks.Append();
    record.chunks.Set(index, chunk);
    record.chunkNames.push_back(chunkName);

    // Default skinning data is filled in before any vertex data is copied.
    if (record.hardwareSkinning && blend > 0)
        if (int r = FillDefaultSkinning(chunk, vertices, blend,
                                        hint.bits & Nimb::GeometryChunkCreateHint::kFloatWeights);
            r != kMeshOk)
            return r;
    if (vertices > 0) {
        const Nimb::VertexItemPtr positions = chunk->GetVector3Array(Nimb::kItemPosition);
        const Nimb::VertexItemPtr uvs = chunk->GetVector2Array(Nimb::kItemTexCoord0);
        const Nimb::VertexItemPtr colors = chunk->GetUDwordArray(Nimb::kItemColor);
        if (positions.pointer == nullptr)
            return kMeshMissingArray;
        // The data is copied straight out of the file's memory, then skipped. The body check above
        // keeps all of these bytes inside the chunk.
        const uint8_t* from = file_.Start() + file_.Position();
        for (uint32_t v = 0; v < vertices; ++v, from += kLodVertexRecord) {
            std::memcpy(
                static_cast<uint8_t*>(positions.pointer) + std::size_t(v) * positions.stride, from,
                12);
            if (uvs.pointer != nullptr)
                std::memcpy(static_cast<uint8_t*>(uvs.pointer) + std::size_t(v) * uvs.stride,
                            from + 12, 8);
            // The file holds no vertex colours, so every vertex gets defaultColor_.
            if (colors.pointer != nullptr)
                std::memcpy(static_cast<uint8_t*>(colors.pointer) + std::size_t(v) * colors.stride,
                            &defaultColor_, 4);
        }
        (void)file_.Skip(std::size_t(vertices) * kLodVertexRecord);
    }
    if (indices > 0) {
        uint16_t* to = chunk->GetIndexArray();
        if (to == nullptr)
            return kMeshMissingArray;
        const uint8_t* from = file_.Start() + file_.Position();
        for (uint32_t i = 0; i < indices; ++i) {
            // Each index is a little-endian pair of bytes: 0x34 then 0x12 gives 0x1234. With zero
            // vertices, any index at all is refused.
            to[i] = uint16_t(from[2 * i] | from[2 * i + 1] << 8);
            // Collision, skinning and drawing follow every index into the vertices.
            if (to[i] >= vertices)
                return kMeshBadData;
        }
        (void)file_.Skip(std::size_t(indices) * 2);
    }
    // The per-vertex normals, the face normals and then the extra vectors (when extraFlags bit 0
    // is set) follow, in the same order and sizes as the body check.
    ReadStrided(file_, chunk->GetVector3Array(Nimb::kItemNormal), vertices, 12);
    if (faceNormals > 0) {
        float* to = chunk->GetFaceNormalArray();
        if (to == nullptr)
            return kMeshMissingArray;
        ReadStrided(file_, Nimb::VertexItemPtr{12, to}, faceNormals, 12);
    }
    if (extraFlags & 1)
        ReadStrided(file_, chunk->GetVector3Array(Nimb::kItemExtraVector), vertices, 12);
    return file_.Position() == end ? kMeshOk : kMeshBadData;
}

int VelmarIndexedMeshLODDefinition::ReadLodFaceNeighbours(uint32_t level, uint32_t index) {
    uint64_t end = 0;
    uint32_t version = 0;
    if (int result = OpenChunk(kTagNINF, end, version))
        return result;
    if (version != 100)
        return kMeshBadVersion;
    // The neighbour records go to the chunk that was just read at this index.
    return ReadFaceNeighbourRecords(file_, (*levels_)[level].chunks.Get(index));
}

void VelmarIndexedMeshLODDefinition::PresentLastDistanceLevel() {
    // Distance levels occupy indices 0 to n-1, so the last of them has the greatest distance. That
    // level's chunks, materials, names, totals and skinning mode become the mesh's own.
    if (distances_.empty() || levels_->size() < distances_.size())
        return;
    const LodLevel& level = (*levels_)[distances_.size() - 1];
    chunkCount_ = level.chunkCount;
    totalVertices_ = level.vertexTotal;
    totalFaces_ = level.faceTotal;
    chunks_ = level.chunks;
    materials_ = level.materials;
    chunkNames_ = level.chunkNames;
    hardwareSkinning_ = level.hardwareSkinning;
}

void VelmarIndexedMeshLODDefinition::TakeCullMarkers() {
    static constexpr char kMarker[] = ":cull";
    for (MeshAttachment& attachment : attachments_) {
        const std::string name = attachment.name.c_str();
        // The marker is found case-insensitively but cut out of the original text. "Door:CULL_a"
        // finds it at 4 and becomes "Door" + "_a" = "Door_a". Only the first marker is removed.
        const std::size_t at = Nimb::AsciiLowered(name).find(kMarker);
        if (at == std::string::npos)
            continue;
        const std::string bare = name.substr(0, at) + name.substr(at + sizeof kMarker - 1);
        attachment.name = bare.c_str();
        cullList_.push_back(attachment.name);
    }
}

void VelmarIndexedMeshLODDefinition::BuildSkeletonFromBoneTable() {
    if (boneTable_.empty())
        return;
    // The indexed definition builds a tree from records of the same fields
    // and rules; the parent names it settles go back into the table.
    influences_.clear();
    // Parent names are copied back by index, so this relies on influences_ keeping the table's
    // order through BuildSkeleton.
    for (const LodBone& bone : boneTable_) {
        Nimb::InfluenceDefinition& influence = influences_.emplace_back();
        influence.boneName = bone.name;
        influence.secondName = bone.parentName;
        std::copy(bone.position, bone.position + 3, influence.position);
        std::copy(bone.rotation, bone.rotation + 9, influence.rotation);
    }
    BuildSkeleton();
    for (std::size_t i = 0; i < boneTable_.size(); ++i)
        boneTable_[i].parentName = influences_[i].secondName;
    // The LOD definition keeps its influences per level in boneTable_, so the temporary records
    // are dropped.
    influences_.clear();
}

void VelmarIndexedMeshLODDefinition::SetupSkinning() {
    // The bone's table index b is passed as its palette slot. Levels past the table, empty groups
    // and groups past a level's kept chunkCount are skipped.
    for (uint32_t b = 0; b < boneTable_.size(); ++b)
        for (const LodBone::LevelInfluences& entry : boneTable_[b].levels) {
            if (entry.level >= levels_->size())
                continue;
            const LodLevel& level = (*levels_)[entry.level];
            for (const auto& group : entry.groups)
                if (!group.records.empty() && group.chunkIndex < level.chunkCount)
                    WriteGroupSkinning(level.chunks.Get(group.chunkIndex), b, group);
        }
}

void VelmarIndexedMeshLODDefinition::MergeLevelInfluences(
    const std::vector<Nimb::InfluenceDefinition>& influences) {
    // AddLevelMesh calls this before it pushes the record, so `level` is the index that record
    // will take.
    const uint32_t level = uint32_t(levels_->size());
    for (LodBone& bone : boneTable_) {
        LodBone::LevelInfluences& entry = bone.levels.emplace_back();
        entry.level = level;
        // A bone takes the groups of the first influence that carries its name. A bone without one
        // still gets an empty entry, so each bone has an entry for this level.
        for (const auto& influence : influences)
            if (influence.boneName == bone.name) {
                entry.groups = influence.groups;
                break;
            }
    }
}

int VelmarIndexedMeshLODDefinition::AddLevelMesh(std::unique_ptr<VelmarIndexedMeshDefinition> mesh,
                                                 bool first) {
    const auto& influences = mesh->GetInfluences();
    // The first mesh supplies placement, extents, box, attachments, the bone table and a cloned
    // bone tree. Later meshes are compared only by their attachment and bone counts.
    if (first) {
        std::copy(mesh->GetPosition(), mesh->GetPosition() + 3, position_);
        std::copy(mesh->GetOrientation(), mesh->GetOrientation() + 4, orientation_);
        std::copy(mesh->GetMaxExtent(), mesh->GetMaxExtent() + 3, maxExtent_);
        std::copy(mesh->GetMinExtent(), mesh->GetMinExtent() + 3, minExtent_);
        boundingBox_ = mesh->GetBoundingBox();
        attachments_ = mesh->GetAttachments();
        boneCount_ = uint32_t(influences.size());
        boneTable_.clear();
        for (uint32_t b = 0; b < influences.size(); ++b) {
            const Nimb::InfluenceDefinition& influence = mesh->InfluenceForBone(b);
            LodBone& bone = boneTable_.emplace_back();
            bone.name = influence.boneName;
            bone.parentName = influence.secondName;
            std::copy(influence.position, influence.position + 3, bone.position);
            std::copy(influence.rotation, influence.rotation + 9, bone.rotation);
        }
        rootBone_.reset();
        if (const Nimb::ParticleBone* root = mesh->GetRootBone())
            rootBone_ = CloneBoneTree(*root);
    } else if (mesh->GetAttachments().size() != attachments_.size() ||
               influences.size() != boneCount_) {
        return kMeshBadData;
    }

    LodLevel record;
    record.chunkCount = mesh->GetChunkCount();
    record.vertexTotal = mesh->GetTotalVertices();
    record.faceTotal = mesh->GetTotalFaces();
    record.chunks = mesh->GetChunks();
    record.materials = mesh->GetMaterials();
    record.hardwareSkinning = mesh->GetHardwareSkinning();
    for (uint32_t c = 0; c < record.chunkCount; ++c) {
        const Nimb::PString* name = mesh->GetChunkName(c);
        record.chunkNames.push_back(name ? *name : Nimb::PString());
    }
    // The larger box replaces the stored one whole. For example, a stored box from (0,0,0) to
    // (1,1,1) spans 3, while (-2,0,0) to (0,1,1) spans 6, so it replaces the stored box.
    if (SquaredSpan(mesh->GetMinExtent(), mesh->GetMaxExtent()) >
        SquaredSpan(minExtent_, maxExtent_)) {
        std::copy(mesh->GetMaxExtent(), mesh->GetMaxExtent() + 3, maxExtent_);
        std::copy(mesh->GetMinExtent(), mesh->GetMinExtent() + 3, minExtent_);
    }
    if (!boneTable_.empty())
        MergeLevelInfluences(influences);
    levels_->push_back(std::move(record));
    // The mesh is kept until CompleteLoad binds its textures.
    levelMeshes_.push_back(std::move(mesh));
    // The "lm" reader refuses influences outside their level, so a
    // description that has them would save a file that cannot be read.
    const uint32_t level = uint32_t(levels_->size() - 1);
    for (const LodBone& bone : boneTable_)
        if (const LodBone::LevelInfluences* entry = bone.ForLevel(level))
            for (const auto& group : entry->groups)
                if (group.chunkIndex >= (*levels_)[level].chunkCount)
                    return kMeshBadData;
    return LevelInfluencesValid(level) ? kMeshOk : kMeshBadData;
}

void VelmarIndexedMeshLODDefinition::FinishLevels() {
    // Used when the levels come from AddLevelMesh. It sets the count, presents the last distance
    // level and cuts the cull markers, as Load does for a file.
    levelCount_ = uint32_t(levels_->size());
    PresentLastDistanceLevel();
    TakeCullMarkers();
}

int VelmarIndexedMeshLODDefinition::CompleteLoad(Nimb::Display* display) {
    for (auto& mesh : levelMeshes_)
        mesh->BindTextures();
    levelMeshes_.clear();

    // Equal materials of later levels become the earlier levels' objects.
    LodLevelTable& levels = *levels_;
    // Each material of a later level is compared with the earlier levels in level and slot order.
    // The first one with the same type name that IsEqual accepts takes its slot. For example, a
    // level 2 slot equal to level 0's slot 3 ends up holding that level 0 object.
    for (std::size_t i = 1; i < levels.size(); ++i)
        for (uint32_t j = 0; j < levels[i].materials.Count(); ++j) {
            Material* mine = levels[i].materials.Get(j);
            if (mine == nullptr)
                continue;
            Material* found = nullptr;
            for (std::size_t k = 0; k < i && found == nullptr; ++k)
                for (uint32_t n = 0; n < levels[k].materials.Count() && found == nullptr; ++n) {
                    Material* other = levels[k].materials.Get(n);
                    if (other != nullptr && other->GetTypeName() == mine->GetTypeName() &&
                        other->IsEqual(mine))
                        found = other;
                }
            if (found != nullptr && found != mine) {
                // The slot now holds the earlier object, so that object gains a reference.
                found->AddRef();
                levels[i].materials.Set(j, found);
            }
        }

    if (display == nullptr)
        return kMeshOk;
    int result = kMeshOk;
    // Every chunk's buffers are tried. Any failure makes the whole call report kMeshBufferFailed
    // after all chunks have been tried.
    for (LodLevel& level : levels)
        for (uint32_t c = 0; c < level.chunkCount; ++c)
            if (GeometryChunk* chunk = level.chunks.Get(c);
                chunk != nullptr && !chunk->InitializeBuffers(display, true))
                result = kMeshBufferFailed;
    return result;
}

uint64_t VelmarIndexedMeshLODDefinition::EstimateDataSize() const {
    uint64_t size = 4 * (75 * uint64_t(boneTable_.size()) + 13 * uint64_t(attachments_.size()) +
                         distances_.capacity()) +
                    12 * uint64_t(namedLevels_->size()) + 40 * uint64_t(levels_->size());
    // A chunk adds its vertex size times its vertex count, plus 2 bytes per index. For example,
    // 32-byte vertices with 100 vertices and 300 indices add 3200 + 600 = 3800.
    for (const LodLevel& level : *levels_)
        for (uint32_t c = 0; c < level.chunkCount; ++c)
            if (const GeometryChunk* chunk = level.chunks.Get(c))
                size += uint64_t(chunk->GetVertexSize()) * chunk->GetNumVertices() +
                        2 * uint64_t(chunk->GetNumIndices());
    // The influence records: 12 bytes a group, 20 a record.
    for (const LodBone& bone : boneTable_)
        for (const auto& entry : bone.levels)
            for (const auto& group : entry.groups)
                size += 12 + 20 * uint64_t(group.records.size());
    return size;
}

uint32_t VelmarIndexedMeshLODDefinition::GetMaxInfluencesPerVertex(uint32_t level,
                                                                   uint32_t chunk) const {
    // Counts how many records each vertex of the chunk gets across all bones. A vertex named by
    // bones A and B scores 2, and the highest score is returned.
    std::unordered_map<uint32_t, uint32_t> perVertex;
    uint32_t most = 0;
    for (const LodBone& bone : boneTable_)
        if (const LodBone::LevelInfluences* entry = bone.ForLevel(level))
            for (const auto& group : entry->groups)
                if (group.chunkIndex == chunk)
                    for (const auto& r : group.records)
                        most = std::max(most, ++perVertex[r.vertex]);
    return most;
}

uint32_t VelmarIndexedMeshLODDefinition::GetMaxInfluencesPerVertex(uint32_t level) const {
    uint32_t most = 0;
    // A level past the table gives 0; otherwise the result is the largest per-chunk value over the
    // level's kept chunks.
    if (level < levels_->size())
        for (uint32_t c = 0; c < (*levels_)[level].chunkCount; ++c)
            most = std::max(most, GetMaxInfluencesPerVertex(level, c));
    return most;
}

uint32_t VelmarIndexedMeshLODDefinition::GetBonesPerChunk(uint32_t level, uint32_t chunk) const {
    uint32_t bones = 0;
    for (const LodBone& bone : boneTable_)
        if (const LodBone::LevelInfluences* entry = bone.ForLevel(level))
            for (const auto& group : entry->groups)
                if (group.chunkIndex == chunk) {
                    // The break counts each bone once, even if it has several groups on the same
                    // chunk.
                    ++bones;
                    break;
                }
    return bones;
}

uint32_t VelmarIndexedMeshLODDefinition::GetBonesPerChunk(uint32_t level) const {
    uint32_t most = 0;
    if (level < levels_->size())
        for (uint32_t c = 0; c < (*levels_)[level].chunkCount; ++c)
            most = std::max(most, GetBonesPerChunk(level, c));
    return most;
}

// Counts root and all of its descendants recursively; null gives 0.
uint32_t VelmarIndexedMeshLODDefinition::CountBones(const Nimb::ParticleBone* root) {
    if (root == nullptr)
        return 0;
    uint32_t count = 1;
    for (std::size_t i = 0; i < root->GetNumChildren(); ++i)
        count += CountBones(root->GetChild(i));
    return count;
}

int VelmarIndexedMeshLODDefinition::FindMaterialIndex(const std::vector<Material*>& table,
                                                      const Material* material) {
    // Compares by pointer only and returns the first matching index, or -1.
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i] == material)
            return int(i);
    return -1;
}

bool VelmarIndexedMeshLODDefinition::HasNamedLevel(const char* name) const {
    return FindNamedLevel(name) >= 0;
}

int32_t VelmarIndexedMeshLODDefinition::FindNamedLevel(const char* name) const {
    // The comparison is exact, while the names were stored lower-cased. A name must be passed in
    // lower case to match, and the first match wins.
    for (const LodNamedLevel& entry : *namedLevels_)
        if (std::strcmp(entry.name.c_str(), name) == 0)
            return entry.level;
    return -1;
}

bool VelmarIndexedMeshLODDefinition::IsNumericText(const char* text) {
    // Only digits and dots are allowed. "1.2.3" passes, and text with no characters also passes.
    for (const char* p = text; *p; ++p)
        if (std::strchr("1234567890.", *p) == nullptr)
            return false;
    return true;
}

int LoadFromResourceText(Nimb::RenderKernel* kernel, VelmarIndexedMeshLODDefinition& definition,
                         Nimb::Resource* resource, const char* name) {
    // A kernel with a material manager is required. The display may be null; it then also decides
    // the default colour.
    if (kernel == nullptr || kernel->GetMaterialManager() == nullptr)
        return kMeshMissingArgument;
    Nimb::Display* display = kernel->GetDisplay();
    return definition.LoadLodText(display, kernel->GetMaterialManager(), resource, name,
                                  DisplayDefaultColor(display));
}

int LoadFromResourceFile(Nimb::RenderKernel* kernel, VelmarIndexedMeshLODDefinition& definition,
                         Nimb::Resource* resource, const char* name) {
    if (kernel == nullptr || kernel->GetMaterialManager() == nullptr)
        return kMeshMissingArgument;
    Nimb::Display* display = kernel->GetDisplay();
    // The file is opened first. A failure there returns its own code without loading.
    if (int result = definition.OpenFile(resource, name))
        return result;
    return definition.Load(display, kernel->GetMaterialManager(), resource, name,
                           DisplayDefaultColor(display));
}

}  // namespace Velmar
