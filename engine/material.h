// Nimb::Material, Nimb::MaterialPlugin and Nimb::MaterialManager: a material
// creates the geometry chunks of its vertex format, takes the settings a mesh
// file carries and draws chunks on the display; a plugin registered under a
// material type name and identifier makes the materials of its type; the
// manager finds or makes materials by decorated name. Nimb::NullMaterial
// stands in where no manager exists or a plugin cannot make its material.
//
// A decorated name is "<first>*<second>": SplitDecoratedMaterialName cuts it
// at the last "*", so the second part is the bare material name; the text
// after the last kDecoratedTypeToken ("Wall.m.tgroundonetex") names the type.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/geometry_chunk.h"
#include "engine/kernel/counted.h"
#include "engine/kernel/pstring.h"
#include "engine/light.h"
#include "engine/plugin.h"
#include "engine/render_types.h"

namespace Nimb {

class MaterialManager;
class MaterialPlugin;
class RenderKernel;
class ResourceDatabase;
class Texture;

// Four RGBA colours (diffuse, ambient, specular, emissive) and a power.
struct DisplayMaterial {
    float diffuse[4] = {1, 1, 1, 1};
    float ambient[4] = {1, 1, 1, 1};
    float specular[4] = {0, 0, 0, 1};
    float emissive[4] = {0, 0, 0, 1};
    float power = 0;
};

// How a chunk is to be created: buffer usages (vertexUsage: 1 always
// dynamic, 2 dynamic when option bit 1 is set; indexUsage: 1 dynamic), the
// option bits and whether they are valid (validMask bit 0).
struct GeometryChunkCreateHint {
    // Option bits.
    static constexpr uint32_t kSoftwareLighting = 0x1;
    static constexpr uint32_t kBlendData = 0x2;
    static constexpr uint32_t kSoftwareSkinning = 0x4;
    static constexpr uint32_t kFloatWeights = 0x8;
    // validMask bits.
    static constexpr uint32_t kOptionsValid = 0x1;

    uint8_t vertexUsage = 2;
    uint8_t indexUsage = 2;
    uint32_t validMask = 0;
    uint32_t bits = 0;
    uint32_t weightsPerVertex = 0;
    uint32_t paletteLimit = 0;
};

// The engine's standard hint: the two usages first; its option bits are
// always filled in.
struct StandardChunkHint : GeometryChunkCreateHint {
    StandardChunkHint(uint8_t vertex, uint8_t index) {
        vertexUsage = vertex;
        indexUsage = index;
        validMask = kOptionsValid;
    }
};

class Material : public ReferenceCount {
public:
    // Results of the texture and loading operations.
    static constexpr int kResultOk = 0;
    static constexpr int kResultNoTexture = 3;
    static constexpr int kResultNotLoaded = 4;
    // Material flags.
    static constexpr uint32_t kTwoSided = 0x1;
    static constexpr uint32_t kNoBlending = 0x2;  // source factor 1, destination 0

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
    static const char* DecoratedTypeToken() { return kDecoratedTypeToken; }
    // The type a name without one is given: the engine's plain one-texture
    // material, the only type the engine itself knows; it draws untextured
    // chunks too.
    static constexpr const char* kPlainTypeName = "onetex";
    // name unchanged when it carries the type token; otherwise name with the
    // token and the type for its textures appended.
    static std::string VerifyDecoratedName(const char* name, size_t textureCount,
                                           const TextureDef* textures);

    // The chunk flags for a geometry type and hint: the type in the low bits.
    static uint32_t MakeGeometryChunkFlags(GeometryType type, const GeometryChunkCreateHint& hint);

    explicit Material(const PString& typeName, MaterialManager* manager = nullptr)
        : typeName_(typeName), manager_(manager) {}
    ~Material() override;

