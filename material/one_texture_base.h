// The engine's one-texture and reflective materials and the one-texture
// plugin base, as far as the program's materials build on them: a material
// with one texture, a texture-stage state handle and the render kernel's
// caches, drawn by the shared chunk render path; a reflective material that
// adds a reflection texture with its gloss amount and stage states; a
// plugin base that finds the caches and makes a default stage state. The
// engine's plain one-texture type (UndecoratedType) has its own plugin.
#pragma once

#include <cstdint>

#include "engine/auto_reference.h"
#include "engine/material.h"
#include "engine/os.h"
#include "engine/rendering_cache.h"
#include "engine/texture.h"

namespace Nimb {

class OneTextureMaterial : public Material {
public:
    // The engine's plain one-texture type, the fallback of richer types.
    static const PString& UndecoratedType();

    OneTextureMaterial(const PString& typeName, MaterialManager* manager,
                       MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                       AlphaBlendCache* blendCache);

    using Material::CreateGeometryChunk;
    // Position, normal and texture coordinates.
    GeometryChunk* CreateGeometryChunk(uint32_t vertices, uint32_t faces, uint32_t indices,
                                       uint32_t faceNormals, GeometryType type,
                                       GeometryChunkCreateHint* hint) override;
    Material* Clone() const override;
    bool IsEqual(const Material* other) const override;
    void SetResourcePriority(float priority) override;
    void Activate(int level) override;
    // Index 0 is the texture.
    int DuplicateTexture(int index) override;
    Texture* GetTexture(int index) const override;
    int SetTexture(int index, ResourceDatabase* database, const char* name, float value,
                   const char* key) override;
    int SetTexture(int index, Texture* texture, float value) override;
    int IsLoaded() const override;
    void CacheAlphaHint() const override;
    // A chunk of a material with alpha (or faded) goes to the alpha-blend
    // cache to be drawn later; any other chunk is drawn at once.
    void CacheChunk(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                    const LightList* lights, const Matrix4* matrix) const override;
    // Pass 0 sets and clears the display state; other passes change nothing.
    void Bind(Display* display, ViewPort* viewport, unsigned pass) const override;
    void Unbind(Display* display, ViewPort* viewport, unsigned pass) const override;
    // The shared chunk render path: state, lighting, model matrix, draw.
    void RenderChunk(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                     const LightList* lights, const Matrix4* matrix, int) const override;
    void RenderNumChunks(Display* display, ViewPort* viewport, GeometryChunk* const* chunks,
                         const LightList* const* lights, const Matrix4* const* matrices,
                         unsigned count, int) const override;
    void RenderPrimitives(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                          const LightList* lights, const Matrix4* matrix, unsigned indexCount,
                          const uint16_t* indices, unsigned primitiveCount, int primitive,
                          int) const override;

    // Copies the one-texture state: the common settings, texture and handle.
    void InitInstance(const OneTextureMaterial& from);
    bool Equals(const OneTextureMaterial& other) const;
    int GetStageHandle() const { return stageHandle_; }
    void SetStageHandle(int handle) { stageHandle_ = handle; }
    MaterialChunkCache* GetChunkCache() const { return chunkCache_.Get(); }
    AlphaMaskCache* GetAlphaMaskCache() const { return maskCache_.Get(); }
    AlphaBlendCache* GetAlphaBlendCache() const { return blendCache_.Get(); }

protected:
    // Binds the texture on stage 0 (or disables it) and applies the handle.
    void SetDisplayState(Display* display) const override;
    void ClearDisplayState(Display* display) const override;
    // The shared path's lighting and draw of one chunk, between the states.
    void LightAndDraw(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                      const LightList* lights, const Matrix4* matrix, uint32_t indexCount,
                      const uint16_t* indices, uint32_t primitiveCount, int primitive) const;
    Texture* GetBaseTexture() const { return texture_.Get(); }
    void SetBaseTexture(Texture* texture) { texture_.Reset(texture); }

private:
    AutoReference<Texture> texture_;
    AutoReference<MaterialChunkCache> chunkCache_;
    AutoReference<AlphaMaskCache> maskCache_;
    AutoReference<AlphaBlendCache> blendCache_;
    int stageHandle_ = 0;
};

// A one-texture material with a reflection texture (index 1) whose value is
// the gloss amount, the plugin's stage states, an option byte (bit 0: sphere
// mapping, bit 1: camera-space reflection) and a texture matrix.
class ReflectiveMaterial : public OneTextureMaterial {
public:
    static constexpr uint8_t kOptionSphereMap = 0x1;
    static constexpr uint8_t kOptionCameraReflection = 0x2;
    static constexpr int kReflectionIndex = 1;

