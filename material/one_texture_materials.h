// The colour one-texture material ("tgroundonetex", PCNTA chunks) and the
// opaque one-texture material ("tonetexnoalpha", PNT chunks or PCT chunks
// with separate normals), with their plugins. Both draw by the shared chunk
// render path with colour-material mode 5 while bound.
#pragma once

#include "material/ground_base_material.h"

namespace Nimb {

// Ground material whose chunks always use the PCNTA layout and which turns colour-material mode on
// while bound.
class VelmarColorOneTextureMaterial : public VelmarGroundBaseMaterial {
public:
    VelmarColorOneTextureMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache,
                                  AlphaBlendCache* blendCache);

    using VelmarGroundBaseMaterial::CreateGeometryChunk;
    // The using-declaration above keeps the base class's other CreateGeometryChunk overloads
    // callable through this class; without it this override would hide them.
    GeometryChunk* CreateGeometryChunk(uint32_t vertices, uint32_t faces, uint32_t indices,
                                       uint32_t faceNormals, GeometryType type,
                                       GeometryChunkCreateHint* hint) override;
    Material* Clone() const override { return CloneOneTextureState(); }
    bool IsEqual(const Material* other) const override {
        return SameGroundState<VelmarColorOneTextureMaterial>(other);
    }

protected:
    // Both are protected overrides; each calls the base version and then changes only the
    // colour-material mode.
    void SetDisplayState(Display* display) const override;
    void ClearDisplayState(Display* display) const override;
};

// Opaque variant: the chunk layout follows the hint (PNT, or PCTNormals when normals are kept
// apart), and the alpha hint is forced to zero.
class VelmarOneTexNoAlphaMaterial : public VelmarGroundBaseMaterial {
public:
    VelmarOneTexNoAlphaMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache,
                                AlphaBlendCache* blendCache);

    using VelmarGroundBaseMaterial::CreateGeometryChunk;
    // As in the colour material, the using-declaration above keeps the base overloads visible
    // beside this override.
    GeometryChunk* CreateGeometryChunk(uint32_t vertices, uint32_t faces, uint32_t indices,
                                       uint32_t faceNormals, GeometryType type,
                                       GeometryChunkCreateHint* hint) override;
    Material* Clone() const override { return CloneOneTextureState(); }
    bool IsEqual(const Material* other) const override {
        return SameGroundState<VelmarOneTexNoAlphaMaterial>(other);
    }
    // The material never counts as having alpha.
    void CacheAlphaHint() const override { SetAlphaHint(0); }

protected:
    void SetDisplayState(Display* display) const override;
    void ClearDisplayState(Display* display) const override;
};

// Makes colour one-texture materials; each CreateMaterial call also rebuilds the shared stage
// state.
class VelmarColorOneTextureMaterialPlugin : public GroundBasePlugin {
public:
    VelmarColorOneTextureMaterialPlugin();
    Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override;
    // Public so that a subclass plugin can build the same stage state before making its own
    // material.
    void CreateResources(RenderKernel* kernel);

protected:
    // Lets a subclass plugin register under its own type name and id while reusing
    // CreateResources.
    VelmarColorOneTextureMaterialPlugin(const PString& typeName, const char* id)
        : GroundBasePlugin(typeName, id) {}
};

// Makes opaque one-texture materials, building its own stage state on each CreateMaterial call.
class VelmarOneTexNoAlphaMaterialPlugin : public GroundBasePlugin {
public:
    VelmarOneTexNoAlphaMaterialPlugin();
    Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override;
    void CreateResources(RenderKernel* kernel);
};

}  // namespace Nimb
