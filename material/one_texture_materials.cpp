// The colour and opaque one-texture materials and their plugins.
#include "material/one_texture_materials.h"

#include "material/material_support.h"
#include "material/material_types.h"
#include "mesh/geometry_chunk_formats.h"

namespace Nimb {

// ---- colour one-texture

VelmarColorOneTextureMaterial::VelmarColorOneTextureMaterial(MaterialManager* manager,
                                                             MaterialChunkCache* chunkCache,
                                                             AlphaBlendCache* blendCache)
    : VelmarGroundBaseMaterial(GetMaterialType(kTypeColorOneTexture).typeName, manager, chunkCache,
                               nullptr, blendCache) {}

GeometryChunk* VelmarColorOneTextureMaterial::CreateGeometryChunk(uint32_t vertices, uint32_t faces,
                                                                  uint32_t indices,
                                                                  uint32_t faceNormals,
                                                                  GeometryType type,
                                                                  GeometryChunkCreateHint* hint) {
    Display* display = GetManager() ? GetManager()->GetDisplay() : nullptr;
    // CreateHintedChunk takes the display (null when the material has no manager), the type and
    // the hint, and calls back with the flags it worked out; the lambda ignores its first
    // argument, so every chunk this material makes is a PCNTA chunk whatever the hint asks for.
    return CreateHintedChunk(display, type, hint, [&](bool, uint32_t flags) {
        return NewChunk<ChunkPCNTA>(vertices, faces, indices, faceNormals, flags);
    });
}

// Base state is set first and colour-material mode is switched on after it; ClearDisplayState
// undoes the two in the same order.
void VelmarColorOneTextureMaterial::SetDisplayState(Display* display) const {
    VelmarGroundBaseMaterial::SetDisplayState(display);
    display->SetColorMaterialMode(kColorMaterialOn);
}

// Base state is cleared, then colour-material mode is switched off, so a material bound after this
// one does not inherit the mode.
void VelmarColorOneTextureMaterial::ClearDisplayState(Display* display) const {
    VelmarGroundBaseMaterial::ClearDisplayState(display);
    display->SetColorMaterialMode(kColorMaterialOff);
}

// ---- opaque one-texture

VelmarOneTexNoAlphaMaterial::VelmarOneTexNoAlphaMaterial(MaterialManager* manager,
                                                         MaterialChunkCache* chunkCache,
                                                         AlphaBlendCache* blendCache)
    : VelmarGroundBaseMaterial(GetMaterialType(kTypeOneTexNoAlpha).typeName, manager, chunkCache,
                               nullptr, blendCache) {}

// Same path as the colour material, but here the hint decides the layout through the callback's
// first argument.
GeometryChunk* VelmarOneTexNoAlphaMaterial::CreateGeometryChunk(uint32_t vertices, uint32_t faces,
                                                                uint32_t indices,
                                                                uint32_t faceNormals,
                                                                GeometryType type,
                                                                GeometryChunkCreateHint* hint) {
    Display* display = GetManager() ? GetManager()->GetDisplay() : nullptr;
    return CreateHintedChunk(display, type, hint, [&](bool separateNormals, uint32_t flags) {
        // When CreateHintedChunk reports that normals are kept apart, the chunk is a PCTNormals
        // chunk; otherwise a PNT chunk.
        if (separateNormals)
            return NewChunk<ChunkPCTNormals>(vertices, faces, indices, faceNormals, flags);
        return NewChunk<ChunkPNT>(vertices, faces, indices, faceNormals, flags);
    });
}

// Same order as the colour material: base state first, then colour-material mode on.
void VelmarOneTexNoAlphaMaterial::SetDisplayState(Display* display) const {
    VelmarGroundBaseMaterial::SetDisplayState(display);
    display->SetColorMaterialMode(kColorMaterialOn);
}

// Base state is cleared first, then colour-material mode is switched off.
void VelmarOneTexNoAlphaMaterial::ClearDisplayState(Display* display) const {
    VelmarGroundBaseMaterial::ClearDisplayState(display);
    display->SetColorMaterialMode(kColorMaterialOff);
}

// ---- plugins

VelmarColorOneTextureMaterialPlugin::VelmarColorOneTextureMaterialPlugin()
    : GroundBasePlugin(GetMaterialType(kTypeColorOneTexture).typeName,
                       GetMaterialType(kTypeColorOneTexture).id.Text().c_str()) {}

void VelmarColorOneTextureMaterialPlugin::CreateResources(RenderKernel* kernel) {
    // Built on the first call; texture times diffuse for colour and alpha.
    static const TextureArgs color(0, 2, kModeColor, 1, {0, 0, 0}, {0, 0, 2}, {0, 3, 3}, {0, 3, 3});
    static const TextureArgs alpha(0, 1, kModeAlpha, 1, {0, 1, 0}, {0, 1, 2}, {0, 3, 3}, {0, 3, 3});
    // The two TextureArgs are statics, so they are built once and shared by every plugin of this
    // class; CreateStageState still runs on every call with those same objects. Only the alpha
    // arguments differ from the opaque plugin's; the colour arguments are identical.
    CreateStageState(kernel, color, alpha);
}

// Stage resources are created before the material, so the stage handle given to it comes from this
// call's CreateStageState.
Material* VelmarColorOneTextureMaterialPlugin::CreateMaterial(MaterialManager* manager,
                                                              RenderKernel* kernel) {
    CreateResources(kernel);
    // The material gets the plugin's chunk and blend caches; the base is given null for the mask
    // cache.
    auto* material =
        new VelmarColorOneTextureMaterial(manager, GetChunkCache(), GetAlphaBlendCache());
    material->SetStageHandle(GetStageHandle());
    // SetStageHandle and Assign run on the fresh material before it is returned.
    material->Assign(this);
    return material;
}

// The plugin registers under the opaque type's name and the text of that type's id.
VelmarOneTexNoAlphaMaterialPlugin::VelmarOneTexNoAlphaMaterialPlugin()
    : GroundBasePlugin(GetMaterialType(kTypeOneTexNoAlpha).typeName,
                       GetMaterialType(kTypeOneTexNoAlpha).id.Text().c_str()) {}

void VelmarOneTexNoAlphaMaterialPlugin::CreateResources(RenderKernel* kernel) {
    // Alpha is the texture's own, not modulated.
    static const TextureArgs color(0, 2, kModeColor, 1, {0, 0, 0}, {0, 0, 2}, {0, 3, 3}, {0, 3, 3});
    // Compared with the colour plugin's alpha arguments, the fourth value is 0 instead of 1 and
    // the second operand set is {0, 3, 3}.
    static const TextureArgs alpha(0, 1, kModeAlpha, 0, {0, 1, 0}, {0, 3, 3}, {0, 3, 3}, {0, 3, 3});
    CreateStageState(kernel, color, alpha);
}

// Same sequence as the colour plugin: stage state, then a material given the chunk and blend
// caches, then the stage handle, then Assign.
Material* VelmarOneTexNoAlphaMaterialPlugin::CreateMaterial(MaterialManager* manager,
                                                            RenderKernel* kernel) {
    CreateResources(kernel);
    auto* material =
        new VelmarOneTexNoAlphaMaterial(manager, GetChunkCache(), GetAlphaBlendCache());
    material->SetStageHandle(GetStageHandle());
    material->Assign(this);
    return material;
}

}  // namespace Nimb
