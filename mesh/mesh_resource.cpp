// The mesh resource types: loading through the definitions, completion,
// material readiness and the instances they create.
#include "mesh/mesh_resource.h"

#include <new>
#include <utility>

#include "engine/material.h"
#include "engine/texture.h"
#include "mesh/dynamic_mesh_instance.h"
#include "mesh/lod_mesh_instance.h"

namespace Velmar {

namespace {

// The textures of a material's defined slots, in slot order.
std::vector<Nimb::Texture*> SlotTextures(const Nimb::Material& material) {
    // Slots whose GetTexture gives null are skipped.
    std::vector<Nimb::Texture*> textures;
    for (const auto& [slot, definition] : material.GetTextureDefinitions())
        if (Nimb::Texture* texture = material.GetTexture(slot))
            textures.push_back(texture);
    return textures;
}

// Asks every texture of the materials that are not loaded to load now;
// false when one of them failed.
bool LoadMaterials(const MaterialArrayRef& materials) {
    // Null and already loaded materials are skipped. The loop goes on after a failure so that
    // every texture gets its LoadNow, and any single failure turns the result false.
    bool ok = true;
    for (uint32_t i = 0; i < materials.Count(); ++i) {
        const Nimb::Material* material = materials.Get(i);
        if (material == nullptr || material->IsLoaded() == Nimb::Material::kResultOk)
            continue;
        for (Nimb::Texture* texture : SlotTextures(*material))
            if (!texture->IsLoaded() && !texture->LoadNow())
                ok = false;
    }
    return ok;
}

// The answer of the first material that is not loaded, or kAllLoaded.
int MaterialsLoadState(const MaterialArrayRef& materials) {
    // Only the first material that is not fully loaded is judged. Any answer other than Ok or
    // NotLoaded means failed. For NotLoaded, the first unloaded texture decides between failed and
    // still loading; if every texture is loaded, the material itself is still loading.
    for (uint32_t i = 0; i < materials.Count(); ++i) {
        const Nimb::Material* material = materials.Get(i);
        if (material == nullptr)
            continue;
        const int answer = material->IsLoaded();
        if (answer == Nimb::Material::kResultOk)
            continue;
        if (answer != Nimb::Material::kResultNotLoaded)
            return Nimb::Resource::kLoadFailed;
        for (Nimb::Texture* texture : SlotTextures(*material))
            if (!texture->IsLoaded())
                return texture->HasFailed() ? Nimb::Resource::kLoadFailed
                                            : Nimb::Resource::kStillLoading;
        return Nimb::Resource::kStillLoading;
    }
    return Nimb::Resource::kAllLoaded;
}

}  // namespace

// The definition is released first, then the list of missing material names is cleared.
VelmarGeometryBaseResource::~VelmarGeometryBaseResource() {
    definition_.reset();
    ResetMaterialErrors();
}

// The base resource has a single array, the one of its definition, or none without a definition.
std::vector<const MaterialArrayRef*> VelmarGeometryBaseResource::MaterialArrays() const {
    if (definition_ == nullptr)
        return {};
    return {&definition_->GetMaterials()};
}

uint32_t VelmarGeometryBaseResource::DefaultColor() const {
    return DisplayDefaultColor(kernel_ ? kernel_->GetDisplay() : nullptr);
}

bool VelmarGeometryBaseResource::LoadAll() {
    // The engine's own LoadAll must succeed before any material is touched.
    if (!Nimb::Resource::LoadAll())
        return false;
    bool ok = true;
    // Every array is tried even after one fails.
    for (const MaterialArrayRef* materials : MaterialArrays())
        if (!LoadMaterials(*materials))
            ok = false;
    return ok;
}

int VelmarGeometryBaseResource::IsAllLoaded() {
    // A zero answer means go on to the next check. The engine's answer comes first, then the first
    // non-zero answer among the arrays.
    if (int answer = Nimb::Resource::IsAllLoaded())
        return answer;
    for (const MaterialArrayRef* materials : MaterialArrays())
        if (int answer = MaterialsLoadState(*materials))
            return answer;
    return kAllLoaded;
}

void VelmarGeometryBaseResource::LoadComplete() {
    if (definition_ != nullptr) {
        // Textures are bound before the buffers are made. A buffer failure is ignored, and the
        // engine's LoadComplete runs in every case.
        definition_->BindTextures();
        (void)definition_->CreateBuffers(kernel_ ? kernel_->GetDisplay() : nullptr);
    }
    Nimb::Resource::LoadComplete();
}

uint64_t VelmarGeometryBaseResource::CalculateDataSize() const {
    return definition_ ? definition_->EstimateDataSize() : 0;
}

int VelmarIndexedMeshResource::Load(const char* name) {
    // Clearing the list first means that it reports only this load.
    ResetMaterialErrors();
    if (kernel_ == nullptr)
        return 1;
    auto definition = std::make_unique<VelmarIndexedMeshDefinition>(options_);
    // definition_ is replaced only when both OpenFile and Load succeed, so a failed load keeps the
    // previous definition.
    if (definition->OpenFile(this, name) != kMeshOk ||
        definition->Load(kernel_->GetDisplay(), kernel_->GetMaterialManager(), this, name,
                         DefaultColor()) != kMeshOk)
        return 1;
    definition_ = std::move(definition);
    return 0;
}

// The instance of an indexed or progressive mesh: static when the mesh is not
// skinned, dynamic when it is and has a root bone.
template <class Static, class Dynamic, class Definition>
std::unique_ptr<VelmarIndexedMeshInstance> MakeMeshInstance(Nimb::RenderKernel* kernel,
                                                            Nimb::Resource* resource,
                                                            Definition* definition) {
    // The mesh counts as static with no influences or zero bones. A skinned mesh without a root
    // bone gets no instance.
    if (kernel == nullptr || definition == nullptr)
        return nullptr;
    if (definition->GetInfluences().empty() || definition->GetBoneCount() == 0) {
        auto instance = std::make_unique<Static>(kernel);
        instance->InitFromResource(resource, definition);
        return instance;
    }
    if (definition->GetRootBone() == nullptr)
        return nullptr;
    auto instance = std::make_unique<Dynamic>(kernel);
    instance->InitFromResource(resource, definition);
    return instance;
}

std::unique_ptr<VelmarIndexedMeshInstance> VelmarIndexedMeshResource::CreateMeshInstance() {
    return MakeMeshInstance<VelmarIndexedMeshInstance, VelmarDynamicIndexedMeshInstance>(
        kernel_, this, definition_.get());
}

int VelmarProgressiveMeshResource::Load(const char* name) {
    ResetMaterialErrors();
    if (kernel_ == nullptr)
        return 1;
    // Working on a copy leaves the requester's options_ unchanged; an unset dynamicIndex becomes 1
    // and is marked as set.
    GeometryOptions options = options_;
    if (!options.dynamicIndex.set)
        options.dynamicIndex = {1, true};
    auto definition = std::make_unique<VelmarProgressiveMeshDefinition>(options);
    if (definition->Load(kernel_->GetDisplay(), kernel_->GetMaterialManager(), this, name,
                         DefaultColor()) != kMeshOk)
        return 1;
    definition_ = std::move(definition);
    return 0;
}

std::unique_ptr<VelmarIndexedMeshInstance> VelmarProgressiveMeshResource::CreateMeshInstance() {
    // The downcast relies on this resource's Load storing only a progressive definition.
    return MakeMeshInstance<VelmarProgressiveMeshInstance, VelmarDynamicProgressiveMeshInstance>(
        kernel_, this, static_cast<VelmarProgressiveMeshDefinition*>(definition_.get()));
}

int VelmarIndexedMeshLODResource::Load(const char* name) {
    ResetMaterialErrors();
    if (kernel_ == nullptr)
        return 1;
    auto definition = std::make_unique<VelmarIndexedMeshLODDefinition>(options_);
    if (LoadFromResourceFile(kernel_, *definition, this, name) != kMeshOk)
        return 1;
    definition_ = std::move(definition);
    return 0;
}

int VelmarIndexedMeshLODResource::LoadTxt(const char* name) {
    if (kernel_ == nullptr)
        return 1;
    // A failed description leaves no definition behind: instances made from
    // its partly read levels would draw whatever they held.
    auto definition = std::make_unique<VelmarIndexedMeshLODDefinition>(options_);
    // Unlike Load, the old definition is dropped before the parse starts, so a failure leaves the
    // resource with none.
    definition_.reset();
    if (LoadFromResourceText(kernel_, *definition, this, name) != kMeshOk)
        return 1;
    definition_ = std::move(definition);
    return 0;
}

void VelmarIndexedMeshLODResource::LoadComplete() {
    // CompleteLoad replaces the base's texture binding and buffer creation; the engine's
    // LoadComplete still runs afterwards.
    if (VelmarIndexedMeshLODDefinition* definition = GetLODDefinition())
        (void)definition->CompleteLoad(kernel_ ? kernel_->GetDisplay() : nullptr);
    Nimb::Resource::LoadComplete();
}

uint64_t VelmarIndexedMeshLODResource::CalculateDataSize() const {
    const VelmarIndexedMeshLODDefinition* definition = GetLODDefinition();
    return definition ? definition->EstimateDataSize() : 0;
}

// Each level contributes its own material array in level order, so LoadAll and IsAllLoaded cover
// every level.
std::vector<const MaterialArrayRef*> VelmarIndexedMeshLODResource::MaterialArrays() const {
    std::vector<const MaterialArrayRef*> arrays;
    if (const VelmarIndexedMeshLODDefinition* definition = GetLODDefinition())
        for (const LodLevel& level : *definition->GetLevels())
            arrays.push_back(&level.materials);
    return arrays;
}

std::unique_ptr<VelmarIndexedMeshInstance> VelmarIndexedMeshLODResource::CreateMeshInstance() {
    VelmarIndexedMeshLODDefinition* definition = GetLODDefinition();
    if (kernel_ == nullptr || definition == nullptr)
        return nullptr;
    // Here the bone table, not the influence list, decides between the static and the dynamic
    // instance.
    if (definition->GetBoneTable().empty()) {
        auto instance = std::make_unique<VelmarIndexedMeshLODInstance>(kernel_);
        instance->InitFromResource(this, definition);
        return instance;
    }
    if (definition->GetRootBone() == nullptr)
        return nullptr;
    auto instance = std::make_unique<VelmarDynamicIndexedMeshLODInstance>(kernel_);
    instance->InitFromResource(this, definition);
    return instance;
}

std::vector<Nimb::ResourceTypeBase*> RegisterMeshResourceTypes() {
    const Nimb::UId base(kMeshResourceBaseUId);
    const Nimb::UId lod(kLODMeshResourceUId);
    // nothrow allocation lets a failed type come out as null instead of throwing.
    Nimb::ResourceTypeBase* const created[] = {
        new (std::nothrow) Nimb::ResourceType<VelmarIndexedMeshResource>(
            "im", Nimb::UId(kIndexedMeshResourceUId), base),
        new (std::nothrow) Nimb::ResourceType<VelmarProgressiveMeshResource>(
            "pm", Nimb::UId(kProgressiveMeshResourceUId), base),
        new (std::nothrow) Nimb::ResourceType<VelmarIndexedMeshLODResource>("lm.txt", lod, base),
        new (std::nothrow) Nimb::ResourceType<VelmarIndexedMeshLODResource>("lm", lod, base),
    };
    // A type that cannot be allocated is left out; the others still come.
    std::vector<Nimb::ResourceTypeBase*> types;
    for (Nimb::ResourceTypeBase* type : created)
        if (type != nullptr)
            types.push_back(type);
    return types;
}

}  // namespace Velmar
