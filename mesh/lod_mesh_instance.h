// LOD mesh instances: VelmarIndexedMeshLODInstance, a placed copy of an LOD
// mesh whose current chunk and material arrays are switched between the
// definition's levels, with the engine's LOD selector (Nimb::ObjectLOD); and
// VelmarDynamicIndexedMeshLODInstance, which adds a skeleton and skinning.
//
// Each frame Cull turns the bounding sphere and the camera into an LOD value,
// switches the attachment points on the definition's cull list off (flag
// 0x02) beyond the attachment cut-off, picks the level to draw from the value
// and leaves the instance undrawn below the render cut-off. The lighting of
// each level is refreshed on its own; the null renderer keeps no lights, so
// CalculateLighting only marks that a calculation was made.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/object_lod.h"
#include "mesh/indexed_mesh_instance.h"
#include "mesh/influence_mesh.h"
#include "mesh/lod_mesh_definition.h"

namespace Velmar {

class VelmarIndexedMeshLODInstance : public VelmarIndexedMeshInstance, public Nimb::ObjectLOD {
public:
    // The particle flag of a switched-off attachment or "b." child.
    static constexpr uint32_t kParticleFlagHidden = 0x02;
    // The radius a culling sphere is enlarged by.
    static constexpr float kCullSphereMargin = 5.0f;

    explicit VelmarIndexedMeshLODInstance(Nimb::RenderKernel* kernel);
    ~VelmarIndexedMeshLODInstance() override;

    int GetID() const override { return 21; }

    // Holds the resource, takes the definition's levels, a copy of its bone
    // tree with each level's chunk bones, its attachment points and culled
    // attachments.
    void InitFromResource(Nimb::Resource* resource, VelmarIndexedMeshLODDefinition* definition);
    virtual void SetLODMesh(VelmarIndexedMeshLODDefinition* definition);
    std::unique_ptr<VelmarIndexedMeshInstance> CreateInstance() const override;

    // Makes a level current; nothing for a level not below the level count.
    void SetLODLevel(uint32_t level);
    // The level number of a named level, or -1.
    int32_t FindNamedLevel(const char* name) const;
    // Gives every distance level a chunk array of its own.
    void MakeAllLevelChunksUnique();

    // One frame's culling from the camera position; true when the instance
    // is to be drawn.
    virtual bool Cull(Nimb::Display* display, const float camera[3], const Nimb::Matrix4& matrix);
    // The steps of Cull that follow the LOD value v.
    bool CullAtLODValue(float v, const Nimb::Matrix4& matrix);

    void Render(Nimb::Display* display, Nimb::ViewPort* viewport,
                const Nimb::Matrix4& matrix) override;
    void RenderGeometry(Nimb::Display* display, Nimb::ViewPort* viewport,
                        const Nimb::Matrix4& matrix, bool lit) override;

    void SetOpacity(float opacity) override;
    void MakeChunkArrayUnique() override;
    void MakeMaterialArrayUnique() override;
    bool AddChunk(Nimb::GeometryChunk*, Nimb::Material*) override { return false; }
    bool AppendChunkData(Nimb::GeometryChunk*, uint32_t) override { return false; }
    // Stores the scale; the bounding volume stays as it was.
    void SetScale(const float scale[3]) override;

    // Lighting per level.
    void SetUpdateLighting(bool value);
    void RefreshLighting(Nimb::Display* display, Nimb::ViewPort* viewport,
                         const Nimb::Matrix4& matrix, bool forced);
    void RefreshLevelLighting(Nimb::Display* display, Nimb::ViewPort* viewport,
                              const Nimb::Matrix4& matrix, uint32_t level, bool forced);
    void RefreshAllLevelLighting(Nimb::Display* display, Nimb::ViewPort* viewport,
                                 const Nimb::Matrix4& matrix, bool distanceLevelsOnly, bool forced);
    uint32_t GetPendingLighting() const { return pendingLighting_; }
    bool GetUpdateLighting() const { return updateLighting_; }
    uint32_t GetLightingCalculations() const { return lightingCalculations_; }

