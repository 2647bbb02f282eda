// Nimb::Material and Nimb::MaterialManager as the mesh code sees them: a
// material creates the geometry chunks of its vertex format and takes the
// settings a mesh file carries; the manager finds materials by decorated
// name. Nimb::NullMaterial stands in where no manager exists.
//
// A decorated name is "<first>*<second>": SplitDecoratedMaterialName cuts it
// at the last "*", so the second part is the bare material name; a name that
// carries kDecoratedTypeToken names its type.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/geometry_chunk.h"
#include "engine/kernel/counted.h"
#include "engine/kernel/pstring.h"

namespace Nimb {

class ResourceDatabase;

// Four RGBA colours (diffuse, ambient, specular, emissive) and a power.
struct DisplayMaterial {
    float diffuse[4] = {1, 1, 1, 1};
    float ambient[4] = {1, 1, 1, 1};
    float specular[4] = {0, 0, 0, 1};
    float emissive[4] = {0, 0, 0, 1};
    float power = 0;
};

// How a chunk is to be created: buffer usages and option bits.
struct GeometryChunkCreateHint {
    // Option bits.
    static constexpr uint32_t kSoftwareLighting = 0x1;
    static constexpr uint32_t kBlendData = 0x2;
    static constexpr uint32_t kSoftwareSkinning = 0x4;
    static constexpr uint32_t kFloatWeights = 0x8;

    uint8_t vertexUsage = 2;
    uint8_t indexUsage = 2;
    uint32_t bits = 0;
    uint32_t weightsPerVertex = 0;
    uint32_t paletteLimit = 0;
};

// The engine's standard hint: the two usages first.
struct StandardChunkHint : GeometryChunkCreateHint {
    StandardChunkHint(uint8_t vertex, uint8_t index) {
        vertexUsage = vertex;
        indexUsage = index;
    }
};

class Material : public ReferenceCount {
public:
    enum GeometryType : int {
        kIndexedTriangleList = 0,
        kType1 = 1,
        kType2 = 2,
        kType3 = 3,
        kType4 = 4,
        kType5 = 5,
    };

    struct TextureDef {
        int slot = 0;
        PString fileName;
        float value = 0;
    };

    // The text that marks a decorated name carrying its type.
    static constexpr const char* kDecoratedTypeToken = "m.";

    // The chunk flags for a geometry type and hint: the type in the low bits.
    static uint32_t MakeGeometryChunkFlags(GeometryType type, const GeometryChunkCreateHint& hint);

    explicit Material(const PString& typeName) : typeName_(typeName) {}

    // A new chunk of this material's vertex format, or null (the stand-in
    // base creates none).
    virtual GeometryChunk* CreateGeometryChunk(uint32_t vertices, uint32_t faces, uint32_t indices,
                                               uint32_t faceNormals, GeometryType type,
                                               const GeometryChunkCreateHint& hint);
    virtual void SetResourcePriority(float priority) { priority_ = priority; }
    // 0 on success; the stand-in records the texture and succeeds.
    virtual int SetTexture(int slot, ResourceDatabase* database, const char* fileName, float value,
                           const char* key);

    const PString& GetTypeName() const { return typeName_; }
    void AddProperty(const char* name, const char* value) { properties_.emplace_back(name, value); }
    std::size_t GetNumProperties() const { return properties_.size(); }
    const std::vector<std::pair<std::string, std::string>>& GetProperties() const {
        return properties_;
    }
    void SetDisplayMaterialProperties(const DisplayMaterial& m) { displayMaterial_ = m; }
    const DisplayMaterial& GetDisplayMaterial() const { return displayMaterial_; }
    void SetCreationType(const PString& type) { creationType_ = type; }
    void SetRequestName(const PString& name) { requestName_ = name; }
    const PString& GetRequestName() const { return requestName_; }
    void SetValue(float v) { value_ = v; }
    float GetValue() const { return value_; }
    void SetFlagBit(bool on) { flagBit_ = on; }
    bool GetFlagBit() const { return flagBit_; }
    float GetResourcePriority() const { return priority_; }
    uint32_t GetFlags() const { return flags_; }

protected:
    uint32_t flags_ = 0;

private:
    PString typeName_;
    PString creationType_;
    PString requestName_;
    DisplayMaterial displayMaterial_;
    std::vector<std::pair<std::string, std::string>> properties_;
    float value_ = 1.0f;
    float priority_ = 0;
    bool flagBit_ = false;
};

// The stand-by material: it creates no chunks.
class NullMaterial : public Material {
public:
    explicit NullMaterial(const PString& typeName) : Material(typeName) {}
};

class MaterialManager {
public:
    // Lookup answers.
    static constexpr int kFound = 0;
    static constexpr int kUnknown = 3;

    MaterialManager() = default;
    virtual ~MaterialManager();
    MaterialManager(const MaterialManager&) = delete;
    MaterialManager& operator=(const MaterialManager&) = delete;

    // 0 and a material with one reference for the caller, or kUnknown.
    virtual int Lookup(Material** out, const char* decoratedName);
    // The manager takes one reference.
    void Register(const char* decoratedName, Material* material);
    static void SplitDecoratedMaterialName(const char* decorated, std::string& first,
                                           std::string& second);
    const PString& GetDefaultTypeName() const { return defaultTypeName_; }
    void SetDefaultTypeName(const PString& name) { defaultTypeName_ = name; }

private:
    std::map<std::string, Material*> materials_;
    PString defaultTypeName_;
};

}  // namespace Nimb
