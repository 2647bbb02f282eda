// Nimb::VelmarGroundBaseMaterial: the one-texture material with depth-write
// and alpha-test settings that the colour, opaque and vertex-program
// one-texture materials build on. It has no plugin of its own.
#pragma once

#include "material/one_texture_base.h"

namespace Nimb {

// The colour-material modes of the one-texture family: while bound, vertex
// colours feed the lighting as material colours.
constexpr int kColorMaterialOn = 5;
constexpr int kColorMaterialOff = 0;

class VelmarGroundBaseMaterial : public OneTextureMaterial {
public:
    VelmarGroundBaseMaterial(const PString& typeName, MaterialManager* manager,
                             MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                             AlphaBlendCache* blendCache);

    // Copies the one-texture state and the depth-write and alpha-test
    // settings; the derived classes copy the one-texture state only.
    Material* Clone() const override;
    // A ground-base material (or one derived from it) with the same
    // depth-write and alpha-test settings and one-texture state.
    bool IsEqual(const Material* other) const override;

    bool GetDepthWrite() const { return depthWrite_; }
    void SetDepthWrite(bool on) { depthWrite_ = on; }
    bool GetAlphaTest() const { return alphaTest_; }
    void SetAlphaTest(bool on) { alphaTest_ = on; }

protected:
    void SetDisplayState(Display* display) const override;
    void ClearDisplayState(Display* display) const override;
    // Clone's shared step: a new instance of this type with the one-texture
    // state copied, or null.
    VelmarGroundBaseMaterial* CloneOneTextureState() const;
    // IsEqual of class T: other is a T (or derived from one) with the same
    // depth-write and alpha-test settings and one-texture state.
    template <class T>
    bool SameGroundState(const Material* other) const {
        const auto* o = dynamic_cast<const T*>(other);
        return o != nullptr && depthWrite_ == o->depthWrite_ && alphaTest_ == o->alphaTest_ &&
               Equals(*o);
    }

private:
    bool depthWrite_ = true;
    bool alphaTest_ = false;
    // The display's alpha test, saved while the material is bound.
    mutable bool savedAlphaTest_ = true;
};

// The texture-stage state of the ground-base plugins: made on the first
// CreateResources with a kernel, released with the plugin.
class GroundBasePlugin : public OneTextureMaterialPlugin {
public:
    GroundBasePlugin(const PString& typeName, const char* id)
        : OneTextureMaterialPlugin(typeName, id) {}

    int GetStageHandle() const { return handle_; }
    Display* GetStateDisplay() const { return display_; }

protected:
    ~GroundBasePlugin() override;
    // The base resources; then, with a kernel, remembers its display and
    // makes the stage-0 state from the two settings unless it exists.
    void CreateStageState(RenderKernel* kernel, const TextureArgs& color, const TextureArgs& alpha);

private:
    int handle_ = 0;
    Display* display_ = nullptr;
};

}  // namespace Nimb
