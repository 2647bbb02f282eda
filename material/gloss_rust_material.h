// The gloss-rust material ("tglossrust"): a reflective one-texture surface
// drawn per chunk with either a gloss layer (the reflection, fading as the
// chunk's "RustAge" grows to 0.5) or a rust layer (from rust age 0.5 on).
#pragma once

#include <array>

#include "material/one_texture_base.h"

namespace Nimb {

class VelmarGlossRustMaterial : public ReflectiveMaterial {
public:
    VelmarGlossRustMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache,
                            AlphaBlendCache* blendCache, unsigned count, const int* handles);

    using ReflectiveMaterial::CreateGeometryChunk;
    // The reflective base's chunk, with rust age 0.
    GeometryChunk* CreateGeometryChunk(uint32_t vertices, uint32_t faces, uint32_t indices,
                                       uint32_t faceNormals, GeometryType type,
                                       GeometryChunkCreateHint* hint) override;
    Material* Clone() const override;
    bool IsEqual(const Material* other) const override;
    void RenderChunk(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                     const LightList* lights, const Matrix4* matrix, int) const override;
    void RenderNumChunks(Display* display, ViewPort* viewport, GeometryChunk* const* chunks,
                         const LightList* const* lights, const Matrix4* const* matrices,
                         unsigned count, int) const override;
    void RenderPrimitives(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                          const LightList* lights, const Matrix4* matrix, unsigned indexCount,
                          const uint16_t* indices, unsigned primitiveCount, int primitive,
                          int) const override;

protected:
    void ClearDisplayState(Display* display) const override;

private:
    struct Range {
        uint32_t indexCount;
        const uint16_t* indices;  // null: the whole chunk
        uint32_t primitiveCount;
        int primitive;
    };
    void RenderOne(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                   const LightList* lights, const Matrix4* matrix, const Range& range) const;
    void Draw(Display* display, ViewPort* viewport, GeometryChunk* chunk, VertexProgram* program,
              const Range& range) const;
    void Light(Display* display, ViewPort* viewport, GeometryChunk* chunk, VertexProgram* program,
               const LightList* lights, const Matrix4& matrix) const;
    void SetGlossConstant(Display* display, float rustAge) const;
    void SetRustConstant(Display* display, const LightList* lights, const Color& ambient,
                         float rustAge) const;
    void SetReflectionMatrix(Display* display, const Matrix4& source) const;
    void ApplyHandles(Display* display, unsigned first) const;
};

class VelmarGlossRustMaterialPlugin : public OneTextureMaterialPlugin {
public:
    VelmarGlossRustMaterialPlugin();

    // Supported with capability 1; else the engine's plain one-texture type.
    bool IsSupported(Display* display, PString& fallbackType) override;
    // Makes the four stage states once; false (and none kept) when there is
    // no kernel or display or a state cannot be made.
    bool CreateResources(RenderKernel* kernel);
    Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override;

    unsigned GetStateCount() const { return count_; }
    const int* GetHandles() const { return handles_.data(); }

protected:
    ~VelmarGlossRustMaterialPlugin() override;

private:
    unsigned count_ = 0;
    std::array<int, 4> handles_{};
    Display* display_ = nullptr;
};

}  // namespace Nimb
