// The bump material family: five materials that draw a chunk with a
// per-pixel bump map lit by the strongest parallel light (first pass) and
// the strongest spot light (a second, additive pass), through vertex
// programs and texture combiners of their plugin.
//
//   "tbumptex"       VelmarBumpMaterial          PNTA, one texture + bump
//   "tbumpenv"       VelmarBumpEnvMaterial       + cube environment map
//   "tbumpgloss"     VelmarBumpGlossMaterial     + gloss map, rust age
//   "tbumpcoltex"    VelmarBumpColorMaterial     PCNTA, ground-base settings
//   "tbumpglosscol"  VelmarBumpGlossColMaterial  + cube environment map
//
// Texture index 8 is the bump map, 9 the second map; stage 1 carries the
// bump map, stage 2 only the half-vector coordinates, stage 3 the second map.
#pragma once

#include "engine/auto_reference.h"
#include "engine/vertex_program.h"
#include "material/ground_base_material.h"
#include "material/material_types.h"
#include "material/one_texture_base.h"

namespace Nimb {

// The bump map's and the second map's texture indices.
constexpr int kBumpTextureIndex = 8;
constexpr int kSecondTextureIndex = 9;

// What sets one member apart: its programs, second map and draw path.
struct BumpKind {
    enum Second { kNoSecond, kEnvironment, kGloss };
    MaterialTypeIndex type;
    MaterialTypeIndex fallback;  // kMaterialTypeCount: the engine's plain type
    const char* vertexText;      // group name
    const char* parallelProgram;
    const char* spotProgram;
    const char* parallelCombiner;
    const char* spotCombiner;
    int vertexFormat;  // the program's vertex-format code
    Second second;
    bool cubeMatrix;  // the parallel set-up loads the cube texture matrix
    // Draws every pass per chunk and never a primitive range.
    bool singleChunks;
    bool rustAge;            // its chunks carry "RustAge"
    const BumpKind* parent;  // the member whose class this one's derives from
};

// The kinds of the five members.
extern const BumpKind kBumpTex, kBumpEnv, kBumpGloss, kBumpColTex, kBumpGlossCol;

// The program references a plugin holds and hands to each material.
struct BumpPrograms {
    AutoReference<VertexProgram> parallelVertex;
    AutoReference<TextureCombiner> parallelCombiner;
    AutoReference<VertexProgram> spotVertex;
    AutoReference<TextureCombiner> spotCombiner;
    bool Complete() const {
        return parallelVertex && parallelCombiner && spotVertex && spotCombiner;
    }
};

// The environment texture provider: a process-wide hook that this program
// never sets; with none, "tbumpenv" draws with stage 3 cleared.
using EnvironmentTextureProvider = Texture* (*)(const Material*, ViewPort*);
void SetEnvironmentTextureProvider(EnvironmentTextureProvider provider);

// The family's design over either one-texture base.
template <class Base>
class BumpMaterialCore : public Base {
public:
    BumpMaterialCore(const BumpKind& kind, MaterialManager* manager, MaterialChunkCache* chunkCache,
                     AlphaMaskCache* maskCache, AlphaBlendCache* blendCache,
                     const BumpPrograms& programs);

    using Base::CreateGeometryChunk;
    GeometryChunk* CreateGeometryChunk(uint32_t vertices, uint32_t faces, uint32_t indices,
                                       uint32_t faceNormals, Material::GeometryType type,
                                       GeometryChunkCreateHint* hint) override;
    Material* Clone() const override;
    bool IsEqual(const Material* other) const override;
    void Activate(int level) override;
    int DuplicateTexture(int index) override;
    Texture* GetTexture(int index) const override;
    int SetTexture(int index, ResourceDatabase* database, const char* name, float value,
                   const char* key) override;
    int SetTexture(int index, Texture* texture, float value) override;
    int IsLoaded() const override;
    void CacheAlphaHint() const override;
    void RenderChunk(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                     const LightList* lights, const Matrix4* matrix, int) const override;
    void RenderNumChunks(Display* display, ViewPort* viewport, GeometryChunk* const* chunks,
                         const LightList* const* lights, const Matrix4* const* matrices,
                         unsigned count, int) const override;
    void RenderPrimitives(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                          const LightList* lights, const Matrix4* matrix, unsigned indexCount,
                          const uint16_t* indices, unsigned primitiveCount, int primitive,
                          int) const override;

    const BumpKind& GetKind() const { return kind_; }
    Texture* GetBumpTexture() const { return bump_.Get(); }
    Texture* GetSecondTexture() const { return second_.Get(); }
    // The environment weight of the env members, the gloss amount of "tbumpgloss".
    float GetSecondWeight() const { return secondWeight_; }
    const Matrix4& GetCubeTextureMatrix() const { return cubeMatrix_; }
    const BumpPrograms& GetPrograms() const { return programs_; }