    // A new material of the same type with this one's settings (one
    // reference), or null.
    virtual Material* Clone() const { return nullptr; }
    // Whether other draws the same: the base knows only itself.
    virtual bool IsEqual(const Material* other) const { return other == this; }
    virtual void Activate(int) {}
    // A new chunk of this material's vertex format, or null (the stand-in
    // base creates none). The hint (may be null) may be changed in place.
    virtual GeometryChunk* CreateGeometryChunk(uint32_t, uint32_t, uint32_t, uint32_t, GeometryType,
                                               GeometryChunkCreateHint*) {
        return nullptr;
    }
    // The mesh code's entry: the chunk for a copy of hint. A class that
    // overrides the form above brings this one back with a using-declaration.
    GeometryChunk* CreateGeometryChunk(uint32_t vertices, uint32_t faces, uint32_t indices,
                                       uint32_t faceNormals, GeometryType type,
                                       const GeometryChunkCreateHint& hint) {
        GeometryChunkCreateHint copy = hint;
        return CreateGeometryChunk(vertices, faces, indices, faceNormals, type, &copy);
    }
    virtual void SetResourcePriority(float priority) { priority_ = priority; }
    virtual int DuplicateTexture(int) { return kResultNoTexture; }
    virtual Texture* GetTexture(int) const { return nullptr; }
    // 0 on success; the stand-in base records nothing and succeeds.
    virtual int SetTexture(int slot, ResourceDatabase* database, const char* fileName, float value,
                           const char* key);
    virtual int SetTexture(int, Texture*, float) { return kResultNoTexture; }
    virtual unsigned GetNumPasses() const { return 1; }
    virtual void Bind(Display*, ViewPort*, unsigned) const {}
    virtual void Unbind(Display*, ViewPort*, unsigned) const {}
    // Queues a chunk; the null renderer draws it at once.
    virtual void CacheChunk(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                            const LightList* lights, const Matrix4* matrix) const {
        RenderChunk(display, viewport, chunk, lights, matrix, 0);
    }
    virtual void RenderChunk(Display*, ViewPort*, GeometryChunk*, const LightList*, const Matrix4*,
                             int) const {}
    virtual void RenderNumChunks(Display*, ViewPort*, GeometryChunk* const*,
                                 const LightList* const*, const Matrix4* const*, unsigned,
                                 int) const {}
    virtual void RenderPrimitives(Display*, ViewPort*, GeometryChunk*, const LightList*,
                                  const Matrix4*, unsigned, const uint16_t*, unsigned, int,
                                  int) const {}
    virtual int IsLoaded() const { return kResultOk; }
    // Works out the alpha hint (-1 until then, 0: no alpha).
    virtual void CacheAlphaHint() const {}

    // A new instance of the named type made through its plugin (one
    // reference), or null.
    static Material* CreateInstance(const PString& typeName, MaterialManager* manager);
    // Copies the settings every material has.
    void InitInstance(const Material& from);
    // Whether the settings every material has are equal.
    bool MaterialEquals(const Material& other) const;
    // The engine's lighting for the next draw of chunk.
    void SetLightingState(Display* display, const Matrix4* viewTransform, GeometryChunk* chunk,
                          VertexProgram* program, const LightList* lights, const Matrix4* matrix,
                          float opacity, int) const;
    void SetTextureDefinition(int index, const PString& name, float value);
    // Null when none was set for index.
    const TextureDef* GetTextureDefinition(int index) const;
    const std::map<int, TextureDef>& GetTextureDefinitions() const { return textureDefs_; }
    // Links the instance to the plugin that made it (one reference).
    void Assign(MaterialPlugin* plugin);
    MaterialPlugin* GetPlugin() const { return plugin_; }
    MaterialManager* GetManager() const { return manager_; }
    void SetManager(MaterialManager* manager) { manager_ = manager; }

    Color GetAmbientColor() const { return ToColor(displayMaterial_.ambient); }
    Color GetDiffuseColor() const { return ToColor(displayMaterial_.diffuse); }
    Color GetSpecularColor() const { return ToColor(displayMaterial_.specular); }
    Color GetEmissiveColor() const { return ToColor(displayMaterial_.emissive); }
    void SetAmbientColor(const Color& c) const { FromColor(c, displayMaterial_.ambient); }
    void SetSpecularColor(const Color& c) const { FromColor(c, displayMaterial_.specular); }
    int GetBlendSource() const { return blendSource_; }
    int GetBlendDestination() const { return blendDestination_; }
    void SetBlendFunction(int source, int destination) {
        blendSource_ = source;
        blendDestination_ = destination;
    }
    void SetFlags(uint32_t flags) { flags_ = flags; }
    float GetOpacity() const { return opacity_; }
    void SetOpacity(float opacity) { opacity_ = opacity; }
    int GetAlphaHint() const { return alphaHint_; }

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
    virtual void SetDisplayState(Display*) const {}
    virtual void ClearDisplayState(Display*) const {}
    void SetAlphaHint(int hint) const { alphaHint_ = hint; }
    static Color ToColor(const float c[4]) { return {c[0], c[1], c[2], c[3]}; }
    static void FromColor(const Color& c, float to[4]) {
        to[0] = c.r;
        to[1] = c.g;
        to[2] = c.b;
        to[3] = c.a;
    }

