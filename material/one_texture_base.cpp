// The engine's one-texture and reflective materials and the one-texture
// plugin base.
#include "material/one_texture_base.h"

#include <cassert>

#include "material/material_support.h"
#include "mesh/geometry_chunk_formats.h"

namespace Nimb {

namespace {

// The default stage state of the one-texture plugins: texture times diffuse
// for colour and alpha.
const TextureArgs& BaseColorArgs() {
    // Built on first use and kept for the program's life; CreatePluginResources passes this and
    // BaseAlphaArgs to CreateTextureStageState.
    static const TextureArgs args(0, 2, kModeColor, 1, {0, 0, 0}, {0, 0, 2}, {0, 3, 3}, {0, 3, 3});
    return args;
}
const TextureArgs& BaseAlphaArgs() {
    static const TextureArgs args(0, 1, kModeAlpha, 1, {0, 1, 0}, {0, 1, 2}, {0, 3, 3}, {0, 3, 3});
    return args;
}

// A default-constructed matrix, used as the model matrix whenever a chunk is drawn with no matrix.
const Matrix4 kIdentity;

}  // namespace

// ---- OneTextureMaterial

const PString& OneTextureMaterial::UndecoratedType() {
    // The name is allocated once and never destroyed, so the returned reference stays valid for
    // the rest of the program, static destruction included.
    static const PString* name = new PString("onetex");
    return *name;
}

OneTextureMaterial::OneTextureMaterial(const PString& typeName, MaterialManager* manager,
                                       MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                                       AlphaBlendCache* blendCache)
    : Material(typeName, manager) {
    // Each cache is held by reference for CacheChunk and the getters; ReflectiveMaterial passes
    // nullptr for the mask cache.
    chunkCache_.Reset(chunkCache);
    maskCache_.Reset(maskCache);
    blendCache_.Reset(blendCache);
}

GeometryChunk* OneTextureMaterial::CreateGeometryChunk(uint32_t vertices, uint32_t faces,
                                                       uint32_t indices, uint32_t faceNormals,
                                                       GeometryType type,
                                                       GeometryChunkCreateHint* hint) {
    // A default hint is used when the caller passes none, so MakeGeometryChunkFlags always gets
    // one; the layout is ChunkPNT whatever the geometry type.
    const GeometryChunkCreateHint none;
    return NewChunk<ChunkPNT>(vertices, faces, indices, faceNormals,
                              MakeGeometryChunkFlags(type, hint ? *hint : none));
}

// CreateInstance goes by GetTypeName(), so a subclass that keeps this Clone gets an instance of
// its own registered type. If that instance is not a OneTextureMaterial it is released and null is
// returned.
Material* OneTextureMaterial::Clone() const {
    Material* made = CreateInstance(GetTypeName(), GetManager());
    auto* copy = dynamic_cast<OneTextureMaterial*>(made);
    if (copy == nullptr) {
        if (made != nullptr)
            made->Release();
        return nullptr;
    }
    copy->InitInstance(*this);
    return copy;
}

// The other material must be a OneTextureMaterial or derived, with equal common settings, the same
// texture object (compared by pointer, not content) and the same stage handle.
bool OneTextureMaterial::IsEqual(const Material* other) const {
    const auto* o = dynamic_cast<const OneTextureMaterial*>(other);
    return o != nullptr && Equals(*o);
}

void OneTextureMaterial::InitInstance(const OneTextureMaterial& from) {
    Material::InitInstance(from);
    // The copy points at the same texture object; only DuplicateTexture gives a material its own
    // copy.
    texture_.Reset(from.texture_.Get());
    stageHandle_ = from.stageHandle_;
}

bool OneTextureMaterial::Equals(const OneTextureMaterial& other) const {
    return MaterialEquals(other) && texture_.Get() == other.texture_.Get() &&
           stageHandle_ == other.stageHandle_;
}

void OneTextureMaterial::SetResourcePriority(float priority) {
    Material::SetResourcePriority(priority);
    if (texture_)
        texture_->SetResourcePriority(priority);
}

void OneTextureMaterial::Activate(int level) {
    if (texture_)
        texture_->Activate(level);
}

// Only index 0 exists here. Adopt is used for the newly made copy, as for new caches in
// FindOrAddCache; if Duplicate returns null the material ends with no texture and reports
// kResultNoTexture.
int OneTextureMaterial::DuplicateTexture(int index) {
    if (index != 0 || !texture_)
        return kResultNoTexture;
    texture_.Adopt(texture_->Duplicate());
    return texture_ ? kResultOk : kResultNoTexture;
}

Texture* OneTextureMaterial::GetTexture(int index) const {
    return index == 0 ? texture_.Get() : nullptr;
}

// Loading needs the manager. On success the texture takes the material's priority, the alpha hint
// drops to -1 so the next CacheChunk reads the new texture's alpha, and name and value are
// recorded as definition 0. A failed load leaves texture_ empty.
int OneTextureMaterial::SetTexture(int index, ResourceDatabase* database, const char* name,
                                   float value, const char* key) {
    if (index != 0 || GetManager() == nullptr)
        return kResultNoTexture;
    texture_.Adopt(GetManager()->LoadTexture(database, name, key));
    if (!texture_)
        return kResultNoTexture;
    texture_->SetResourcePriority(GetResourcePriority());
    SetAlphaHint(-1);
    SetTextureDefinition(0, name, value);
    return kResultOk;
}

// Same steps as the loading overload, but with a texture the caller already holds, so Reset is
// used and the recorded name comes from the texture itself.
int OneTextureMaterial::SetTexture(int index, Texture* texture, float value) {
    if (index != 0 || texture == nullptr)
        return kResultNoTexture;
    texture_.Reset(texture);
    texture->SetResourcePriority(GetResourcePriority());
    SetAlphaHint(-1);
    SetTextureDefinition(0, texture->GetName().c_str(), value);
    return kResultOk;
}

// A material with no texture counts as loaded; only a present texture that is not yet loaded gives
// kResultNotLoaded.
int OneTextureMaterial::IsLoaded() const {
    return texture_ && !texture_->IsLoaded() ? kResultNotLoaded : kResultOk;
}

// The hint is 1 when the texture has alpha and 0 when it lacks alpha or is absent.
void OneTextureMaterial::CacheAlphaHint() const {
    SetAlphaHint(texture_ && texture_->hasAlpha ? 1 : 0);
}

void OneTextureMaterial::CacheChunk(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                                    const LightList* lights, const Matrix4* matrix) const {
    // A negative hint means unknown since the last texture change, so it is worked out once and
    // cached.
    if (GetAlphaHint() < 0)
        CacheAlphaHint();
    // Example: an opaque texture at opacity 0.5 still counts as transparent; without a blend cache
    // even a transparent chunk is drawn at once.
    const bool transparent = GetAlphaHint() != 0 || GetOpacity() < 1.0f;
    if (transparent && blendCache_)
        blendCache_->Add(display, viewport, this, chunk, lights, matrix);
    else
        RenderChunk(display, viewport, chunk, lights, matrix, 0);
}

void OneTextureMaterial::Bind(Display* display, ViewPort*, unsigned pass) const {
    if (pass == 0)
        SetDisplayState(display);
}

void OneTextureMaterial::Unbind(Display* display, ViewPort*, unsigned pass) const {
    if (pass == 0)
        ClearDisplayState(display);
}

void OneTextureMaterial::SetDisplayState(Display* display) const {
    if (texture_)
        texture_->Bind(0);
    else
        display->DisableTextureStage(0);
    if (stageHandle_ != 0)
        display->ApplyTextureStageState(stageHandle_);
}

void OneTextureMaterial::ClearDisplayState(Display* display) const {
    if (stageHandle_ != 0)
        display->ResetTextureStage(0);
}

// Vertex program 0 serves both lighting and drawing. Opacity is the product of material and chunk:
// 0.5 times 0.8 gives 0.4 for the lighting state.
void OneTextureMaterial::LightAndDraw(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                                      const LightList* lights, const Matrix4* matrix,
                                      uint32_t indexCount, const uint16_t* indices,
                                      uint32_t primitiveCount, int primitive) const {
    VertexProgram* program = chunk->GetVertexProgram(0);
    const float opacity = GetOpacity() * chunk->GetOpacity();
    SetLightingState(display, ViewTransformOf(viewport), chunk, program, lights, matrix, opacity,
                     0);
    display->SetModelMatrix(matrix ? *matrix : kIdentity);
    // A null index list draws the whole chunk; otherwise only the given primitives are drawn.
    if (indices == nullptr)
        chunk->RenderGeometry(display, viewport, program, true, 0);
    else
        chunk->RenderPrimitives(display, viewport, program, indexCount, indices, primitiveCount,
                                primitive, true, 0);
}

// Every render entry point brackets drawing with SetDisplayState and ClearDisplayState, so a
// subclass changes the drawn state by overriding those two alone.
void OneTextureMaterial::RenderChunk(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                                     const LightList* lights, const Matrix4* matrix, int) const {
    assert(display != nullptr && chunk != nullptr);
    SetDisplayState(display);
    LightAndDraw(display, viewport, chunk, lights, matrix, 0, nullptr, 0, 0);
    ClearDisplayState(display);
}

void OneTextureMaterial::RenderPrimitives(Display* display, ViewPort* viewport,
                                          GeometryChunk* chunk, const LightList* lights,
                                          const Matrix4* matrix, unsigned indexCount,
                                          const uint16_t* indices, unsigned primitiveCount,
                                          int primitive, int) const {
    assert(display != nullptr && chunk != nullptr);
    SetDisplayState(display);
    LightAndDraw(display, viewport, chunk, lights, matrix, indexCount, indices, primitiveCount,
                 primitive);
    ClearDisplayState(display);
}

void OneTextureMaterial::RenderNumChunks(Display* display, ViewPort* viewport,
                                         GeometryChunk* const* chunks,
                                         const LightList* const* lights,
                                         const Matrix4* const* matrices, unsigned count,
                                         int) const {
    assert(display != nullptr);
    // The state is set once for the whole batch. The light and matrix arrays may be null, giving
    // each chunk no lights and the identity model matrix.
    SetDisplayState(display);
    for (unsigned i = 0; i < count; ++i)
        LightAndDraw(display, viewport, chunks[i], lights ? lights[i] : nullptr,
                     matrices ? matrices[i] : nullptr, 0, nullptr, 0, 0);
    ClearDisplayState(display);
}

// ---- ReflectiveMaterial

ReflectiveMaterial::ReflectiveMaterial(const PString& typeName, MaterialManager* manager,
                                       MaterialChunkCache* chunkCache, AlphaBlendCache* blendCache,
                                       unsigned count, const int* handles)
    : OneTextureMaterial(typeName, manager, chunkCache, nullptr, blendCache),
      handleCount_(count),
      handles_(handles) {}

// The base texture is handled first, then the reflection texture.
void ReflectiveMaterial::SetResourcePriority(float priority) {
    OneTextureMaterial::SetResourcePriority(priority);
    if (reflection_)
        reflection_->SetResourcePriority(priority);
}

void ReflectiveMaterial::Activate(int level) {
    OneTextureMaterial::Activate(level);
    if (reflection_)
        reflection_->Activate(level);
}

// Index 1 is the reflection texture; every other index goes to the base, which accepts only 0.
int ReflectiveMaterial::DuplicateTexture(int index) {
    if (index != kReflectionIndex)
        return OneTextureMaterial::DuplicateTexture(index);
    if (!reflection_)
        return kResultNoTexture;
    reflection_.Adopt(reflection_->Duplicate());
    return reflection_ ? kResultOk : kResultNoTexture;
}

Texture* ReflectiveMaterial::GetTexture(int index) const {
    return index == kReflectionIndex ? reflection_.Get() : OneTextureMaterial::GetTexture(index);
}

// For index 1 the value becomes the gloss amount; unlike index 0, the texture's priority and the
// alpha hint are left untouched.
int ReflectiveMaterial::SetTexture(int index, ResourceDatabase* database, const char* name,
                                   float value, const char* key) {
    if (index != kReflectionIndex)
        return OneTextureMaterial::SetTexture(index, database, name, value, key);
    if (GetManager() == nullptr)
        return kResultNoTexture;
    reflection_.Adopt(GetManager()->LoadTexture(database, name, key));
    if (!reflection_)
        return kResultNoTexture;
    glossAmount_ = value;
    SetTextureDefinition(kReflectionIndex, name, value);
    return kResultOk;
}

int ReflectiveMaterial::SetTexture(int index, Texture* texture, float value) {
    if (index != kReflectionIndex)
        return OneTextureMaterial::SetTexture(index, texture, value);
    if (texture == nullptr)
        return kResultNoTexture;
    reflection_.Reset(texture);
    glossAmount_ = value;
    SetTextureDefinition(kReflectionIndex, texture->GetName().c_str(), value);
    return kResultOk;
}

// An unloaded reflection texture reports kResultNotLoaded before the base texture is checked.
int ReflectiveMaterial::IsLoaded() const {
    if (reflection_ && !reflection_->IsLoaded())
        return kResultNotLoaded;
    return OneTextureMaterial::IsLoaded();
}

// The handle count and handle array are not copied; each instance keeps those from its own
// constructor.
void ReflectiveMaterial::InitInstance(const ReflectiveMaterial& from) {
    OneTextureMaterial::InitInstance(from);
    reflection_.Reset(from.reflection_.Get());
    glossAmount_ = from.glossAmount_;
    options_ = from.options_;
    textureMatrix_ = from.textureMatrix_;
}

// The reflection texture is compared by pointer, the other reflective fields by value.
bool ReflectiveMaterial::Equals(const ReflectiveMaterial& other) const {
    return OneTextureMaterial::Equals(other) && reflection_.Get() == other.reflection_.Get() &&
           glossAmount_ == other.glossAmount_ && options_ == other.options_ &&
           textureMatrix_ == other.textureMatrix_;
}

// A kind-1 reflection texture looks at the camera-reflection bit; any other kind, or no reflection
// texture, looks at the sphere-map bit. Example: options 0x1 with a kind-1 texture gives false.
bool ReflectiveMaterial::UsesTexGen() const {
    const bool kind1 = reflection_ && reflection_->GetKind() == 1;
    return kind1 ? (options_ & kOptionCameraReflection) != 0 : (options_ & kOptionSphereMap) != 0;
}

void ReflectiveMaterial::ChangeTexGen(Display* display, bool noProgram) const {
    // Mode 3 reflects in camera space, mode 1 maps a sphere; (0, 2) is the
    // plain coordinate set that the materials restore.
    if (noProgram && UsesTexGen())
        display->SetTextureCoordGen(1, reflection_->GetKind() == 1 ? 3 : 1, 0);
}

void ReflectiveMaterial::SetSphericalTexureCoordinates(GeometryChunk*, const Matrix4*) const {
    ++sphericalCalls_;
}

// ---- OneTextureMaterialPlugin

OneTextureMaterialPlugin::OneTextureMaterialPlugin(const PString& typeName, const char* id)
    : MaterialPlugin(typeName, id) {}

// The stage state is released on the display that made it; baseDisplay_ is set only when creation
// gave a nonzero handle.
OneTextureMaterialPlugin::~OneTextureMaterialPlugin() {
    if (baseHandle_ != 0 && baseDisplay_ != nullptr)
        baseDisplay_->ReleaseTextureStageState(baseHandle_);
}

// This runs on each CreateMaterial call, but FindOrAddCache returns early once a cache is held.
// The stage state is made on the first call that has a display, and a creation that returned 0 is
// tried again on the next call.
void OneTextureMaterialPlugin::CreatePluginResources(RenderKernel* kernel) {
    if (kernel == nullptr)
        return;
    FindOrAddCache(kernel, MaterialChunkCache::MaterialChunkCacheID, chunkCache_);
    FindOrAddCache(kernel, AlphaMaskCache::AlphaMaskCacheID, maskCache_);
    FindOrAddCache(kernel, AlphaBlendCache::AlphaBlendCacheID, blendCache_);
    Display* display = kernel->GetDisplay();
    if (display == nullptr || baseHandle_ != 0)
        return;
    baseHandle_ = display->CreateTextureStageState(0, BaseColorArgs(), BaseAlphaArgs());
    if (baseHandle_ != 0)
        baseDisplay_ = display;
}

PlainOneTextureMaterialPlugin::PlainOneTextureMaterialPlugin()
    : OneTextureMaterialPlugin(OneTextureMaterial::UndecoratedType(),
                               "3F0B9C52-8E14-4A7D-B6C1-52D9E0A4F713") {}

Material* PlainOneTextureMaterialPlugin::CreateMaterial(MaterialManager* manager,
                                                        RenderKernel* kernel) {
    CreatePluginResources(kernel);
    auto* material = new OneTextureMaterial(GetTypeName(), manager, GetChunkCache(),
                                            GetAlphaMaskCache(), GetAlphaBlendCache());
    material->SetStageHandle(GetBaseStageHandle());
    material->Assign(this);
    return material;
}

}  // namespace Nimb
