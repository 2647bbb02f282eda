// VelmarIndexedMeshDefinition: the "im" file readers.
//
// Every count read from the file is checked against the bytes that remain,
// times the smallest record it needs, before anything is allocated for it, so
// a short or crafted file ends with kMeshBadData instead of large zero-filled
// blocks.
#include "mesh/indexed_mesh_definition.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/kernel/ascii.h"
#include "engine/vector_math.h"
#include "mesh/mesh_read_helpers.h"

namespace Velmar {

namespace {

using Nimb::GeometryChunk;
using Nimb::Material;
using Nimb::MemoryFile;

// Smallest encodings, for the count checks.
constexpr uint64_t kMinString = 4;
constexpr uint64_t kMinChunk = 16;  // "CHNK" header and its ignored word
constexpr uint64_t kMinProperty = 2 * kMinString;
// Slot word, shortest string and value float.
constexpr uint64_t kMinTexture = 4 + kMinString + 4;
// Two names, a 3-float position, a 9-float rotation and the group count: 60 bytes in all.
constexpr uint64_t kMinInfluence = 2 * kMinString + 12 + 36 + 4;
// The chunk index and record count words.
constexpr uint64_t kMinGroup = 8;
// Vertex word, weight float and 3-float position.
constexpr uint64_t kInfluenceRecord = 20;
// The BONE tag, size and version, its name, a 3-float position, a 4-float orientation and the
// child count: 48 bytes.
constexpr uint64_t kMinBone = 12 + kMinString + 12 + 16 + 4;
// Name, 9-float rotation and 3-float position.
constexpr uint64_t kAttachmentRecord = kMinString + 36 + 12;
constexpr uint64_t kFaceNeighbourRecord = 12;

}  // namespace

// With no display every bit is set.
uint32_t DisplayDefaultColor(const Nimb::Display* display) {
    return display ? display->DefaultColor() : 0xFFFFFFFF;
}

namespace meshread {

// The low five bits of a GEOM record's flags select the entry, which gives the chunk's primitive
// type; e.g. flags 0x24 have low bits 4 and give kIndexedTriangleList, while low bits 3 match
// nothing and fail the read.
const LayoutEntry kLayouts[6] = {
    {0, Material::kType5}, {1, Material::kType3},
    {2, Material::kType4}, {4, Material::kIndexedTriangleList},
    {8, Material::kType1}, {16, Material::kType2},
};

// Divides rather than multiplies, so a huge count cannot overflow: with 100 bytes left and 12-byte
// records, up to 8 fit. A failure marks the file overrun, which Load's final check sees even when
// the caller drops the result. recordSize must not be 0.
bool FitsIn(MemoryFile& file, uint64_t count, uint64_t recordSize) {
    if (count <= file.Remaining() / recordSize)
        return true;
    file.MarkOverrun();
    return false;
}

// No chunk, or a chunk with no faces, reads nothing; once the count check has passed, the words
// are read without checking each result, and the array replaces the chunk's neighbour data.
int ReadFaceNeighbourRecords(MemoryFile& file, GeometryChunk* chunk) {
    const uint32_t faces = chunk ? chunk->GetNumFaces() : 0;
    if (faces == 0)
        return kMeshOk;
    if (!FitsIn(file, faces, kFaceNeighbourRecord))
        return kMeshBadData;
    auto neighbours = std::make_shared<std::vector<GeometryChunk::FaceNeighbors>>(faces);
    for (auto& record : *neighbours)
        for (uint32_t& n : record.neighbor)
            (void)file.ReadU32(n);
    chunk->SetFaceNeighborArray(std::move(neighbours));
    return kMeshOk;
}

// Stops at the first failed read; the values already read stay written.
bool ReadFloats(MemoryFile& file, float* out, int n) {
    for (int i = 0; i < n; ++i)
        if (!file.ReadFloat(out[i]))
            return false;
    return true;
}

// Copies straight from the file's bytes with no bounds check of its own, so the caller must have
// checked that count * size bytes remain. With no destination the bytes are still skipped, keeping
// the file in step with the next item.
void ReadStrided(MemoryFile& file, Nimb::VertexItemPtr to, uint32_t count, uint32_t size) {
    const uint8_t* from = file.Start() + file.Position();
    if (to.pointer != nullptr) {
        auto* dst = static_cast<uint8_t*>(to.pointer);
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(dst + std::size_t(i) * to.stride, from + std::size_t(i) * size, size);
    }
    (void)file.Skip(std::size_t(count) * size);
}

// The result points into path after the last '/' or '\\', e.g. "a\\b/c.im" gives "c.im".
const char* BareName(const char* path) {
    const char* bare = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            bare = p + 1;
    return bare;
}
}  // namespace meshread

namespace {

using namespace meshread;

// A "GEOM" record's flags and counts, as read before its body.
struct GeometryCounts {
    uint32_t flags = 0;
    // Read only from version 201; bit 0 adds a per-vertex extra vector after the face normals.
    uint32_t extraFlags = 0;
    const LayoutEntry* layout = nullptr;
    uint32_t vertices = 0;
    uint32_t faces = 0;
    uint32_t indices = 0;
    uint32_t faceNormals = 0;
    // Texture coordinate sets per vertex; stays 1 when the version stores no set count.
    uint32_t sets = 1;
    // Blend count per vertex, 0 before version 102.
    uint32_t blend = 0;
};

// Reads the flags, the layout and the counts, each count within the chunk
// limit; false when they are short or out of range.
bool ReadGeometryCounts(MemoryFile& file, int32_t version, GeometryCounts& c) {
    // Version 150 reads the set count and the blend count; 200 reads only the blend count, so its
    // records carry one set; 101 reads neither.
    float ignored = 0;
    if (!file.ReadU32(c.flags) || (version >= 201 && !file.ReadU32(c.extraFlags)))
        return false;
    for (const auto& entry : kLayouts)
        if (entry.layout == (c.flags & 0x1F))
            c.layout = &entry;
    if (c.layout == nullptr)
        return false;
    if (!file.ReadFloat(ignored) || !file.ReadU32(c.vertices) || !file.ReadU32(c.faces) ||
        !file.ReadU32(c.indices) || !file.ReadU32(c.faceNormals))
        return false;
    // Any count above kMaxChunkElements fails here, before anything is sized by it.
    if (c.vertices > kMaxChunkElements || c.faces > kMaxChunkElements ||
        c.indices > kMaxChunkElements || c.faceNormals > kMaxChunkElements)
        return false;
    if (version >= 103 && version <= 199 && !file.ReadU32(c.sets))
        return false;
    if (version >= 102 && !file.ReadU32(c.blend))
        return false;
    return true;
}

// The vertex records: a position and up to eight texture coordinate sets
// each; every vertex colour starts as the default colour.
int ReadVertexRecords(MemoryFile& file, GeometryChunk* chunk, const GeometryCounts& c,
                      uint64_t record, bool skinning, bool floatWeights, uint32_t defaultColor) {
    const uint32_t vertices = c.vertices, sets = c.sets;
    const Nimb::VertexItemPtr positions = chunk->GetVector3Array(Nimb::kItemPosition);
    const Nimb::VertexItemPtr colorItem = chunk->GetUDwordArray(Nimb::kItemColor);
    if (skinning)
        if (int r = FillDefaultSkinning(chunk, vertices, c.blend, floatWeights); r != kMeshOk)
            return r;
    if (positions.pointer == nullptr)
        return kMeshMissingArray;
    Nimb::VertexItemPtr uvs[8];
    for (uint32_t s = 0; s < sets && s < 8; ++s)
        uvs[s] = chunk->GetVector2Array(Nimb::kItemTexCoord0 + int(s));
    // Reads straight from the buffer; ReadGeometry has checked that every record is present.
    const uint8_t* from = file.Start() + file.Position();
    auto* pos = static_cast<uint8_t*>(positions.pointer);
    auto* col = static_cast<uint8_t*>(colorItem.pointer);
    for (uint32_t v = 0; v < vertices; ++v, from += record) {
        std::memcpy(pos + std::size_t(v) * positions.stride, from, 12);
        // Every colour starts as the default; files of versions 104 to 199 overwrite it later.
        if (col != nullptr)
            std::memcpy(col + std::size_t(v) * colorItem.stride, &defaultColor, 4);
        for (uint32_t s = 0; s < sets && s < 8; ++s)
            if (uvs[s].pointer != nullptr)
                std::memcpy(static_cast<uint8_t*>(uvs[s].pointer) + std::size_t(v) * uvs[s].stride,
                            from + 12 + 8 * s, 8);
    }
    (void)file.Skip(std::size_t(vertices * record));
    return kMeshOk;
}

// The 16-bit indices, each of which must name a vertex.
int ReadIndices(MemoryFile& file, GeometryChunk* chunk, uint32_t indices, uint32_t vertices) {
    uint16_t* to = chunk->GetIndexArray();
    if (to == nullptr)
        return kMeshMissingArray;
    const uint8_t* from = file.Start() + file.Position();
    for (uint32_t i = 0; i < indices; ++i) {
        to[i] = uint16_t(from[2 * i] | from[2 * i + 1] << 8);
        if (to[i] >= vertices)
            return kMeshBadData;
    }
    (void)file.Skip(std::size_t(indices) * 2);
    return kMeshOk;
}

// The file's vertex colours, in the display's colour order when there is one.
void ReadVertexColors(MemoryFile& file, GeometryChunk* chunk, uint32_t vertices,
                      Nimb::Display* display) {
    // All colours are read first so the display converts them in one call.
    std::vector<uint32_t> fileColors(vertices);
    for (uint32_t& c : fileColors)
        (void)file.ReadU32(c);
    if (display != nullptr)
        display->ConvertColorArray(fileColors.data(), fileColors.size());
    const Nimb::VertexItemPtr colorItem = chunk->GetUDwordArray(Nimb::kItemColor);
    if (colorItem.pointer != nullptr)
        for (uint32_t v = 0; v < vertices; ++v)
            std::memcpy(
                static_cast<uint8_t*>(colorItem.pointer) + std::size_t(v) * colorItem.stride,
                &fileColors[v], 4);
}

}  // namespace

// Binds every vertex wholly to palette slot 0. With floats the first weight is 1 and the other
// blend - 1 are 0, in the array blend - 1 past kItemWeights1; otherwise one packed word 0xFF000000
// is written. Blend above 4 with floats, or a missing array, gives kMeshMissingArray.
int FillDefaultSkinning(GeometryChunk* chunk, uint32_t vertices, uint32_t blend, bool floats) {
    Nimb::VertexItemPtr indexItem = chunk->GetUDwordArray(Nimb::kItemBlendIndices);
    Nimb::VertexItemPtr weights;
    if (floats)
        weights = blend <= 4 ? chunk->GetFloatArray(Nimb::kItemWeights1 + int(blend) - 1)
                             : Nimb::VertexItemPtr{};
    else
        weights = chunk->GetUDwordArray(Nimb::kItemPackedWeights);
    if (weights.pointer == nullptr || indexItem.pointer == nullptr)
        return kMeshMissingArray;
    for (uint32_t v = 0; v < vertices; ++v) {
        auto* w = static_cast<uint8_t*>(weights.pointer) + std::size_t(v) * weights.stride;
        if (floats) {
            float first = 1.0f, zero = 0.0f;
            std::memcpy(w, &first, 4);
            for (uint32_t k = 1; k < blend; ++k)
                std::memcpy(w + 4 * k, &zero, 4);
        } else {
            const uint32_t packed = 0xFF000000u;
            std::memcpy(w, &packed, 4);
        }
        // An index word of zero names slot 0 in each of its four positions.
        std::memset(static_cast<uint8_t*>(indexItem.pointer) + std::size_t(v) * indexItem.stride, 0,
                    4);
    }
    return kMeshOk;
}

VelmarIndexedMeshDefinition::VelmarIndexedMeshDefinition(const GeometryOptions& options)
    : options_(options) {}

VelmarIndexedMeshDefinition::~VelmarIndexedMeshDefinition() {
    // The collision job reads the chunks and may store its tree: it ends first.
    collisionJob_.reset();
    // Each pending material holds the reference CreateChunkMaterial added.
    for (auto& binding : pending_)
        binding.material->Release();
}

// Without a resource or database there is nothing to open; name_ takes the resolved path even when
// the open fails.
int VelmarIndexedMeshDefinition::OpenFile(Nimb::Resource* resource, const char* name) {
    if (resource == nullptr || resource->GetDatabase() == nullptr)
        return kMeshNoData;
    const Nimb::String path = resource->GetDatabase()->GetFileName(name);
    name_ = path.Text();
    return file_.Open(path.Text()) == 0 ? kMeshOk : kMeshNoData;
}

// Null when i is past either the chunk count or the names kept.
const Nimb::PString* VelmarIndexedMeshDefinition::GetChunkName(uint32_t i) const {
    return i < chunkCount_ && i < chunkNames_.size() ? &chunkNames_[i] : nullptr;
}

std::string VelmarIndexedMeshDefinition::TexturePath(const char* file) const {
    // Texture names are looked up in the mesh's own folder (the resource
    // path up to its file name, its own separator kept), by a lower-case key.
    const char* path = resource_ ? resource_->GetName().c_str() : "";
    // E.g. resource "Art/Hero/hero.im" and file "Tex\\Skin.dds" give "art/hero/skin.dds".
    return Nimb::AsciiLowered(std::string(path, BareName(path)) + BareName(file));
}

// E.g. "Art/Hero/hero.im" gives "Art/Hero"; a path with no separator gives an empty folder.
std::string VelmarIndexedMeshDefinition::ResourceFolder() const {
    const char* path = resource_ ? resource_->GetName().c_str() : "";
    const char* bare = BareName(path);
    // The folder keeps the resource path's own separators, without the last.
    return bare == path ? std::string() : std::string(path, bare - 1);
}

// Asks the display about hardware skinning and caps the chunk count; influences and then
// attachments are read only while bytes of the body remain. The file is closed only on success.
int VelmarIndexedMeshDefinition::Load(Nimb::Display* display, Nimb::MaterialManager* manager,
                                      Nimb::Resource* resource, const char*,
                                      uint32_t defaultColor) {
    uint64_t end = 0;
    if (int result = LoadHeaderAndChunks(display, manager, resource, defaultColor, true,
                                         kMaxMeshChunks, end))
        return result;
    if (file_.Position() < end)
        (void)ReadInfluences();
    if (file_.Position() < end)
        (void)ReadAttachments();
    SumTotals();
    // A read the data could not satisfy is a fault even where its reader's
    // result is not looked at.
    if (file_.Position() != end || file_.Overran())
        return kMeshBadData;
    Finish(true);
    file_.Close();
    return kMeshOk;
}

int VelmarIndexedMeshDefinition::LoadHeaderAndChunks(Nimb::Display* display,
                                                     Nimb::MaterialManager* manager,
                                                     Nimb::Resource* resource,
                                                     uint32_t defaultColor, bool askDisplay,
                                                     uint32_t maxChunks, uint64_t& end) {
    if (manager == nullptr)
        return kMeshMissingArgument;
    display_ = display;
    manager_ = manager;
    resource_ = resource;
    defaultColor_ = defaultColor;
    displayHardwareSkinning_ = askDisplay && display != nullptr &&
                               display->GetCapability(Nimb::kCapabilityHardwareSkinning);
    // GeometryHint compares the mesh's bone count with this palette limit of 24 before it chooses
    // hardware skinning.
    if (displayHardwareSkinning_)
        bonePaletteLimit_ = 24;

    if (!file_.HasData())
        return kMeshNoData;
    uint32_t tag = 0, bodySize = 0;
    if (!file_.ReadTag(tag) || tag != Nimb::kNIRFTag || !file_.ReadU32(bodySize))
        return kMeshBadData;
    // The NIRF tag and size word take 8 bytes, so a body size of 1000 ends the data at byte 1008.
    end = 8 + uint64_t(bodySize);
    if (!file_.ReadTag(tag) || tag != kTagIDXM)
        return kMeshBadData;

    if (int result = ReadInfo())
        return result;
    // Without a fixed limit the count is still held to what the bytes can carry.
    if ((maxChunks != 0 && chunkCount_ > maxChunks) || !FitsIn(file_, chunkCount_, kMinChunk))
        return kMeshBadData;
    chunks_.Create(chunkCount_);
    materials_.Create(chunkCount_);

    // i advances only past kept chunks, so a dropped chunk's index is read again from the next
    // "CHNK".
    for (uint32_t i = 0; i < chunkCount_;) {
        if (int result = ReadChunk(i))
            return result;
        GeometryChunk* chunk = chunks_.Get(i);
        if (chunk == nullptr || chunk->GetNumVertices() == 0 || chunk->GetNumFaces() == 0 ||
            chunk->GetNumIndices() == 0) {
            // The next "CHNK" takes this index; its name goes with it, so
            // later names (and the bones bound by them) keep their chunks.
            if (chunks_.Count() > i)
                chunks_.RemoveLast();
            if (materials_.Count() > i)
                materials_.RemoveLast();
            if (chunkNames_.size() > i)
                chunkNames_.pop_back();
            --chunkCount_;
        } else {
            ++i;
        }
    }
    return kMeshOk;
}

// Sums over the first chunkCount_ chunks, every one of which must be present.
void VelmarIndexedMeshDefinition::SumTotals() {
    totalVertices_ = totalFaces_ = 0;
    for (uint32_t i = 0; i < chunkCount_; ++i) {
        totalVertices_ += chunks_.Get(i)->GetNumVertices();
        totalFaces_ += chunks_.Get(i)->GetNumFaces();
    }
}

// The block's size word is not used; the fields present depend on the version, and version 104
// skips six further words.
int VelmarIndexedMeshDefinition::ReadInfo() {
    uint32_t tag = 0, size = 0, version = 0;
    if (!file_.ReadTag(tag) || tag != kTagINFO || !file_.ReadU32(size) || !file_.ReadU32(version))
        return kMeshBadData;
    if (version < 100 || version > 104)
        return kMeshBadVersion;
    if (!ReadFloats(file_, position_, 3) || !ReadFloats(file_, orientation_, 4) ||
        !file_.ReadU32(chunkCount_))
        return kMeshBadData;
    if (version >= 102 && (!file_.ReadU32(influencesPerVertex_) || !file_.ReadU32(boneCount_)))
        return kMeshBadData;
    if (version == 104 && !file_.Skip(6 * 4))
        return kMeshBadData;
    return kMeshOk;
}

// The chunk's end comes from its size word and the position after it; it only decides whether a
// NINF block is looked for, and the reader does not seek to it.
int VelmarIndexedMeshDefinition::ReadChunk(uint32_t index) {
    uint32_t tag = 0, ignored = 0;
    int32_t size = 0, version = 0;
    if (!file_.ReadTag(tag) || tag != kTagCHNK || !file_.ReadI32(size))
        return kMeshBadData;
    const int64_t end = int64_t(file_.Position()) + size;
    if (!file_.ReadI32(version))
        return kMeshBadData;
    if (version != 100)
        return kMeshBadVersion;
    if (!file_.ReadU32(ignored))
        return kMeshBadData;
    if (int result = ReadMaterial(index))
        return result;
    if (int result = ReadGeometry(index))
        return result;
    if (int64_t(file_.Position()) < end && file_.PeekTag(tag) && tag == kTagNINF)
        return ReadFaceNeighbours(index);
    return kMeshOk;
}

int VelmarIndexedMeshDefinition::ReadMaterial(uint32_t index) {
    uint32_t tag = 0, size = 0, version = 0;
    if (!file_.ReadTag(tag) || tag != kTagMATL || !file_.ReadU32(size) || !file_.ReadU32(version))
        return kMeshBadData;
    if (version != 102 && version != 103)
        return kMeshBadVersion;

    MeshMaterialDesc desc;
    std::string name;
    if (!ReadPaddedString(file_, name))
        return kMeshBadData;
    const std::string folder = ResourceFolder();
    const char* owner = resource_ ? resource_->GetOwnerName().c_str() : "";
    // The name becomes owner*folder*name, e.g. owner "game", folder "Art/Hero" and name "skin"
    // give "game*Art/Hero*skin".
    desc.name = (std::string(owner) + "*" + folder + "*" + name).c_str();

    uint32_t properties = 0;
    if (!file_.ReadU32(properties))
        return kMeshBadData;
    // The property count is capped and must fit the remaining bytes at two shortest strings each.
    if (properties > kMaxMaterialProperties || !FitsIn(file_, properties, kMinProperty))
        return kMeshBadData;
    desc.properties.reserve(properties);
    for (uint32_t i = 0; i < properties; ++i) {
        std::string key, value;
        if (!ReadPaddedString(file_, key) || !ReadPaddedString(file_, value))
            return kMeshBadData;
        desc.properties.emplace_back(std::move(key), std::move(value));
    }

    uint32_t flag = 0;
    // Four RGB colours (diffuse, ambient, specular, emissive), then the power.
    float colors[13];
    if (!file_.ReadU32(flag) || !file_.ReadFloat(desc.value) || !ReadFloats(file_, colors, 13))
        return kMeshBadData;
    desc.flag = flag != 0;
    Nimb::DisplayMaterial& m = desc.displayMaterial;
    float* targets[4] = {m.diffuse, m.ambient, m.specular, m.emissive};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 3; ++k)
            targets[c][k] = colors[c * 3 + k];
    m.power = colors[12];
    // The emissive colour is halved.
    Nimb::Vector4Scale(m.emissive, m.emissive, 0.5f);
    // Version 102 stores no usable specular: it is cleared and the power set to 10; version 103
    // keeps its power but raises it to at least 10.
    if (version == 102) {
        std::fill(m.specular, m.specular + 4, 0.0f);
        m.power = 10.0f;
    } else if (m.power < 10.0f) {
        m.power = 10.0f;
    }

