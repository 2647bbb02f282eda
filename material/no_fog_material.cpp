// The no-fog material and its plugin.
#include "material/no_fog_material.h"

#include "material/material_types.h"

namespace Nimb {

namespace {

// Plain mode values passed straight to the display; SetDisplayState picks kCullNone for a
// two-sided material and kCullBack for any other.
constexpr int kFogOff = 0;
constexpr int kCullNone = 0;
constexpr int kCullBack = 1;

}  // namespace

VelmarNoFogMaterial::VelmarNoFogMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache,
                                         AlphaMaskCache* maskCache, AlphaBlendCache* blendCache)
    : OneTextureMaterial(GetMaterialType(kTypeNoFog).typeName, manager, chunkCache, maskCache,
                         blendCache) {}

// CreateInstance goes by the registered no-fog type name rather than GetTypeName(), so the cast
// only fails if that registration makes another class; the made object is then released and null
// returned.
Material* VelmarNoFogMaterial::Clone() const {
    Material* made = CreateInstance(GetMaterialType(kTypeNoFog).typeName, GetManager());
    auto* copy = dynamic_cast<VelmarNoFogMaterial*>(made);
    if (copy == nullptr) {
        if (made != nullptr)
            made->Release();
        return nullptr;
    }
    copy->Material::InitInstance(*this);
    copy->SetBaseTexture(GetBaseTexture());
    return copy;
}

bool VelmarNoFogMaterial::IsEqual(const Material* other) const {
    const auto* o = dynamic_cast<const VelmarNoFogMaterial*>(other);
    return o != nullptr && Equals(*o);
}

// The fog mode is read before fog is switched off, so ClearDisplayState can put it back. The blend
// state is saved only when blending is on, and ClearDisplayState restores it under the same flag
// test, which keeps each save and restore paired.
void VelmarNoFogMaterial::SetDisplayState(Display* display) const {
    const Display::RenderState& state = display->GetRenderState();
    savedFog_ = state.fogMode;
    display->SetFogMode(kFogOff);
    display->SetCullMode(flags_ & kTwoSided ? kCullNone : kCullBack);
    if (Texture* texture = GetBaseTexture())
        texture->Bind(0);
    else
        display->DisableTextureStage(0);
    if (!(flags_ & kNoBlending)) {
        savedBlend_ = state.blend;
        savedSource_ = state.blendSource;
        savedDestination_ = state.blendDestination;
        display->SetAlphaBlendFunction(GetBlendSource(), GetBlendDestination());
        display->SetAlphaBlendMode(true);
    }
    // A zero handle means the plugin made no stage state, and then the display's current stage
    // setup is left as it is.
    if (GetStageHandle() != 0)
        display->ApplyTextureStageState(GetStageHandle());
}

void VelmarNoFogMaterial::ClearDisplayState(Display* display) const {
    display->SetFogMode(savedFog_);
    // Back-face culling is the display's rule outside this material.
    display->SetCullMode(kCullBack);
    if (!(flags_ & kNoBlending)) {
        display->SetAlphaBlendMode(savedBlend_);
        display->SetAlphaBlendFunction(savedSource_, savedDestination_);
    }
    // Stage 0 is reset only when SetDisplayState applied a handle, mirroring its test.
    if (GetStageHandle() != 0)
        display->ResetTextureStage(0);
}

VelmarNoFogMaterialPlugin::VelmarNoFogMaterialPlugin()
    : OneTextureMaterialPlugin(GetMaterialType(kTypeNoFog).typeName,
                               GetMaterialType(kTypeNoFog).id.Text().c_str()) {}

Material* VelmarNoFogMaterialPlugin::CreateMaterial(MaterialManager* manager,
                                                    RenderKernel* kernel) {
    // Caches and the shared stage state must exist before the material copies their pointers and
    // the handle. Without a kernel the caches stay empty and the handle stays 0, so CacheChunk
    // draws every chunk at once and no stage state is applied.
    CreatePluginResources(kernel);
    auto* material = new VelmarNoFogMaterial(manager, GetChunkCache(), GetAlphaMaskCache(),
                                             GetAlphaBlendCache());
    material->SetStageHandle(GetBaseStageHandle());
    material->Assign(this);
    return material;
}

}  // namespace Nimb
