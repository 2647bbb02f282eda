// Skinned mesh instances: VelmarDynamicIndexedMeshInstance (an indexed mesh
// instance with its own influence mesh, which updates the skin once per
// display frame before drawing, clones with its own skeleton and takes in
// chunks of other skinned meshes, moving their influences over by bone name)
// and VelmarDynamicProgressiveMeshInstance, the same for a progressive mesh.
//
// A chunk whose flags carry kChunkFlagNoSkinData is skinned in software and
// has no palette; any other skinned chunk reads its bones' matrices through
// its palette, and each of its vertices names up to four palette slots, as
// three times the slot, in its blend-index word.
#pragma once

#include <memory>

#include "mesh/indexed_mesh_instance.h"
#include "mesh/influence_mesh.h"
#include "mesh/progressive_mesh_definition.h"

namespace Velmar {

// What the dynamic instances share: the skin's set-up and its update.
class SkinnedInstanceState : public VelmarInfluenceMesh {
protected:
    // Takes the definition's influences and a copy of its skeleton for
    // instance, whose chunks become its own first: the skin rewrites them.
    void InitSkin(VelmarIndexedMeshInstance& instance, VelmarIndexedMeshDefinition* definition);
    // Copies other's skin and skeleton into the new instance copy.
    void CopySkin(VelmarIndexedMeshInstance& copy, const SkinnedInstanceState& other);
    void UpdateSkin(VelmarIndexedMeshInstance& instance, Nimb::Display* display);
};

class VelmarDynamicIndexedMeshInstance : public VelmarIndexedMeshInstance,
                                         public SkinnedInstanceState {
public:
    using VelmarIndexedMeshInstance::VelmarIndexedMeshInstance;

    int GetID() const override { return 18; }
    void InitFromResource(Nimb::Resource* resource, VelmarIndexedMeshDefinition* definition);
    void Render(Nimb::Display* display, Nimb::ViewPort* viewport,
                const Nimb::Matrix4& matrix) override;
    void RenderGeometry(Nimb::Display* display, Nimb::ViewPort* viewport,
                        const Nimb::Matrix4& matrix, bool lit) override;
    std::unique_ptr<VelmarIndexedMeshInstance> CreateInstance() const override;

    // Adds a copy of chunk (of the mesh skinned by source, where it is chunk
    // sourceIndex) as a further chunk; false leaves the instance unchanged.
    bool AddSkinnedChunk(Nimb::GeometryChunk* chunk, Nimb::Material* material,
                         VelmarInfluenceMesh* source, uint32_t sourceIndex);
    // Appends chunk to chunk target; false leaves the instance unchanged.
    bool MergeSkinnedChunk(Nimb::GeometryChunk* chunk, uint32_t target, VelmarInfluenceMesh* source,
                           uint32_t sourceIndex);

private:
    // Whether a source chunk may come in (see the two operations).
    bool Admits(const Nimb::GeometryChunk* chunk, const VelmarInfluenceMesh* source) const;
};

class VelmarDynamicProgressiveMeshInstance : public VelmarProgressiveMeshInstance,
                                             public SkinnedInstanceState {
public:
    using VelmarProgressiveMeshInstance::VelmarProgressiveMeshInstance;

    int GetID() const override { return 20; }
    void InitFromResource(Nimb::Resource* resource, VelmarProgressiveMeshDefinition* definition);
    void Render(Nimb::Display* display, Nimb::ViewPort* viewport,
                const Nimb::Matrix4& matrix) override;
    void RenderGeometry(Nimb::Display* display, Nimb::ViewPort* viewport,
                        const Nimb::Matrix4& matrix, bool lit) override;
    std::unique_ptr<VelmarIndexedMeshInstance> CreateInstance() const override;
};

}  // namespace Velmar