    uint32_t textures = 0;
    if (!file_.ReadU32(textures) || !FitsIn(file_, textures, kMinTexture))
        return kMeshBadData;
    desc.textures.reserve(textures);
    for (uint32_t i = 0; i < textures; ++i) {
        uint32_t slot = 0;
        std::string file;
        Material::TextureDef def;
        if (!file_.ReadU32(slot) || !ReadPaddedString(file_, file) || !file_.ReadFloat(def.value))
            return kMeshBadData;
        // Texture names are resolved against the mesh's folder and lowered.
        const std::string key = TexturePath(file.c_str());
        def.slot = int(slot);
        def.fileName = key.c_str();
        desc.textures.push_back(std::move(def));
    }
    return CreateChunkMaterial(manager_, resource_, index, desc);
}

// Looks the name up; a miss is recorded with the resource and fails unless the resource allows
// substitutes, which are asked for under the name's second part, the type token and the manager's
// default type name, keeping the name first asked for. Without a manager a NullMaterial named by
// the first part stands in.
int VelmarIndexedMeshDefinition::CreateChunkMaterial(Nimb::MaterialManager* manager,
                                                     Nimb::Resource* resource, uint32_t index,
                                                     const MeshMaterialDesc& desc) {
    Material* material = nullptr;
    if (manager != nullptr) {
        const int answer = manager->Lookup(&material, desc.name.c_str());
        if (answer != Nimb::MaterialManager::kFound) {
            material = nullptr;
            if (resource != nullptr)
                resource->MissingMaterials().push_back(desc.name.c_str());
            if (resource == nullptr || !resource->GetAllowSubstitutes())
                return answer == Nimb::MaterialManager::kUnknown ? kMeshNoMaterial
                                                                 : kMeshMaterialFailed;
            std::string first, second;
            Nimb::MaterialManager::SplitDecoratedMaterialName(desc.name.c_str(), first, second);
            const std::string request =
                second + Material::kDecoratedTypeToken + manager->GetDefaultTypeName().c_str();
            if (manager->Lookup(&material, request.c_str()) != Nimb::MaterialManager::kFound)
                return kMeshMaterialFailed;
            material->SetRequestName(desc.name);
        }
        // A resource's priority goes to the material; without a resource it is 0.
        material->SetResourcePriority(resource ? resource->GetPriority() : 0.0f);
    } else {
        std::string first, second;
        Nimb::MaterialManager::SplitDecoratedMaterialName(desc.name.c_str(), first, second);
        material = new Nimb::NullMaterial(first.c_str());
        material->SetCreationType(first.c_str());
    }
    // The name it was asked for is the one a writer of the mesh stores.
    if (material->GetRequestName().IsEmpty())
        material->SetRequestName(desc.name);
    material->SetDisplayMaterialProperties(desc.displayMaterial);
    material->SetFlagBit(desc.flag);
    material->SetValue(desc.value);
    // What the file named stays with the material until its textures are bound.
    for (const auto& def : desc.textures)
        material->SetTextureDefinition(def.slot, def.fileName, def.value);
    for (const auto& [key, value] : desc.properties)
        material->AddProperty(key.c_str(), value.c_str());

    while (materials_.Count() <= index)
        materials_.Append();
    materials_.Set(index, material);
    // The added reference is given back by the destructor through pending_, and the binding keeps
    // the texture list for later binding.
    material->AddRef();
    pending_.push_back({desc.textures, material, desc.name});
    return kMeshOk;
}

