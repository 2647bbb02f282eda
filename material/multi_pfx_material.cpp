// The multi-texture material and its plugin.
#include "material/multi_pfx_material.h"

#include "material/material_support.h"
#include "material/material_types.h"
#include "mesh/geometry_chunk_formats.h"

namespace Nimb {

namespace {

// Stage 0: texture times diffuse; stage 1 multiplies in the second texture.
const TextureArgs kStage0Color(0, 2, kModeColor, 1, {0, 0, 2}, {0, 0, 0}, {0, 3, 3}, {0, 3, 3});
// These four settings become the stage 0 and stage 1 states in the plugin's SetUp, passed as
// colour and alpha pairs.
const TextureArgs kStage0Alpha(0, 1, kModeAlpha, 1, {0, 1, 2}, {0, 1, 0}, {0, 3, 3}, {0, 3, 3});
const TextureArgs kStage1Color(1, 1, kModeColor, 0, {0, 0, 0}, {0, 3, 3}, {0, 3, 3}, {0, 3, 3});
const TextureArgs kStage1Alpha(1, 1, kModeAlpha, 1, {0, 1, 0}, {0, 1, 2}, {0, 3, 3}, {0, 3, 3});

// Item codes of the declared vertex type.
constexpr int kDataTypeDefault = 0;
constexpr int kSemanticDefault = 1;

}  // namespace

// ---- material

VelmarMultiPFXMaterial::VelmarMultiPFXMaterial(MaterialManager* manager,
                                               MaterialChunkCache* chunkCache,
                                               AlphaMaskCache* maskCache,
                                               AlphaBlendCache* blendCache,
                                               const std::array<int, 2>* stagePair)
    : OneTextureMaterial(GetMaterialType(kTypeMultiPFX).typeName, manager, chunkCache, maskCache,
                         blendCache),
      stagePair_(stagePair) {}

// Unlike the hinted chunk path, the hint's option bits are not read here. Vertex data is always
// marked shared, and only vertexUsage 1 makes it dynamic.
GeometryChunk* VelmarMultiPFXMaterial::CreateGeometryChunk(uint32_t vertices, uint32_t faces,
                                                           uint32_t indices, uint32_t faceNormals,
                                                           GeometryType type,
                                                           GeometryChunkCreateHint* hint) {
    const GeometryChunkCreateHint none;
    // A null hint is replaced by a default one, so the flags are then built from defaults.
    const uint32_t flags = MakeGeometryChunkFlags(type, hint ? *hint : none);
    GeometryChunk* chunk = NewChunk<ChunkPCTNormals>(vertices, faces, indices, faceNormals, flags);
    if (chunk == nullptr)
        return nullptr;
    if (hint != nullptr && hint->vertexUsage == 1)
        chunk->SetVertexDataDynamic(0, -2, true);
    chunk->SetVertexDataShared(0, 0, false);
    if (hint != nullptr && hint->indexUsage == 1)
        chunk->SetIndexDataDynamic();
    // The declared vertex type is made once, on the first chunk, and is set on every later chunk
    // of this material.
    if (!vertexType_) {
        auto* made = new DeclaredVertexType(kVertexTypeId);
        made->CreateStreams(1);
        // Stream 0 gets four items: position, colour and the first texture coordinates, then a
        // second coordinate set that reuses the first.
        made->CreateItems(0, 4);
        for (int item : {kItemPosition, kItemColor, kItemTexCoord0})
            made->AddItem(0, item, -1, kDataTypeDefault, kSemanticDefault, "", -1, -1);
        // The second stage reads the first set of coordinates.
        made->AddItem(0, kItemTexCoord0 + 1, kItemTexCoord0, "");
        vertexType_.Adopt(made);
        // The vertex type is registered with the display only when the manager has one; the chunk
        // gets the type either way.
        if (Display* display = GetManager() ? GetManager()->GetDisplay() : nullptr)
            display->RegisterVertexType(made, 0, 0);
    }
    chunk->SetVertexType(vertexType_.Get(), 0);
    return chunk;
}

Material* VelmarMultiPFXMaterial::Clone() const {
    Material* made = CreateInstance(GetMaterialType(kTypeMultiPFX).typeName, GetManager());
    auto* copy = dynamic_cast<VelmarMultiPFXMaterial*>(made);
    if (copy == nullptr) {
        if (made != nullptr)
            made->Release();
        return nullptr;
    }
    copy->OneTextureMaterial::InitInstance(*this);
    // The clone refers to the same second texture object rather than a duplicate, and IsEqual
    // compares that texture by identity.
    copy->second_.Reset(second_.Get());
    return copy;
}

bool VelmarMultiPFXMaterial::IsEqual(const Material* other) const {
    const auto* o = dynamic_cast<const VelmarMultiPFXMaterial*>(other);
    return o != nullptr && second_.Get() == o->second_.Get() && Equals(*o);
}

void VelmarMultiPFXMaterial::SetResourcePriority(float priority) {
    OneTextureMaterial::SetResourcePriority(priority);
    if (second_)
        second_->SetResourcePriority(priority);
}

void VelmarMultiPFXMaterial::Activate(int level) {
    OneTextureMaterial::Activate(level);
    if (second_)
        second_->Activate(level);
}

// Other indexes go to the base class. A duplicate that fails leaves the second slot empty and
// returns kResultNoTexture.
int VelmarMultiPFXMaterial::DuplicateTexture(int index) {
    if (index != kSecondTextureIndex)
        return OneTextureMaterial::DuplicateTexture(index);
    if (!second_)
        return kResultNoTexture;
    second_.Adopt(second_->Duplicate());
    return second_ ? kResultOk : kResultNoTexture;
}

Texture* VelmarMultiPFXMaterial::GetTexture(int index) const {
    return index == kSecondTextureIndex ? second_.Get() : OneTextureMaterial::GetTexture(index);
}

int VelmarMultiPFXMaterial::SetTexture(int index, ResourceDatabase* database, const char* name,
                                       float value, const char* key) {
    if (index != kSecondTextureIndex)
        return OneTextureMaterial::SetTexture(index, database, name, value, key);
    // The previous second texture is replaced even when loading fails or there is no manager, and
    // in those cases the slot is left empty.
    second_.Adopt(GetManager() ? GetManager()->LoadTexture(database, name, key) : nullptr);
    if (!second_)
        return kResultNoTexture;
    second_->SetResourcePriority(GetResourcePriority());
    SetAlphaHint(-1);
    SetTextureDefinition(kSecondTextureIndex, name, value);
    return kResultOk;
}

int VelmarMultiPFXMaterial::SetTexture(int index, Texture* texture, float value) {
    if (index != kSecondTextureIndex)
        return OneTextureMaterial::SetTexture(index, texture, value);
    // A null texture leaves the current second texture in place.
    if (texture == nullptr)
        return kResultNoTexture;
    second_.Reset(texture);
    texture->SetResourcePriority(GetResourcePriority());
    SetTextureDefinition(kSecondTextureIndex, texture->GetName().c_str(), value);
    return kResultOk;
}

// A missing or unloaded second texture gives kResultNotLoaded even when the base texture is
// loaded; otherwise the base class decides.
int VelmarMultiPFXMaterial::IsLoaded() const {
    if (second_ && second_->IsLoaded())
        return OneTextureMaterial::IsLoaded();
    return kResultNotLoaded;
}

void VelmarMultiPFXMaterial::SetDisplayState(Display* display) const {
    OneTextureMaterial::SetDisplayState(display);
    // stagePair_ points at the plugin's handle array, so the values read here are the ones it
    // holds at bind time. The states are applied only when both handles are non-zero.
    if (stagePair_ != nullptr && (*stagePair_)[0] != 0 && (*stagePair_)[1] != 0) {
        display->ApplyTextureStageState((*stagePair_)[0]);
        display->ApplyTextureStageState((*stagePair_)[1]);
    }
    if (second_)
        second_->Bind(1);
    else
        display->DisableTextureStage(1);
    // The stage 1 texture matrix is set even when stage 1 is disabled.
    display->SetTextureMatrix(1, stageMatrix_);
}

void VelmarMultiPFXMaterial::ClearDisplayState(Display* display) const {
    OneTextureMaterial::ClearDisplayState(display);
    // Both stages and the stage 1 matrix are reset after the base class clears its state.
    display->ResetTextureStage(0);
    display->ResetTextureStage(1);
    display->ResetTextureMatrix(1);
}

// ---- plugin

VelmarMultiPFXMaterialPlugin::VelmarMultiPFXMaterialPlugin()
    : MaterialPlugin(GetMaterialType(kTypeMultiPFX).typeName,
                     GetMaterialType(kTypeMultiPFX).id.Text().c_str()) {}

VelmarMultiPFXMaterialPlugin::~VelmarMultiPFXMaterialPlugin() {
    chunkCache_.Reset(nullptr);
    maskCache_.Reset(nullptr);
    blendCache_.Reset(nullptr);
    // Only states that were made are released, through the display of the latest SetUp.
    if (display_ != nullptr)
        for (int handle : handles_)
            if (handle != 0)
                display_->ReleaseTextureStageState(handle);
}

bool VelmarMultiPFXMaterialPlugin::IsSupported(Display* display, PString& fallbackType) {
    // At least two texture units are needed; otherwise the undecorated one-texture type is offered
    // instead.
    if (display != nullptr && display->GetNumTextureUnits() > 1)
        return true;
    fallbackType = OneTextureMaterial::UndecoratedType();
    return false;
}

bool VelmarMultiPFXMaterialPlugin::SetUp(RenderKernel* kernel) {
    // With no kernel there is nothing to set up, and the material is made with whatever caches an
    // earlier call found, or with none.
    if (kernel == nullptr)
        return true;
    FindOrAddCache(kernel, MaterialChunkCache::MaterialChunkCacheID, chunkCache_);
    FindOrAddCache(kernel, AlphaMaskCache::AlphaMaskCacheID, maskCache_);
    FindOrAddCache(kernel, AlphaBlendCache::AlphaBlendCacheID, blendCache_);
    // The caches are found or added, and the display is refreshed, on every call; the states
    // themselves are made only once.
    display_ = kernel->GetDisplay();
    if (handles_[0] != 0 && handles_[1] != 0)
        return true;
    if (display_ == nullptr)
        return false;
    handles_[0] = display_->CreateTextureStageState(0, kStage0Color, kStage0Alpha);
    if (handles_[0] == 0)
        return false;
    handles_[1] = display_->CreateTextureStageState(1, kStage1Color, kStage1Alpha);
    // When the stage 1 state fails, the stage 0 state is released and cleared, so the handles are
    // either both set or both 0, and the next call tries again.
    if (handles_[1] == 0) {
        display_->ReleaseTextureStageState(handles_[0]);
        handles_[0] = 0;
        return false;
    }
    return true;
}

Material* VelmarMultiPFXMaterialPlugin::CreateMaterial(MaterialManager* manager,
                                                       RenderKernel* kernel) {
    // No material is made when the stage states cannot be created.
    if (!SetUp(kernel))
        return nullptr;
    auto* material = new VelmarMultiPFXMaterial(manager, chunkCache_.Get(), maskCache_.Get(),
                                                blendCache_.Get(), &handles_);
    material->Assign(this);
    return material;
}

}  // namespace Nimb
