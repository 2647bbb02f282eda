// The vertex-program one-texture material ("tgroundonetexvs"): PCNTA chunks
// lit by two vertex programs of its own, a parallel-light pass and, for a
// chunk with a spot light, an additive spot-light pass without fog.
#pragma once

#include "engine/auto_reference.h"
#include "engine/vertex_program.h"
#include "material/ground_base_material.h"
#include "material/one_texture_materials.h"

namespace Nimb {

// The program texts' group and program names, and the texts themselves.
extern const char* const kVSProgramGroup;
extern const char* const kVSParallelLightProgram;
extern const char* const kVSSpotLightProgram;
extern const char* const kVSProgramText;

class VelmarColorOneTextureVSMaterial : public VelmarGroundBaseMaterial {
public:
    // The material takes its own reference to each program.
    VelmarColorOneTextureVSMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache,
                                    AlphaMaskCache* maskCache, AlphaBlendCache* blendCache,
                                    VertexProgram* parallel, VertexProgram* spot);

    using VelmarGroundBaseMaterial::CreateGeometryChunk;
    GeometryChunk* CreateGeometryChunk(uint32_t vertices, uint32_t faces, uint32_t indices,
                                       uint32_t faceNormals, GeometryType type,
                                       GeometryChunkCreateHint* hint) override;
    Material* Clone() const override { return CloneOneTextureState(); }
    bool IsEqual(const Material* other) const override {
        return SameGroundState<VelmarColorOneTextureVSMaterial>(other);
    }
    void RenderChunk(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                     const LightList* lights, const Matrix4* matrix, int) const override;
    void RenderNumChunks(Display* display, ViewPort* viewport, GeometryChunk* const* chunks,
                         const LightList* const* lights, const Matrix4* const* matrices,
                         unsigned count, int) const override;
    void RenderPrimitives(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                          const LightList* lights, const Matrix4* matrix, unsigned indexCount,
                          const uint16_t* indices, unsigned primitiveCount, int primitive,
                          int) const override;

    VertexProgram* GetParallelProgram() const { return parallel_.Get(); }
    VertexProgram* GetSpotProgram() const { return spot_.Get(); }

protected:
    void SetDisplayState(Display* display) const override;
    void ClearDisplayState(Display* display) const override;

private:
    struct Range {
        uint32_t indexCount;
        const uint16_t* indices;  // null: the whole chunk
        uint32_t primitiveCount;
        int primitive;
    };
    void Draw(Display* display, ViewPort* viewport, GeometryChunk* chunk, VertexProgram* program,
              const Range& range) const;
    void SetParallelConstants(Display* display, ViewPort* viewport, const LightList* lights,
                              const Matrix4& matrix) const;
    void SetSpotConstants(Display* display, ViewPort* viewport, const DisplayLight& light,
                          const Matrix4& matrix) const;
    // Both passes of one chunk.
    void RenderPasses(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                      const LightList* lights, const Matrix4* matrix, const Range& range) const;
    // The additive spot-light pass, with blending and fog put back after it.
    void SpotPass(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                  const DisplayLight& light, const Matrix4& matrix, const Range& range) const;

    AutoReference<VertexProgram> parallel_;
    AutoReference<VertexProgram> spot_;
};

class VelmarColorOneTextureVSMaterialPlugin : public VelmarColorOneTextureMaterialPlugin {
public:
    VelmarColorOneTextureVSMaterialPlugin();

    // Supported with vertex programs (capability 17); else "tgroundonetex".
    bool IsSupported(Display* display, PString& fallbackType) override;
    // Null when the programs cannot be made (both references are dropped,
    // so the next request starts over).
    Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override;

    VertexProgram* GetParallelProgram() const { return parallel_.Get(); }
    VertexProgram* GetSpotProgram() const { return spot_.Get(); }

private:
    bool CreatePrograms(RenderKernel* kernel);

    AutoReference<VertexProgram> parallel_;
    AutoReference<VertexProgram> spot_;
};

}  // namespace Nimb