// The chunk's creation hint from the options; from version 102 on it also
// settles whether the mesh skins in hardware.
Nimb::StandardChunkHint VelmarIndexedMeshDefinition::GeometryHint(int32_t version, uint32_t blend,
                                                                  bool fromConfig) {
    // The dynamic vertex and index hints are 2 unless the options set them.
    Nimb::StandardChunkHint hint(
        options_.dynamicVertex.set ? options_.dynamicVertex.value : uint8_t(2),
        options_.dynamicIndex.set ? options_.dynamicIndex.value : uint8_t(2));
    if (options_.softwareLighting.IsTrue())
        hint.bits |= Nimb::GeometryChunkCreateHint::kSoftwareLighting;

    if (version >= 102) {
        // hardwareSkinning_ is set here and never cleared, so once one chunk qualifies every later
        // chunk of the mesh is treated as hardware skinned; it needs a positive influence count
        // within supportedWeights_, bones within bonePaletteLimit_, a display with hardware
        // skinning and no software-animation option.
        if (influencesPerVertex_ > 0 && influencesPerVertex_ <= supportedWeights_ &&
            boneCount_ <= bonePaletteLimit_ && displayHardwareSkinning_ &&
            !options_.softwareAnimation.IsTrue())
            hardwareSkinning_ = true;
        if (blend > 0) {
            hint.bits |= Nimb::GeometryChunkCreateHint::kBlendData;
            if (hardwareSkinning_) {
                if (options_.hardwareAnimationFloatPrecision.IsTrue())
                    hint.bits |= Nimb::GeometryChunkCreateHint::kFloatWeights;
                // A geometry config sizes the palette to its own mesh.
                hint.weightsPerVertex = fromConfig ? blend : supportedWeights_;
                hint.paletteLimit = fromConfig ? boneCount_ : bonePaletteLimit_;
            } else {
                hint.bits |= Nimb::GeometryChunkCreateHint::kSoftwareSkinning;
            }
        }
    }
    return hint;
}