    uint32_t GetCurrentLevel() const { return currentLevel_; }
    uint32_t GetLevelCount() const { return uint32_t(levels_.size()); }
    const LodLevel& GetLevel(uint32_t i) const { return levels_[i]; }
    // The level record Render draws, or -1 before the first.
    int32_t GetDrawingLevel() const { return drawingLevel_; }
    void SetLevelLock(bool locked) { levelLock_ = locked; }
    bool GetLevelLock() const { return levelLock_; }
    float GetRenderCutOff() const { return renderCutOff_; }
    float GetAttachmentCutOff() const { return attachmentCutOff_; }
    // Indices into AttachmentPoints().
    const std::vector<uint32_t>& GetCulledAttachments() const { return culledAttachments_; }

protected:
    // Works out a level's lighting; the null renderer has nothing to compute.
    virtual void CalculateLighting(Nimb::Display*, Nimb::ViewPort*, const Nimb::Matrix4&,
                                   const LodLevel&) {
        ++lightingCalculations_;
    }
    // Appends a copy of a level record, its lighting flag, and makes its
    // per-instance chunks private.
    void AddLevel(const LodLevel& record);
    // The culling sphere: the bounding volume's centre through matrix and
    // the radius around its extents.
    Nimb::BoundingSphere CullSphere(const Nimb::Matrix4& matrix) const;
    // Fills each level's chunk bones from the skeleton copy.
    void BindChunkBones();
    // The attachment points named on the definition's cull list.
    void FindCulledAttachments(const std::vector<Nimb::PString>& names);

    std::shared_ptr<LodNamedLevelTable> namedLevels_;
    std::vector<LodLevel> levels_;
    Nimb::Particle* skeleton_ = nullptr;  // the bone tree copy among the children

    void RenderLevel(Nimb::Display* display, Nimb::ViewPort* viewport, const Nimb::Matrix4& matrix);

    uint32_t currentLevel_ = 0;
    int32_t drawingLevel_ = -1;
    bool levelLock_ = false;
    // While false, copying the current arrays does not touch a level record
    // (the base's set-up shows the definition's own arrays).
    bool syncLevel_ = true;
    std::vector<uint8_t> lightingFlags_;
    uint32_t pendingLighting_ = 0;
    bool updateLighting_ = false;
    uint32_t lightingCalculations_ = 0;
    float renderCutOff_ = 0;
    float attachmentCutOff_ = 0;
    std::vector<uint32_t> culledAttachments_;
};

class VelmarDynamicIndexedMeshLODInstance : public VelmarIndexedMeshLODInstance,
                                            public VelmarInfluenceMesh {
public:
    // Skin flags.
    static constexpr uint8_t kSkinPending = 0x01;
    static constexpr uint8_t kSkinBeyondCutOff = 0x02;

    using VelmarIndexedMeshLODInstance::VelmarIndexedMeshLODInstance;

    int GetID() const override { return 22; }
    void InitFromResource(Nimb::Resource* resource, VelmarIndexedMeshLODDefinition* definition);
    std::unique_ptr<VelmarIndexedMeshInstance> CreateInstance() const override;

    bool Cull(Nimb::Display* display, const float camera[3], const Nimb::Matrix4& matrix) override;
    void Render(Nimb::Display* display, Nimb::ViewPort* viewport,
                const Nimb::Matrix4& matrix) override;
    void RenderGeometry(Nimb::Display* display, Nimb::ViewPort* viewport,
                        const Nimb::Matrix4& matrix, bool lit) override;
    // Follows the stored LOD value against the animation cut-off band and
    // updates the skin of the drawing level and the animated levels.
    void UpdateSkin(int32_t frame);

    // False when the level is not below the level count.
    bool AddAnimatedLevel(uint32_t level);
    const std::vector<uint32_t>& GetAnimatedLevels() const { return animatedLevels_; }
    uint8_t GetSkinFlags() const { return skinFlags_; }
    float GetAnimationCutOff() const { return animationCutOff_; }

private:
    // Sets or clears the hidden flag of every "b." child and its subtree.
    void MarkBoneChildren(bool value);
    // Gives every chunk of every level a vertex array of its own: skinning
    // rewrites vertices and points palettes at this instance's bones.
    void MakeSkinnedChunksPrivate();

    std::vector<uint32_t> animatedLevels_;
    float animationCutOff_ = 0;
    uint8_t skinFlags_ = kSkinPending | kSkinBeyondCutOff;
};

}  // namespace Velmar