    // The constants of the two passes, as the programs read them.
    void SetParallelLightConstants(const LightList* lights, Display* display, ViewPort* viewport,
                                   const Matrix4& world) const;
    void SetSpotLightConstants(Display* display, const Matrix4& world, const DisplayLight& spot,
                               ViewPort* viewport, VertexProgram* program,
                               TextureCombiner* combiner) const;
    void SetGlossLerp(TextureCombiner* combiner, float rustAge) const;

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
              const TextureCombiner* combiner, const Range& range) const;
    void ParallelPass(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                      const LightList* lights, const Matrix4& world, const Range& range) const;
    // The additive pass with blend, blend factors and fog put back after it.
    void SpotPass(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                  const DisplayLight& spot, const Matrix4& world, const Range& range,
                  int source) const;
    void RenderGloss(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                     const LightList* lights, const Matrix4& world) const;
    int StoreTexture(int index, Texture* texture, float value);
    AutoReference<Texture>* Slot(int index);

    // Destroyed in reverse: the second texture, the programs, the bump map.
    const BumpKind& kind_;
    AutoReference<Texture> bump_;
    BumpPrograms programs_;
    AutoReference<Texture> second_;
    float secondWeight_ = 0;
    Matrix4 cubeMatrix_;
};

extern template class BumpMaterialCore<OneTextureMaterial>;
extern template class BumpMaterialCore<VelmarGroundBaseMaterial>;

class VelmarBumpMaterial : public BumpMaterialCore<OneTextureMaterial> {
public:
    using BumpMaterialCore::BumpMaterialCore;
};
class VelmarBumpEnvMaterial : public VelmarBumpMaterial {
public:
    using VelmarBumpMaterial::VelmarBumpMaterial;
};
class VelmarBumpGlossMaterial : public VelmarBumpMaterial {
public:
    using VelmarBumpMaterial::VelmarBumpMaterial;
};
class VelmarBumpColorMaterial : public BumpMaterialCore<VelmarGroundBaseMaterial> {
public:
    using BumpMaterialCore::BumpMaterialCore;
};
class VelmarBumpGlossColMaterial : public VelmarBumpColorMaterial {
public:
    using VelmarBumpColorMaterial::VelmarBumpColorMaterial;
};

// The plugin of one member: the kernel's three caches and the four programs,
// made once and shared by counted reference with every material.
class BumpMaterialPlugin : public MaterialPlugin {
public:
    explicit BumpMaterialPlugin(const BumpKind& kind);

    // Supported with capabilities 21 and 17; else the member's fallback.
    bool IsSupported(Display* display, PString& fallbackType) override;
    Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override;

    const BumpPrograms& GetPrograms() const { return programs_; }
    AlphaBlendCache* GetAlphaBlendCache() const { return blendCache_.Get(); }

protected:
    ~BumpMaterialPlugin() override = default;

private:
    bool EnsureRenderingCaches(RenderKernel* kernel);
    bool EnsurePrograms(RenderKernel* kernel);
    void ReleasePrograms();
    virtual Material* NewMaterial(MaterialManager* manager) = 0;

protected:
    const BumpKind& kind_;
    AutoReference<AlphaBlendCache> blendCache_;
    AutoReference<AlphaMaskCache> maskCache_;
    AutoReference<MaterialChunkCache> chunkCache_;
    BumpPrograms programs_;
};

// One plugin class per member, each making its own material class.
template <class M>
class BumpPluginOf : public BumpMaterialPlugin {
public:
    explicit BumpPluginOf(const BumpKind& kind) : BumpMaterialPlugin(kind) {}

private:
    Material* NewMaterial(MaterialManager* manager) override {
        return new M(kind_, manager, chunkCache_.Get(), maskCache_.Get(), blendCache_.Get(),
                     programs_);
    }
};

class VelmarBumpMaterialPlugin : public BumpPluginOf<VelmarBumpMaterial> {
public:
    VelmarBumpMaterialPlugin() : BumpPluginOf(kBumpTex) {}
};
class VelmarBumpEnvMaterialPlugin : public BumpPluginOf<VelmarBumpEnvMaterial> {
public:
    VelmarBumpEnvMaterialPlugin() : BumpPluginOf(kBumpEnv) {}
};
class VelmarBumpGlossMaterialPlugin : public BumpPluginOf<VelmarBumpGlossMaterial> {
public:
    VelmarBumpGlossMaterialPlugin() : BumpPluginOf(kBumpGloss) {}
};
class VelmarBumpColorMaterialPlugin : public BumpPluginOf<VelmarBumpColorMaterial> {
public:
    VelmarBumpColorMaterialPlugin() : BumpPluginOf(kBumpColTex) {}
};
class VelmarBumpGlossColMaterialPlugin : public BumpPluginOf<VelmarBumpGlossColMaterial> {
public:
    VelmarBumpGlossColMaterialPlugin() : BumpPluginOf(kBumpGlossCol) {}
};

}  // namespace Nimb