int VelmarIndexedMeshDefinition::ReadGeometry(uint32_t index) {
    uint32_t tag = 0;
    int32_t size = 0, version = 0;
    if (!file_.ReadTag(tag) || tag != kTagGEOM || !file_.ReadI32(size))
        return kMeshBadData;
    const int64_t end = int64_t(file_.Position()) + size;
    if (!file_.ReadI32(version))
        return kMeshBadData;
    if (version < 101 || version > 201)
        return kMeshBadVersion;

    GeometryCounts counts;
    if (!ReadGeometryCounts(file_, version, counts))
        return kMeshBadData;
    const uint32_t vertices = counts.vertices, indices = counts.indices,
                   faceNormals = counts.faceNormals, blend = counts.blend;

    const Nimb::StandardChunkHint hint = GeometryHint(version, blend);
    Nimb::PString chunkName;
    if (version >= 200 && !ReadPaddedString(file_, chunkName))
        return kMeshBadData;
    // Versions before 200 push an empty name, so names keep their chunk indices.
    chunkNames_.push_back(chunkName);

    // The whole body must be there before the chunk's arrays are allocated.
    const bool colors = version >= 104 && version <= 199;
    // E.g. 100 vertices with 2 sets give 28-byte records; with 300 indices and no colours, face
    // normals or extra vectors the body needs 2800 + 600 + 1200 normal bytes, 4600 in all.
    const uint64_t record = 12 + 8 * uint64_t(counts.sets);
    const uint64_t body = vertices * record + uint64_t(indices) * 2 + uint64_t(vertices) * 12 +
                          (colors ? uint64_t(vertices) * 4 : 0) + uint64_t(faceNormals) * 12 +
                          (counts.extraFlags & 1 ? uint64_t(vertices) * 12 : 0);
    if (body > file_.Remaining())
        return kMeshBadData;

    Material* material = materials_.Get(index);
    GeometryChunk* chunk =
        material ? material->CreateGeometryChunk(vertices, counts.faces, indices, faceNormals,
                                                 counts.layout->type, hint)
                 : nullptr;
    // A chunk without a material, or one its material could not create, fails the load.
    if (chunk == nullptr)
        return kMeshBadData;
    while (chunks_.Count() <= index)
        chunks_.Append();
    chunks_.Set(index, chunk);

    // The items are read in file order: records, indices, normals, colours, face normals, extra
    // vectors; reordering these misreads every later item.
    if (vertices > 0) {
        const bool floats = hint.bits & Nimb::GeometryChunkCreateHint::kFloatWeights;
        if (int r = ReadVertexRecords(file_, chunk, counts, record, hardwareSkinning_ && blend > 0,
                                      floats, defaultColor_);
            r != kMeshOk)
            return r;
    }
    if (indices > 0)
        if (int r = ReadIndices(file_, chunk, indices, vertices); r != kMeshOk)
            return r;
    // Normals are in every body; they are skipped when the chunk has no normal array.
    if (vertices > 0)
        ReadStrided(file_, chunk->GetVector3Array(Nimb::kItemNormal), vertices, 12);
    if (colors && vertices > 0)
        ReadVertexColors(file_, chunk, vertices, display_);
    if (faceNormals > 0) {
        float* to = chunk->GetFaceNormalArray();
        if (to == nullptr)
            return kMeshMissingArray;
        ReadStrided(file_, Nimb::VertexItemPtr{12, to}, faceNormals, 12);
    }
    // Bit 0 of the extra flags adds one 12-byte vector per vertex, skipped when the chunk lacks
    // that array.
    if ((counts.extraFlags & 1) && vertices > 0)
        ReadStrided(file_, chunk->GetVector3Array(Nimb::kItemExtraVector), vertices, 12);

    // A size that points back into what was just read would re-read it.
    if (end < int64_t(file_.Position()))
        return kMeshBadData;
    // Moves to the block's end, past any bytes left unread; a size past the file's end stops at
    // the end and marks an overrun, which fails Load.
    file_.Seek(std::size_t(std::min<int64_t>(end, int64_t(file_.Size()))));
    if (end > int64_t(file_.Size()))
        file_.MarkOverrun();
    return kMeshOk;
}