    // handles: the plugin's array of count handles, which outlives the
    // material.
    ReflectiveMaterial(const PString& typeName, MaterialManager* manager,
                       MaterialChunkCache* chunkCache, AlphaBlendCache* blendCache, unsigned count,
                       const int* handles);

    using OneTextureMaterial::CreateGeometryChunk;
    void SetResourcePriority(float priority) override;
    void Activate(int level) override;
    int DuplicateTexture(int index) override;
    Texture* GetTexture(int index) const override;
    int SetTexture(int index, ResourceDatabase* database, const char* name, float value,
                   const char* key) override;
    int SetTexture(int index, Texture* texture, float value) override;
    int IsLoaded() const override;

    void InitInstance(const ReflectiveMaterial& from);
    bool Equals(const ReflectiveMaterial& other) const;
    // Turns stage 1's coordinate generation to the reflection when the
    // chunk has no program and the options ask for generated coordinates.
    void ChangeTexGen(Display* display, bool noProgram) const;
    // Works out sphere-map coordinates on the chunk's vertices.
    void SetSphericalTexureCoordinates(GeometryChunk* chunk, const Matrix4* matrix) const;
    int SphericalCoordinateCalls() const { return sphericalCalls_; }

    Texture* GetReflectionTexture() const { return reflection_.Get(); }
    float GetGlossAmount() const { return glossAmount_; }
    void SetGlossAmount(float amount) { glossAmount_ = amount; }
    uint8_t GetOptions() const { return options_; }
    void SetOptions(uint8_t options) { options_ = options; }
    const Matrix4& GetTextureMatrix() const { return textureMatrix_; }
    void SetTextureMatrix(const Matrix4& m) { textureMatrix_ = m; }
    unsigned GetHandleCount() const { return handleCount_; }
    const int* GetHandles() const { return handles_; }
    // Whether generated coordinates are in use for the reflection texture's
    // kind under the option bits.
    bool UsesTexGen() const;

private:
    AutoReference<Texture> reflection_;
    float glossAmount_ = 0;
    unsigned handleCount_;
    const int* handles_;
    uint8_t options_ = 0;
    Matrix4 textureMatrix_;
    mutable int sphericalCalls_ = 0;
};

// The one-texture plugin base: the render kernel's three caches and a
// default stage state of its own, made by CreatePluginResources.
class OneTextureMaterialPlugin : public MaterialPlugin {
public:
    OneTextureMaterialPlugin(const PString& typeName, const char* id);

    bool IsSupported(Display*, PString&) override { return true; }
    // Finds or adds the caches and makes the default stage state, once;
    // without a kernel it does nothing.
    void CreatePluginResources(RenderKernel* kernel);

    MaterialChunkCache* GetChunkCache() const { return chunkCache_.Get(); }
    AlphaMaskCache* GetAlphaMaskCache() const { return maskCache_.Get(); }
    AlphaBlendCache* GetAlphaBlendCache() const { return blendCache_.Get(); }
    int GetBaseStageHandle() const { return baseHandle_; }

protected:
    ~OneTextureMaterialPlugin() override;

private:
    AutoReference<MaterialChunkCache> chunkCache_;
    AutoReference<AlphaMaskCache> maskCache_;
    AutoReference<AlphaBlendCache> blendCache_;
    int baseHandle_ = 0;
    Display* baseDisplay_ = nullptr;
};

// The engine's plain one-texture type.
class PlainOneTextureMaterialPlugin : public OneTextureMaterialPlugin {
public:
    PlainOneTextureMaterialPlugin();
    Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override;
};

// Finds the cache of class T in the kernel's cache manager, or adds a new
// one; holder takes a reference. Nothing when holder has one already.
template <class T>
void FindOrAddCache(RenderKernel* kernel, int id, AutoReference<T>& holder) {
    if (holder || kernel == nullptr)
        return;
    RenderingCacheManager* caches = kernel->GetRenderingCacheManager();
    if (auto* found = dynamic_cast<T*>(caches->FindCache(id))) {
        holder.Reset(found);
        return;
    }
    auto* made = new T(1);
    caches->AddCache(made);
    holder.Adopt(made);
}

}  // namespace Nimb
