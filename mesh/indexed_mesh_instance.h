// VelmarIndexedMeshInstance: one placed, drawable copy of an indexed mesh. It
// shares the definition's chunk and material arrays and copies an array, and
// then an element, only before it changes one (copy on write). It answers
// face queries and ray tests over its triangles, and draws by handing its
// chunks to their materials. VelmarProgressiveMeshInstance is the same for a
// progressive mesh, whose chunks are never added to or appended.
//
// The engine's scene classes are not here: the instance is a scene particle
// whose reference points, attachment points and per-chunk bones are its own
// lists, and whose bounding volume is its oriented box.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/display.h"
#include "engine/oriented_box.h"
#include "engine/os.h"
#include "engine/particle.h"
#include "engine/resource.h"
#include "mesh/indexed_mesh_definition.h"
#include "mesh/shared_arrays.h"

namespace Velmar {

class VelmarIndexedMeshInstance;
class VelmarProgressiveMeshDefinition;

// A face of an instance: its face index within chunk `chunk`.
struct MeshFace {
    const VelmarIndexedMeshInstance* geometry = nullptr;
    uint32_t face = 0;
    uint32_t chunk = 0;
};

struct MeshRay {
    float point[3] = {0, 0, 0};
    float direction[3] = {0, 0, 1};
};

// A copy of a bone tree: names, frames and bounds.
std::unique_ptr<Nimb::ParticleBone> CloneBoneTree(const Nimb::ParticleBone& from);

class VelmarIndexedMeshInstance : public Nimb::Particle {
public:
    static constexpr uint32_t kLargeChunkIndices = 3000;
    // Chunks whose flags carry this change per instance and are made private.
    static constexpr uint32_t kChunkFlagPerInstance = 0x1000;

    explicit VelmarIndexedMeshInstance(Nimb::RenderKernel* kernel);
    ~VelmarIndexedMeshInstance() override;

    virtual int GetID() const { return 17; }

    // Holds the resource and takes the definition's data, a copy of its bone
    // tree with the bones that carry the named chunks, and its attachment points.
    void InitFromResource(Nimb::Resource* resource, VelmarIndexedMeshDefinition* definition);
    virtual void SetMesh(VelmarIndexedMeshDefinition* definition);
    // A copy sharing the definition data (one the caller owns).
    virtual std::unique_ptr<VelmarIndexedMeshInstance> CreateInstance() const;

    // Hands every chunk with faces to its material.
    virtual void Render(Nimb::Display* display, Nimb::ViewPort* viewport,
                        const Nimb::Matrix4& matrix);
    // Draws every chunk with faces itself, lit by its material when lit.
    virtual void RenderGeometry(Nimb::Display* display, Nimb::ViewPort* viewport,
                                const Nimb::Matrix4& matrix, bool lit);
    // The nearest triangle the ray meets closer than distance; distance and
    // face take it.
    virtual bool TestCollisionGeometry(const MeshRay& ray, float& distance, MeshFace& face);

    float GetOpacity() const { return opacity_; }
    virtual void SetOpacity(float opacity);
    void SetResource(Nimb::Resource* resource);
    Nimb::Resource* GetResource() const { return resource_; }

    virtual void MakeChunkArrayUnique();
    virtual void MakeMaterialArrayUnique();
    void MakeChunkUnique(uint32_t i);
    void MakeMaterialUnique(uint32_t i);
    virtual bool AddChunk(Nimb::GeometryChunk* chunk, Nimb::Material* material);
    virtual bool AppendChunkData(Nimb::GeometryChunk* source, uint32_t i);

    virtual void SetScale(const float scale[3]);
    const float* GetScale() const { return scale_; }
    bool IsScaled() const { return scaled_; }
    uint32_t GetFaceCount() const;
    // Appends every vertex of every chunk through the 3 × 3 matrix m (its
    // first two columns) plus offset: (m0 x + m3 y + m6 z, m1 x + m4 y + m7 z).
    void ProjectVertices(std::vector<std::array<float, 2>>& points, const float m[9],
                         const float offset[2]) const;
    void UpdateBoundingVolume();
    const Nimb::OrientedBox& GetBoundingVolume() const { return volume_; }
    const Nimb::OrientedBox& GetBoundingBox() const { return box_; }
    float GetTextureDensity() const { return textureDensity_; }