// The size word is not used; the records run for the chunk's face count.
int VelmarIndexedMeshDefinition::ReadFaceNeighbours(uint32_t index) {
    uint32_t tag = 0;
    int32_t size = 0, version = 0;
    if (!file_.ReadTag(tag) || tag != kTagNINF || !file_.ReadI32(size) || !file_.ReadI32(version))
        return kMeshBadData;
    if (version != 100)
        return kMeshBadVersion;
    return ReadFaceNeighbourRecords(file_, chunks_.Get(index));
}

// Reaching the end is not an error, and any other tag is given back for ReadAttachments. A SKEL
// block holds one root bone tree instead of influences.
int VelmarIndexedMeshDefinition::ReadInfluences() {
    const std::size_t start = file_.Position();
    uint32_t tag = 0, size = 0, version = 0;
    if (!file_.ReadTag(tag))
        return kMeshOk;
    if (tag != kTagINFL && tag != kTagSKEL) {
        file_.Seek(start);
        return kMeshOk;
    }
    if (!file_.ReadU32(size))
        return kMeshBadData;
    const uint64_t end = uint64_t(file_.Position()) + size;
    if (!file_.ReadU32(version))
        return kMeshBadData;
    if (version != 100) {
        // Only the version word is given back, as the format has always
        // done; the end check then fails.
        file_.Seek(file_.Position() - 4);
        return kMeshOk;
    }
    if (tag == kTagSKEL)
        return ReadBone(nullptr);

    uint32_t count = 0;
    if (!file_.ReadU32(count))
        return kMeshBadData;
    // A count at or above kMaxInfluences is taken as 0, leaving the records unread, so the end
    // check below fails unless the block holds nothing more.
    if (count >= kMaxInfluences)
        count = 0;
    if (!FitsIn(file_, count, kMinInfluence))
        return kMeshBadData;
    influences_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        Nimb::InfluenceDefinition influence;
        uint32_t groups = 0;
        if (!ReadPaddedString(file_, influence.boneName) ||
            !ReadPaddedString(file_, influence.secondName) ||
            !ReadFloats(file_, influence.position, 3) ||
            !ReadFloats(file_, influence.rotation, 9) || !file_.ReadU32(groups))
            return kMeshBadData;
        // Each group and its records are checked against the remaining bytes before anything is
        // sized by them.
        if (!FitsIn(file_, groups, kMinGroup))
            return kMeshBadData;
        for (uint32_t g = 0; g < groups; ++g) {
            uint32_t chunkIndex = 0, records = 0;
            if (!file_.ReadU32(chunkIndex) || !file_.ReadU32(records))
                return kMeshBadData;
            if (!FitsIn(file_, records, kInfluenceRecord))
                return kMeshBadData;
            if (records == 0)
                continue;  // empty groups are dropped; the next takes the slot
            Nimb::InfluenceDefinition::Group group;
            group.chunkIndex = chunkIndex;
            group.records.resize(records);
            for (auto& r : group.records)
                if (!file_.ReadU32(r.vertex) || !file_.ReadFloat(r.weight) ||
                    !ReadFloats(file_, r.position, 3))
                    return kMeshBadData;
            influence.groups.push_back(std::move(group));
        }
        influences_.push_back(std::move(influence));
    }
    // Influences read before a failure stay in influences_.
    return file_.Position() == end ? kMeshOk : kMeshBadData;
}

