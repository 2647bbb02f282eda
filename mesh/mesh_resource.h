// The mesh resource types: "im" (VelmarIndexedMeshResource), "pm"
// (VelmarProgressiveMeshResource), and "lm" and "lm.txt"
// (VelmarIndexedMeshLODResource, the file and the text form of one class),
// on their common base VelmarGeometryBaseResource. The requester sets the
// render kernel (and may set the geometry options and the substitutes flag)
// before it locks the resource; without a kernel nothing loads. A loaded
// resource owns its definition and creates drawable instances from it.
#pragma once

#include <memory>
#include <vector>

#include "engine/os.h"
#include "engine/resource.h"
#include "engine/resource_type.h"
#include "mesh/indexed_mesh_definition.h"
#include "mesh/indexed_mesh_instance.h"
#include "mesh/lod_mesh_definition.h"
#include "mesh/progressive_mesh_definition.h"

namespace Velmar {

// The identifiers the mesh resource types register under.
constexpr const char* kMeshResourceBaseUId = "4C414E80-BBDA-11d4-9AD7-0001025364B8";
constexpr const char* kIndexedMeshResourceUId = "B9E68EA1-56A3-4a6d-9D5D-C5C020F944E6";
constexpr const char* kProgressiveMeshResourceUId = "2E8739F0-412F-48c2-9F71-912B659C58B6";
constexpr const char* kLODMeshResourceUId = "8FCC40D7-8BDD-4d14-B528-65692F5DF710";

class VelmarGeometryBaseResource : public Nimb::Resource {
public:
    VelmarGeometryBaseResource(const Nimb::PString& name, Nimb::ResourceDatabase* database)
        : Nimb::Resource(name, database) {}
    ~VelmarGeometryBaseResource() override;

    void SetRenderKernel(Nimb::RenderKernel* kernel) { kernel_ = kernel; }
    Nimb::RenderKernel* GetRenderKernel() const { return kernel_; }
    GeometryOptions& Options() { return options_; }
    const GeometryOptions& Options() const { return options_; }

    bool LoadAll() override;
    int IsAllLoaded() override;
    // Binds the definition's textures and creates its buffers.
    void LoadComplete() override;
    uint64_t CalculateDataSize() const override;

    // A new drawable instance of the loaded definition, or null (no kernel,
    // no definition, or a skinned mesh without a root bone).
    virtual std::unique_ptr<VelmarIndexedMeshInstance> CreateMeshInstance() = 0;
    VelmarIndexedMeshDefinition* GetDefinition() const { return definition_.get(); }
    // Forgets the material names that a load could not find.
    void ResetMaterialErrors() { MissingMaterials().clear(); }

protected:
    // The material arrays LoadAll and IsAllLoaded walk, in order.
    virtual std::vector<const MaterialArrayRef*> MaterialArrays() const;
    // The display's default vertex colour, white without a display.
    uint32_t DefaultColor() const;

    Nimb::RenderKernel* kernel_ = nullptr;
    GeometryOptions options_;
    std::unique_ptr<VelmarIndexedMeshDefinition> definition_;
};

class VelmarIndexedMeshResource : public VelmarGeometryBaseResource {
public:
    using VelmarGeometryBaseResource::VelmarGeometryBaseResource;

    [[nodiscard]] int Load(const char* name) override;
    uint64_t CalculateSize() const override { return sizeof(VelmarIndexedMeshResource); }
    std::unique_ptr<VelmarIndexedMeshInstance> CreateMeshInstance() override;
};

class VelmarProgressiveMeshResource : public VelmarGeometryBaseResource {
public:
    using VelmarGeometryBaseResource::VelmarGeometryBaseResource;

    // Loads with DynamicIndex set to 1 unless the requester set it.
    [[nodiscard]] int Load(const char* name) override;
    uint64_t CalculateSize() const override { return sizeof(VelmarProgressiveMeshResource); }
    std::unique_ptr<VelmarIndexedMeshInstance> CreateMeshInstance() override;
};

// Size answers: the engine's CalculateSize (the base resource object).
class VelmarIndexedMeshLODResource : public VelmarGeometryBaseResource {
public:
    using VelmarGeometryBaseResource::VelmarGeometryBaseResource;

    // The "lm" file form.
    [[nodiscard]] int Load(const char* name) override;
    // The text LOD description ("lm.txt"); a failure keeps the definition.
    [[nodiscard]] int LoadTxt(const char* name) override;
    void LoadComplete() override;
    uint64_t CalculateDataSize() const override;
    std::unique_ptr<VelmarIndexedMeshInstance> CreateMeshInstance() override;
    VelmarIndexedMeshLODDefinition* GetLODDefinition() const {
        return static_cast<VelmarIndexedMeshLODDefinition*>(definition_.get());
    }

protected:
    std::vector<const MaterialArrayRef*> MaterialArrays() const override;
};

// Creates the four mesh resource types in the order "im", "pm", "lm.txt",
// "lm" and returns them (less one that cannot be allocated); the registry
// holds each one's reference until the caller releases it.
std::vector<Nimb::ResourceTypeBase*> RegisterMeshResourceTypes();

}  // namespace Velmar
