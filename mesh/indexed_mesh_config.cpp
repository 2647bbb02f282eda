// VelmarIndexedMeshDefinition: the geometry-config path, from a config tree
// or from an "imtxt" text file holding one.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/config_parser.h"
#include "engine/kernel/rand.h"
#include "engine/vector_math.h"
#include "mesh/indexed_mesh_definition.h"

namespace Velmar {

namespace {

using Nimb::GeometryChunk;
using Nimb::GeometryConfigData;

// The file name without folder and extension.
std::string Stem(const char* path) {
    // Keeps what follows the last '/' or '\\' and cuts at the last dot after it, so
    // "art/mesh.v2.imtxt" gives "mesh.v2" and a name with no dot is kept whole.
    const char* bare = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            bare = p + 1;
    const char* dot = std::strrchr(bare, '.');
    return dot ? std::string(bare, dot) : std::string(bare);
}

// count records of size bytes from a packed list into a strided item array.
void CopyStrided(Nimb::VertexItemPtr to, const void* from, size_t count, size_t size) {
    // The source is packed at size bytes per record and the target spaced at to.stride; the caller
    // must provide count records on both sides.
    auto* dst = static_cast<uint8_t*>(to.pointer);
    const auto* src = static_cast<const uint8_t*>(from);
    for (size_t i = 0; i < count; ++i)
        std::memcpy(dst + i * to.stride, src + i * size, size);
}

}  // namespace

// The name is resolved through the resource's database when there is one and kept in name_, which
// LoadFromGeometryConfig keeps when it is not empty. The parser's no-file, bad-structure and
// bad-version codes pass through; any other parse failure becomes 1.
int VelmarIndexedMeshDefinition::LoadText(Nimb::Display* display, Nimb::MaterialManager* manager,
                                          Nimb::Resource* resource, const char* name,
                                          uint32_t defaultColor) {
    std::string path = name ? name : "";
    if (resource != nullptr && resource->GetDatabase() != nullptr)
        path = resource->GetDatabase()->GetFileName(path.c_str()).Text();
    name_ = path.c_str();
    Nimb::ConfigParser parser;
    const int parsed = parser.Parse(path.c_str());
    if (parsed == Nimb::ConfigParser::kNoFile || parsed == Nimb::ConfigParser::kBadStructure ||
        parsed == Nimb::ConfigParser::kBadVersion)
        return parsed;
    if (parsed != 0)
        return 1;
    if (parser.GetRoot() == nullptr)
        return kMeshBadData;
    return LoadFromGeometryConfig(display, manager, resource, *parser.GetRoot(), name_.c_str(),
                                  defaultColor);
}

// Fails with kMeshMissingArgument before any state is stored. Chunks are built in order, and the
// first material or chunk error ends the load with the earlier chunks left in place; the influence
// and attachment results are not checked. The skeleton and skinning set-up run only when some
// influence was read.
int VelmarIndexedMeshDefinition::LoadFromGeometryConfig(Nimb::Display* display,
                                                        Nimb::MaterialManager* manager,
                                                        Nimb::Resource* resource,
                                                        const Nimb::ConfigData& config,
                                                        const char* name, uint32_t defaultColor) {
    if (manager == nullptr)
        return kMeshMissingArgument;
    if (name_.IsEmpty() && name != nullptr)
        name_ = name;
    GeometryConfigData data;
    // A failed load keeps nothing, so its vertex maximum is 0 as well.
    if (!data.LoadConfigData(config, true, true, true, name ? name : "") &&
        data.GetMaxVertices() == 0)
        return kMeshBadData;

    display_ = display;
    manager_ = manager;
    resource_ = resource;
    defaultColor_ = defaultColor;
    displayHardwareSkinning_ =
        display != nullptr && display->GetCapability(Nimb::kCapabilityHardwareSkinning);
    std::memcpy(position_, data.GetPosition(), sizeof position_);
    std::memcpy(orientation_, data.GetOrientation(), sizeof orientation_);
    chunkCount_ = data.GetNumChunks();
    influencesPerVertex_ = data.GetInfluencesPerVertex();
    boneCount_ = data.GetBoneCount();
    chunks_.Create(chunkCount_);
    materials_.Create(chunkCount_);

    for (uint32_t i = 0; i < chunkCount_; ++i) {
        if (int r = CreateMaterial(manager, resource, data, i))
            return r;
        if (int r = BuildChunkFromConfig(data, i))
            return r;
    }
    (void)BuildInfluencesFromConfig(data);
    (void)BuildAttachmentsFromConfig(data);
    SumTotals();
    if (!influences_.empty()) {
        BuildSkeleton();
        SetupSkinning();
    }
    ComputeExtents();
    ComputeTextureDensity();
    return kMeshOk;
}

// Fills a material description from the config chunk; its specular power is multiplied by 128,
// e.g. 0.25 becomes 32. Texture file names go through TexturePath like those of the binary reader.
int VelmarIndexedMeshDefinition::CreateMaterial(Nimb::MaterialManager* manager,
                                                Nimb::Resource* resource,
                                                const GeometryConfigData& config, uint32_t i) {
    const GeometryConfigData::ChunkMaterial& m = config.GetChunk(i).material;
    MeshMaterialDesc desc;
    desc.flag = m.flag;
    desc.value = m.value;
    desc.displayMaterial = m.displayMaterial;
    desc.displayMaterial.power *= 128.0f;
    for (const auto& def : m.textures)
        desc.textures.push_back({def.slot, TexturePath(def.fileName.c_str()).c_str(), def.value});
    desc.properties = m.properties;
    // A name that already carries the decorated type token is used as it is.
    if (m.name.find(Nimb::Material::DecoratedTypeToken()) != std::string::npos) {
        desc.name = m.name.c_str();
    } else {
        // A number of its own keeps equal names of different meshes apart.
        thread_local Nimb::Rand rand = [] {
            Nimb::Rand r;
            r.Randomise();
            return r;
        }();
        const std::string stem = Stem(name_.c_str());
        const char* format = "VelmarIndexedMeshDefinition::CreateMaterial> *%s*%x*%s*";
        const unsigned number = rand.Next();
        // The first call only measures the text; the buffer gets one byte more for the terminator,
        // which the resize removes again. For stem "hero", number 0x1f and name "skin" the text
        // ends in "*hero*1f*skin*"; a negative measure leaves an empty name.
        const int n = std::snprintf(nullptr, 0, format, stem.c_str(), number, m.name.c_str());
        std::string generated(size_t(n > 0 ? n : 0) + 1, '\0');
        std::snprintf(generated.data(), generated.size(), format, stem.c_str(), number,
                      m.name.c_str());
        generated.resize(generated.size() - 1);
        // The generated name is checked against the chunk's textures before it is used.
        desc.name = Nimb::Material::VerifyDecoratedName(generated.c_str(), desc.textures.size(),
                                                        desc.textures.data())
                        .c_str();
    }
    return CreateChunkMaterial(manager, resource, i, desc);
}

int VelmarIndexedMeshDefinition::BuildChunkFromConfig(const GeometryConfigData& config,
                                                      uint32_t i) {
    const GeometryConfigData::Chunk& c = config.GetChunk(i);
    const uint32_t vertices = c.vertexCount, indices = uint32_t(c.indices.size()),
                   faceNormals = c.FaceNormalCount();
    // Version 102 sends config chunks through the same skinning choice as binary chunks of 102 and
    // later, with fromConfig sizing the palette to this mesh.
    const Nimb::StandardChunkHint hint = GeometryHint(102, c.blendCount, true);
    // An empty name is pushed for each chunk so chunkNames_ stays indexed like chunks_.
    chunkNames_.push_back(Nimb::PString());
    Nimb::Material* material = materials_.Get(i);
    GeometryChunk* chunk =
        material ? material->CreateGeometryChunk(vertices, indices / 3, indices, faceNormals,
                                                 Nimb::Material::kIndexedTriangleList, hint)
                 : nullptr;
    // A chunk without a material, or one its material could not create, fails the load.
    if (chunk == nullptr)
        return kMeshBadData;
    while (chunks_.Count() <= i)
        chunks_.Append();
    chunks_.Set(i, chunk);

    if (vertices > 0) {
        // Default weights and blend indices go in before the positions when the chunk skins in
        // hardware.
        if (hardwareSkinning_ && c.blendCount > 0) {
            const bool floats = hint.bits & Nimb::GeometryChunkCreateHint::kFloatWeights;
            if (int r = FillDefaultSkinning(chunk, vertices, c.blendCount, floats))
                return r;
        }
        const Nimb::VertexItemPtr positions = chunk->GetVector3Array(Nimb::kItemPosition);
        if (positions.pointer == nullptr)
            return kMeshMissingArray;
        // Positions take 12 bytes and each texture coordinate set 8 bytes per vertex; a set whose
        // array the chunk lacks is skipped.
        CopyStrided(positions, c.positions.data(), vertices, 12);
        for (size_t s = 0; s < c.uvSets.size(); ++s)
            if (auto uv = chunk->GetVector2Array(Nimb::kItemTexCoord0 + int(s)); uv.pointer)
                CopyStrided(uv, c.uvSets[s].data(), vertices, 8);
    }
    if (indices > 0) {
        uint16_t* to = chunk->GetIndexArray();
        if (to == nullptr)
            return kMeshMissingArray;
        // Two bytes per index, copied without checking each against the vertex count.
        std::memcpy(to, c.indices.data(), size_t(indices) * 2);
    }
    if (vertices > 0) {
        // Normals are copied only when the chunk has the array and the config gives normals.
        if (auto normals = chunk->GetVector3Array(Nimb::kItemNormal);
            normals.pointer && !c.normals.empty())
            CopyStrided(normals, c.normals.data(), vertices, 12);
        // The colour and specular items both get each vertex's config colour; vertices past the
        // config's colour list get defaultColor_, e.g. with 3 colours for 5 vertices, vertices 3
        // and 4 take the default.
        for (int item : {Nimb::kItemColor, Nimb::kItemSpecular}) {
            const Nimb::VertexItemPtr to = chunk->GetUDwordArray(item);
            if (to.pointer == nullptr)
                continue;
            for (uint32_t v = 0; v < vertices; ++v) {
                const uint32_t color = v < c.colors.size() ? c.colors[v] : defaultColor_;
                std::memcpy(static_cast<uint8_t*>(to.pointer) + size_t(v) * to.stride, &color, 4);
            }
        }
    }
    if (faceNormals > 0) {
        float* to = chunk->GetFaceNormalArray();
        if (to == nullptr)
            return kMeshMissingArray;
        // Twelve bytes per face normal.
        std::memcpy(to, c.faceNormals.data(), size_t(faceNormals) * 12);
    }
    return kMeshOk;
}

// Each quaternion becomes a 3x3 rotation and groups with no records are dropped; the result is
// always kMeshOk.
int VelmarIndexedMeshDefinition::BuildInfluencesFromConfig(const GeometryConfigData& config) {
    for (const auto& from : config.GetInfluences()) {
        Nimb::InfluenceDefinition influence;
        influence.boneName = from.name;
        influence.secondName = from.parent;
        std::memcpy(influence.position, from.position, sizeof influence.position);
        Nimb::QuaternionToMatrix3(from.orientation, influence.rotation);
        for (const auto& group : from.groups)
            if (!group.records.empty())
                influence.groups.push_back(group);
        influences_.push_back(std::move(influence));
    }
    return kMeshOk;
}

// Each quaternion becomes the attachment's 3x3 rotation; the result is always kMeshOk.
int VelmarIndexedMeshDefinition::BuildAttachmentsFromConfig(const GeometryConfigData& config) {
    for (const auto& from : config.GetAttachments()) {
        MeshAttachment a;
        Nimb::QuaternionToMatrix3(from.orientation, a.rotation);
        std::memcpy(a.position, from.position, sizeof a.position);
        a.name = from.name.c_str();
        attachments_.push_back(std::move(a));
    }
    return kMeshOk;
}

}  // namespace Velmar