// Reads a BONE and then, depth first, its children; each bone gets a box of plus or minus 0.01 on
// every axis. A bone with no parent replaces rootBone_, and the bone's size word is not used.
int VelmarIndexedMeshDefinition::ReadBone(Nimb::ParticleBone* parent, int depth) {
    // A crafted file could nest bones deep enough to exhaust the stack.
    if (depth >= kMaxBoneDepth)
        return kMeshBadData;
    uint32_t tag = 0, size = 0, version = 0;
    if (!file_.ReadTag(tag) || tag != kTagBONE || !file_.ReadU32(size) || !file_.ReadU32(version))
        return kMeshBadData;
    if (version != 1 && version != 20 && version != 50 && version != 100 && version != 102)
        return kMeshBadVersion;
    Nimb::PString name;
    float position[3], orientation[4];
    uint32_t children = 0;
    if (!ReadPaddedString(file_, name) || !ReadFloats(file_, position, 3) ||
        !ReadFloats(file_, orientation, 4) || !file_.ReadU32(children))
        return kMeshBadData;
    // The child count must fit the remaining bytes at 48 bytes per child.
    if (!FitsIn(file_, children, kMinBone))
        return kMeshBadData;
    auto bone = std::make_unique<Nimb::ParticleBone>(name);
    bone->SetReferenceFrame(position, orientation);
    Nimb::ParticleVisibleBoundingBox bounds;
    for (int k = 0; k < 3; ++k) {
        bounds.box.min[k] = -0.01f;
        bounds.box.max[k] = 0.01f;
    }
    bone->SetBoundingBox(bounds);
    // The raw pointer is taken before ownership moves so the children can still be attached to it.
    Nimb::ParticleBone* self = bone.get();
    if (parent != nullptr)
        parent->AddChild(std::move(bone));
    else
        rootBone_ = std::move(bone);
    for (uint32_t i = 0; i < children; ++i)
        if (int result = ReadBone(self, depth + 1))
            return result;
    return kMeshOk;
}

// As in ReadInfluences, reaching the end or another tag is not an error; the size word is not
// checked here, and Load's end check covers it.
int VelmarIndexedMeshDefinition::ReadAttachments() {
    const std::size_t start = file_.Position();
    uint32_t tag = 0, size = 0, version = 0, count = 0;
    if (!file_.ReadTag(tag))
        return kMeshOk;
    if (tag != kTagATCH) {
        file_.Seek(start);
        return kMeshOk;
    }
    if (!file_.ReadU32(size) || !file_.ReadU32(version))
        return kMeshBadData;
    if (version != 100)
        return kMeshBadVersion;
    if (!file_.ReadU32(count) || !FitsIn(file_, count, kAttachmentRecord))
        return kMeshBadData;
    attachments_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        MeshAttachment a;
        if (!ReadPaddedString(file_, a.name) || !ReadFloats(file_, a.rotation, 9) ||
            !ReadFloats(file_, a.position, 3))
            return kMeshBadData;
        attachments_.push_back(std::move(a));
    }
    return kMeshOk;
}

}  // namespace Velmar
