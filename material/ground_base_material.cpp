// Nimb::VelmarGroundBaseMaterial and the stage state of its plugins.
#include "material/ground_base_material.h"

namespace Nimb {

VelmarGroundBaseMaterial::VelmarGroundBaseMaterial(const PString& typeName,
                                                   MaterialManager* manager,
                                                   MaterialChunkCache* chunkCache,
                                                   AlphaMaskCache* maskCache,
                                                   AlphaBlendCache* blendCache)
    : OneTextureMaterial(typeName, manager, chunkCache, maskCache, blendCache) {}

// CreateInstance is called with this object's own type name, so a derived material's clone is of
// the derived type. A result that is not a ground-base material is released before null is
// returned, so a failed clone leaves no stray instance.
VelmarGroundBaseMaterial* VelmarGroundBaseMaterial::CloneOneTextureState() const {
    Material* made = CreateInstance(GetTypeName(), GetManager());
    auto* copy = dynamic_cast<VelmarGroundBaseMaterial*>(made);
    if (copy == nullptr) {
        if (made != nullptr)
            made->Release();
        return nullptr;
    }
    // Only the one-texture state is copied here, so the copy keeps its defaults (depth write on,
    // alpha test off) until Clone sets them.
    copy->OneTextureMaterial::InitInstance(*this);
    return copy;
}

Material* VelmarGroundBaseMaterial::Clone() const {
    VelmarGroundBaseMaterial* copy = CloneOneTextureState();
    if (copy != nullptr) {
        copy->depthWrite_ = depthWrite_;
        copy->alphaTest_ = alphaTest_;
    }
    return copy;
}

bool VelmarGroundBaseMaterial::IsEqual(const Material* other) const {
    return SameGroundState<VelmarGroundBaseMaterial>(other);
}

void VelmarGroundBaseMaterial::SetDisplayState(Display* display) const {
    OneTextureMaterial::SetDisplayState(display);
    // The display's alpha test is saved after the base binding and before it is overridden, so
    // ClearDisplayState can put it back; the field is mutable because binding is const.
    savedAlphaTest_ = display->GetRenderState().alphaTest;
    display->SetAlphaTestMode(alphaTest_);
    display->SetDepthWriteMode(depthWrite_);
}

void VelmarGroundBaseMaterial::ClearDisplayState(Display* display) const {
    OneTextureMaterial::ClearDisplayState(display);
    display->SetAlphaTestMode(savedAlphaTest_);
    // Depth write is not saved: it goes back to on, whatever the display had before binding.
    display->SetDepthWriteMode(true);
}

GroundBasePlugin::~GroundBasePlugin() {
    if (handle_ != 0 && display_ != nullptr)
        display_->ReleaseTextureStageState(handle_);
}

void GroundBasePlugin::CreateStageState(RenderKernel* kernel, const TextureArgs& color,
                                        const TextureArgs& alpha) {
    CreatePluginResources(kernel);
    if (kernel == nullptr)
        return;
    // The display is the latest kernel's; the state is made once.
    display_ = kernel->GetDisplay();
    // With no display the handle stays 0, so a later call with a display can still make the state.
    if (handle_ != 0 || display_ == nullptr)
        return;
    handle_ = display_->CreateTextureStageState(0, color, alpha);
}

}  // namespace Nimb
