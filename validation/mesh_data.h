// MeshData and LODMeshData: one mesh of the asset under validation, loaded
// into the checker's scene and checked on the way (the resource exists and is
// a mesh, it locks and gives an instance, its materials and textures load,
// large track meshes of newer assets take part in a track LOD tree), and the
// records the checks read afterwards: materials, attachment points and the
// animations added to it. LODMeshData does the same for "lm" and "lm.txt"
// level-of-detail meshes.
//
// Mesh paths are resource names inside the data manager's mesh database: the
// asset's folder name, then the file's path inside the asset folder. Every
// message names the owner container given to Load (when there is one).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/animation.h"
#include "engine/kernel/pstring.h"
#include "engine/material.h"
#include "engine/particle.h"
#include "engine/resource.h"

namespace Velmar {
class VelmarIndexedMeshDefinition;
class VelmarIndexedMeshInstance;
class VelmarIndexedMeshLODDefinition;
class VelmarIndexedMeshLODInstance;
}  // namespace Velmar

namespace VETLib {
class Container;
}

class MeshData : public Nimb::Particle {
public:
    // One material of the definition: the material and its name with every
    // folder part removed.
    struct MaterialRecord {
        Nimb::Material* material = nullptr;  // held by the definition
        Nimb::PString name;
    };
    struct AttachmentRecord {
        Nimb::PString name;
        float position[3] = {0, 0, 0};
    };
    struct AnimationRecord {
        Nimb::PString name;
        uint32_t value = 0;  // what the engine's animation reports
    };

    MeshData();
    ~MeshData() override;

    // Loads the mesh resource for owner (may be null) on the main thread,
    // waiting for it; true when the mesh loaded.
    virtual bool Load(const std::string& meshPath, VETLib::Container* owner);
    // Adds an animation file (resource name) to the loaded mesh.
    bool LoadAnimation(const std::string& animationPath);

    bool IsLoaded() const { return loaded_; }
    // Whether an animator was set up, i.e. animations can be added.
    bool HasAnimationSupport() const { return animator_ != nullptr; }
    const std::string& GetMeshPath() const { return meshPath_; }
    // The file the mesh came from on disk (empty when it was not found).
    const std::string& Path() const { return path_; }
    VETLib::Container* GetOwner() const { return owner_; }

    // The records the loaders filled.
    std::size_t GetAttachmentPointCount() const { return attachments_.size(); }
    const std::vector<AttachmentRecord>& GetAttachmentPoints() const { return attachments_; }
    std::size_t GetMaterialCount() const { return materials_.size(); }
    const std::vector<MaterialRecord>& GetMaterials() const { return materials_; }
    std::size_t GetAnimationCount() const { return animations_.size(); }
    const std::vector<AnimationRecord>& GetAnimations() const { return animations_; }
    Velmar::VelmarIndexedMeshInstance* GetMeshInstance() const { return instance_; }
    Velmar::VelmarIndexedMeshDefinition* GetMeshDefinition() const { return definition_; }

    // The attachment points' names, in enumeration order.
    std::vector<std::string> AttachmentPoints() const;
    // Whether the loaded mesh has an attachment point of exactly that name.
    bool FindByName(const std::string& name) const;

protected:
    // The loading task: argument is the bool that receives the result.
    virtual void LoadTask(void* result);
    void AnimationTask(void* result);
    // Runs a task of this object through the worker pool on the main thread.
    template <class T>
    bool RunOnMainThread(T* self, void (T::*task)(void*));

    // Messages of the loading itself: reported only with an owner.
    void OwnerError(const char* key, const std::string& file) const;
    // Messages of materials, textures and animations: with the owner when
    // there is one, else as plain text.
    void Report(bool error, const char* key,
                const std::vector<std::pair<std::string, std::string>>& fields) const;
    void ProgressNote(const char* key) const;

    // Steps shared by both loaders once an instance exists.
    void AttachInstance(std::unique_ptr<Velmar::VelmarIndexedMeshInstance> instance,
                        Velmar::VelmarIndexedMeshDefinition* definition);
    void FillRecordsAndCheckMaterials();
    void CheckTexture(const Nimb::PString& texture);
    // Remembers the disk path of the resource (for Path()).
    void NoteDiskPath(Nimb::Resource* resource);

    Velmar::VelmarIndexedMeshInstance* instance_ = nullptr;  // a child node
    Velmar::VelmarIndexedMeshDefinition* definition_ = nullptr;
    std::string meshPath_;
    std::string animationPath_;
    std::string path_;
    std::vector<MaterialRecord> materials_;
    std::vector<AttachmentRecord> attachments_;
    std::vector<AnimationRecord> animations_;
    std::unique_ptr<Nimb::SkeletonModifier> modifier_;
    std::unique_ptr<Nimb::Animator> animator_;
    VETLib::Container* owner_ = nullptr;
    bool loaded_ = false;
};

class LODMeshData : public MeshData {
public:
    LODMeshData();
    ~LODMeshData() override;

    bool Load(const std::string& meshPath, VETLib::Container* owner) override;

    Velmar::VelmarIndexedMeshLODInstance* GetLODInstance() const { return lodInstance_; }
    Velmar::VelmarIndexedMeshLODDefinition* GetLODDefinition() const { return lodDefinition_; }
    uint32_t GetLevelCount() const;
    // Makes the level current (nothing past the level count).
    void SetLODLevel(uint32_t level);
    // The sum of the primitive counts of the current level's chunks.
    uint32_t GetPrimitiveCount() const;

protected:
    void LoadTask(void* result) override;

private:
    Velmar::VelmarIndexedMeshLODInstance* lodInstance_ = nullptr;
    Velmar::VelmarIndexedMeshLODDefinition* lodDefinition_ = nullptr;
};