    uint32_t flags_ = 0;

private:
    PString typeName_;
    PString creationType_;
    PString requestName_;
    // Drawing saves and restores colours around a draw of a const material.
    mutable DisplayMaterial displayMaterial_;
    std::vector<std::pair<std::string, std::string>> properties_;
    std::map<int, TextureDef> textureDefs_;
    MaterialManager* manager_;
    MaterialPlugin* plugin_ = nullptr;
    float value_ = 1.0f;
    float priority_ = 0;
    float opacity_ = 1.0f;
    int blendSource_ = 1;
    int blendDestination_ = 0;
    mutable int alphaHint_ = -1;
    bool flagBit_ = false;
};

// The stand-by material: it creates no chunks and draws nothing.
class NullMaterial : public Material {
public:
    explicit NullMaterial(const PString& typeName, MaterialManager* manager = nullptr)
        : Material(typeName, manager) {}
};

// The kind identifier of material plugins.
extern const char* const kMaterialTypeKind;

// The factory of one material type, registered under the type name and
// identifier while it lives; the plugin system owns it.
class MaterialPlugin : public PluginType {
public:
    MaterialPlugin(const PString& typeName, const char* id);

    // Whether display can draw this type; when not, fallbackType names the
    // type to use instead.
    virtual bool IsSupported(Display*, PString&) { return true; }
    // A new material with one reference, or null.
    virtual Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) = 0;
    const PString& GetTypeName() const { return typeName_; }

protected:
    ~MaterialPlugin() override = default;

private:
    PString typeName_;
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

    // 0 and a material with one reference for the caller, or kUnknown. A
    // name not registered yet is made through the plugin of its type (or of
    // the fallback type the plugin names) and registered; a plugin that
    // cannot make its material gives a NullMaterial; a type without plugin
    // is unknown.
    virtual int Lookup(Material** out, const char* decoratedName);
    // The manager takes one reference.
    void Register(const char* decoratedName, Material* material);
    static void SplitDecoratedMaterialName(const char* decorated, std::string& first,
                                           std::string& second);
    // The type named by a decorated name: the text after the last "m.", or
    // empty.
    static std::string DecoratedTypeName(const char* decorated);
    const PString& GetDefaultTypeName() const { return defaultTypeName_; }
    void SetDefaultTypeName(const PString& name) { defaultTypeName_ = name; }

    // A new material of the type (one reference) through its plugin, or null
    // when no plugin has that name or the plugin cannot make it.
    Material* CreateInstance(const PString& typeName);
    void SetRenderKernel(RenderKernel* kernel) { kernel_ = kernel; }
    RenderKernel* GetRenderKernel() const { return kernel_; }
    // The kernel's display, or null.
    Display* GetDisplay() const;

    // The texture loader: a texture registered with AddTexture, else one the
    // database holds under name; null when neither has it. One reference for
    // the caller.
    virtual Texture* LoadTexture(ResourceDatabase* database, const PString& name, const char* text);
    // The manager takes a reference.
    void AddTexture(Texture* texture);

private:
    // known answers whether a plugin of the type exists.
    Material* Create(const std::string& typeName, bool& known);

    std::map<std::string, Material*> materials_;
    std::map<std::string, Texture*> textures_;
    PString defaultTypeName_;
    RenderKernel* kernel_ = nullptr;
};

// The engine's shared textures: numbered textures every material may use,
// kept by the texture manager (here the material manager) under "$shared<n>".
class SharedTextureCollection {
public:
    // Shared texture n with one reference for the caller (made on first
    // use), or null without a manager.
    static Texture* GetTexture(MaterialManager* textures, int index);
};

}  // namespace Nimb
