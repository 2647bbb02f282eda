// The engine's own material types besides the plain one-texture one:
// "notex" (untextured), "gloss" and "reflect" (one texture and an
// environment texture). The asset checker keeps one of each resident.
#pragma once

#include "material/one_texture_base.h"

namespace Nimb {

// A one-texture material whose environment texture is the engine's texture
// number kEnvironmentSlot; its value is the gloss amount.
class EnvironmentMaterial : public ReflectiveMaterial {
public:
    static constexpr int kEnvironmentSlot = 9;

    EnvironmentMaterial(const PString& typeName, MaterialManager* manager,
                        MaterialChunkCache* chunkCache, AlphaBlendCache* blendCache)
        : ReflectiveMaterial(typeName, manager, chunkCache, blendCache, 0, nullptr) {}

    using ReflectiveMaterial::SetTexture;
    int SetTexture(int index, Texture* texture, float value) override {
        return ReflectiveMaterial::SetTexture(index == kEnvironmentSlot ? kReflectionIndex : index,
                                              texture, value);
    }
};

// Registers the three types once (the plugin system owns them); later calls
// and types registered already are left alone. Returns how many it added.
int RegisterEngineMaterialTypes();

}  // namespace Nimb