    // Face queries; false (or null) for a face the instance lacks.
    bool GetFaceVertex(const MeshFace& face, int corner, float out[3]) const;
    bool GetFaceNormal(const MeshFace& face, float out[3]) const;
    bool GetFaceCentre(const MeshFace& face, float out[3]) const;
    bool GetFaceNeighbour(const MeshFace& face, int edge, MeshFace& out) const;
    Nimb::Material* GetFaceMaterial(const MeshFace& face) const;

    // True when a chunk has more than 3000 indices; false for null.
    static bool HasLargeChunk(const VelmarIndexedMeshInstance* instance);

    uint32_t GetChunkCount() const { return chunkCount_; }
    const ChunkArrayRef& GetChunks() const { return chunks_; }
    const MaterialArrayRef& GetMaterials() const { return materials_; }
    const std::vector<MeshPoint>& GetReferencePoints() const { return referencePoints_; }
    std::vector<MeshPoint>& AttachmentPoints() { return attachmentPoints_; }
    const std::vector<Nimb::Particle*>& GetChunkBones() const { return chunkBones_; }
    Nimb::RenderKernel* GetKernel() const { return kernel_; }

    // The chunks as a plain list, for the skinning calls.
    std::vector<Nimb::GeometryChunk*> ChunkList() const;

protected:
    // Appends a chunk (taking over its reference) and its material (adding
    // one) to new arrays one longer.
    void AppendChunkAndMaterial(Nimb::GeometryChunk* chunk, Nimb::Material* material);
    // Puts chunk (taking over its reference) in place of chunk i.
    void ReplaceChunk(uint32_t i, Nimb::GeometryChunk* chunk) { chunks_.Set(i, chunk); }
    // Copies what a clone shares with this instance.
    void CopyFrom(const VelmarIndexedMeshInstance& from);
    // Makes every per-instance chunk private.
    void MakePerInstanceChunksUnique();
    Nimb::Display* GetDisplay() const { return kernel_ ? kernel_->GetDisplay() : nullptr; }
    // Whether the collision test may ask the definition for its tree ("im" only).
    virtual bool UsesCollisionTree() const { return true; }
    VelmarIndexedMeshDefinition* definition_ = nullptr;

private:
    Nimb::RenderKernel* kernel_;

protected:
    // The LOD instances switch these between their levels.
    Nimb::Resource* resource_ = nullptr;
    uint32_t chunkCount_ = 0;
    ChunkArrayRef chunks_;
    MaterialArrayRef materials_;
    float opacity_ = 1.0f;
    std::vector<Nimb::Particle*> chunkBones_;  // into this particle's own children
    float scale_[3] = {1, 1, 1};

private:
    float maxExtent_[3] = {0, 0, 0};
    float minExtent_[3] = {0, 0, 0};
    Nimb::OrientedBox box_;
    Nimb::OrientedBox volume_;
    float textureDensity_ = 0;

protected:
    bool scaled_ = false;

private:
    std::vector<MeshPoint> referencePoints_;
    std::vector<MeshPoint> attachmentPoints_;
};

class VelmarProgressiveMeshInstance : public VelmarIndexedMeshInstance {
public:
    using VelmarIndexedMeshInstance::VelmarIndexedMeshInstance;

    int GetID() const override { return 19; }
    void InitFromResource(Nimb::Resource* resource, VelmarProgressiveMeshDefinition* definition);
    // A copy whose chunks, indices included, are its own.
    std::unique_ptr<VelmarIndexedMeshInstance> CreateInstance() const override;
    bool AddChunk(Nimb::GeometryChunk*, Nimb::Material*) override { return false; }
    bool AppendChunkData(Nimb::GeometryChunk*, uint32_t) override { return false; }
    VelmarProgressiveMeshDefinition* GetProgressiveDefinition() const { return progressive_; }

protected:
    bool UsesCollisionTree() const override { return false; }
    void SetProgressiveDefinition(VelmarProgressiveMeshDefinition* d) { progressive_ = d; }

private:
    VelmarProgressiveMeshDefinition* progressive_ = nullptr;
};

}  // namespace Velmar
