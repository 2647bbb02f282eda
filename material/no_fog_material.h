// The no-fog material ("nofogtex"): one texture drawn without fog, with the
// material's own blend factors and culling, by the engine's render path.
#pragma once

#include "material/one_texture_base.h"

namespace Nimb {

class VelmarNoFogMaterial : public OneTextureMaterial {
public:
    VelmarNoFogMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache,
                        AlphaMaskCache* maskCache, AlphaBlendCache* blendCache);

    // The common settings and the texture reference.
    Material* Clone() const override;
    bool IsEqual(const Material* other) const override;

protected:
    void SetDisplayState(Display* display) const override;
    void ClearDisplayState(Display* display) const override;

private:
    // The display's state saved while bound.
    mutable int savedFog_ = 0;
    mutable bool savedBlend_ = false;
    mutable int savedSource_ = 1;
    mutable int savedDestination_ = 0;
};

class VelmarNoFogMaterialPlugin : public OneTextureMaterialPlugin {
public:
    VelmarNoFogMaterialPlugin();
    Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override;
};

}  // namespace Nimb
