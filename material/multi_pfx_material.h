// The multi-texture material ("tmpfx"): the one-texture base's texture on
// stage 0 and a second texture (index 12) on stage 1, over PCT chunks with
// separate normals whose declared vertex type (id 99) reads the one set of
// texture coordinates twice.
#pragma once

#include <array>

#include "engine/auto_reference.h"
#include "material/one_texture_base.h"

namespace Nimb {

class VelmarMultiPFXMaterial : public OneTextureMaterial {
public:
    static constexpr int kSecondTextureIndex = 12;
    static constexpr uint32_t kVertexTypeId = 99;

    // stagePair: the plugin's two handles, which outlive the material.
    VelmarMultiPFXMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache,
                           AlphaMaskCache* maskCache, AlphaBlendCache* blendCache,
                           const std::array<int, 2>* stagePair);

    using OneTextureMaterial::CreateGeometryChunk;
    GeometryChunk* CreateGeometryChunk(uint32_t vertices, uint32_t faces, uint32_t indices,
                                       uint32_t faceNormals, GeometryType type,
                                       GeometryChunkCreateHint* hint) override;
    Material* Clone() const override;
    bool IsEqual(const Material* other) const override;
    void SetResourcePriority(float priority) override;
    void Activate(int level) override;
    int DuplicateTexture(int index) override;
    Texture* GetTexture(int index) const override;
    int SetTexture(int index, ResourceDatabase* database, const char* name, float value,
                   const char* key) override;
    int SetTexture(int index, Texture* texture, float value) override;
    int IsLoaded() const override;

    DeclaredVertexType* GetVertexType() const { return vertexType_.Get(); }
    const Matrix4& GetStageMatrix() const { return stageMatrix_; }

protected:
    void SetDisplayState(Display* display) const override;
    void ClearDisplayState(Display* display) const override;

private:
    AutoReference<Texture> second_;
    const std::array<int, 2>* stagePair_;
    Matrix4 stageMatrix_;
    AutoReference<DeclaredVertexType> vertexType_;
};

class VelmarMultiPFXMaterialPlugin : public MaterialPlugin {
public:
    VelmarMultiPFXMaterialPlugin();

    // Supported with more than one texture unit; else the engine's plain
    // one-texture type.
    bool IsSupported(Display* display, PString& fallbackType) override;
    // Null when a stage state cannot be made.
    Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override;

    const std::array<int, 2>& GetStagePair() const { return handles_; }

protected:
    ~VelmarMultiPFXMaterialPlugin() override;

private:
    bool SetUp(RenderKernel* kernel);

    AutoReference<MaterialChunkCache> chunkCache_;
    AutoReference<AlphaMaskCache> maskCache_;
    AutoReference<AlphaBlendCache> blendCache_;
    std::array<int, 2> handles_{};
    Display* display_ = nullptr;
};

}  // namespace Nimb
