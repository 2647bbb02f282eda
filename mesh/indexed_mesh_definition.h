// VelmarIndexedMeshDefinition: the shared description of one indexed mesh (its
// chunks, materials, influences or bone tree, attachment points and
// placement), read from an "im" file by one reader operation per chunk kind.
//
// The "im" file ("NIRF" container, type "IDXM"; integers and floats 32-bit
// little-endian, indices 16-bit, strings padded as Nimb::MeshFileSupport
// says; every chunk a tag, a size and a version):
//
//   "INFO"  placement, chunk count (at most 1024), skinning limits
//   "CHNK"  chunk count times: an ignored word, "MATL", "GEOM", optional "NINF"
//   "INFL" or "SKEL"  optional: vertex influences or a "BONE" tree
//   "ATCH"  optional: named attachment points
//
// and the reader must end exactly at 8 + the container's body size. Readers
// answer a MeshResult; a failing reader leaves the definition partly filled
// and the caller discards it. A load that succeeds finishes the definition:
// the skeleton from the influences, the skinning data, the extents, the
// texture density and the bounding box (built axis-aligned).
//
// A definition is also filled from a geometry-config tree
// (Nimb::GeometryConfigData, whose header lists the keys), or from an
// "imtxt" text file that holds such a tree; that path has no chunk limit,
// keeps empty chunks and builds no bounding box.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/config_data.h"
#include "engine/display.h"
#include "engine/geometry_config.h"
#include "engine/material.h"
#include "engine/memory_file.h"
#include "engine/mesh_file_support.h"
#include "engine/oriented_box.h"
#include "engine/particle.h"
#include "engine/resource.h"
#include "mesh/mesh_result.h"
#include "mesh/overlapped_resource.h"
#include "mesh/shared_arrays.h"
#include "mesh/vl_axis_box_tree.h"

namespace Velmar {

// Tags of the "im" file.
constexpr uint32_t kTagIDXM = Nimb::MakeTag('I', 'D', 'X', 'M');
constexpr uint32_t kTagINFO = Nimb::MakeTag('I', 'N', 'F', 'O');
constexpr uint32_t kTagCHNK = Nimb::MakeTag('C', 'H', 'N', 'K');
constexpr uint32_t kTagMATL = Nimb::MakeTag('M', 'A', 'T', 'L');
constexpr uint32_t kTagGEOM = Nimb::MakeTag('G', 'E', 'O', 'M');
constexpr uint32_t kTagNINF = Nimb::MakeTag('N', 'I', 'N', 'F');
constexpr uint32_t kTagINFL = Nimb::MakeTag('I', 'N', 'F', 'L');
constexpr uint32_t kTagSKEL = Nimb::MakeTag('S', 'K', 'E', 'L');
constexpr uint32_t kTagBONE = Nimb::MakeTag('B', 'O', 'N', 'E');
constexpr uint32_t kTagATCH = Nimb::MakeTag('A', 'T', 'C', 'H');

// Limits of the "im" file.
constexpr uint32_t kMaxMeshChunks = 1024;
constexpr uint32_t kMaxChunkElements = 0x40000;  // vertices, faces, indices, face normals
constexpr uint32_t kMaxMaterialProperties = 1024;
constexpr uint32_t kMaxInfluences = 1024;  // a count at or above it reads as none
constexpr int kMaxBoneDepth = 256;

// A chunk whose flags carry this bit takes no skinning data and stays shared
// when an instance is cloned.
constexpr uint32_t kChunkFlagNoSkinData = 0x40;

// The material description a "MATL" chunk (or a geometry config) gives.
struct MeshMaterialDesc {
    bool flag = false;
    float value = 1.0f;
    Nimb::DisplayMaterial displayMaterial;
    std::vector<Nimb::Material::TextureDef> textures;
    Nimb::PString name;  // decorated
    std::vector<std::pair<std::string, std::string>> properties;
};

struct MeshAttachment {
    float rotation[9];
    float position[3];
    Nimb::PString name;
};

// The mesh resource's geometry options, each a value and whether it was set.
struct GeometryOptions {
    struct Option {
        uint8_t value = 0;
        bool set = false;
        bool IsTrue() const { return set && value != 0; }
    };
    Option softwareLighting;
    Option softwareAnimation;
    Option dynamicVertex;  // the values are the hint's buffer usage codes
    Option dynamicIndex;
    Option hardwareAnimationFloatPrecision;
};

class VelmarIndexedMeshDefinition;

// Starts every vertex of a hardware-skinned chunk fully on bone 0: weight 1
// (packed, or blend floats) and zero indices; kMeshMissingArray when the
// chunk lacks the arrays.
int FillDefaultSkinning(Nimb::GeometryChunk* chunk, uint32_t vertices, uint32_t blend, bool floats);

// A named point of a mesh instance: a reference point (from "p…"
// attachments) or an attachment point ("a…"), named by its first sub-name.
struct MeshPoint {
    Nimb::PString name;
    Nimb::PString secondName;
    float position[3] = {0, 0, 0};
    float orientation[4] = {0, 0, 0, 1};
    uint32_t flags = 0;  // bit 0x02: switched off (an LOD instance's culled attachment)
};

// The vertex colour a load gives chunks: the display's default, white
// without a display.
uint32_t DisplayDefaultColor(const Nimb::Display* display);

// Splits "first:second" at its first ':' (the second empty without one).
void GetSubNames(const char* name, Nimb::PString& first, Nimb::PString& second);
// The point of an attachment record: sub-names, position, orientation.
MeshPoint MakeMeshPoint(const MeshAttachment& attachment);

// Answers a collision-tree key with the definition's triangle (chunk in the
// key's high word, first index in its low word).
class CollisionGeometrySharingInterface : public VLAxisBoxTreeExternalGeometry {
public:
    explicit CollisionGeometrySharingInterface(VelmarIndexedMeshDefinition* definition)
        : definition_(definition) {}
    void GetTriangle(VLTriangleKey key, float corners[3][3]) override;

private:
    VelmarIndexedMeshDefinition* definition_;
};

class VelmarIndexedMeshDefinition : public Nimb::MeshFileSupport {
public:
    explicit VelmarIndexedMeshDefinition(const GeometryOptions& options = {});
    ~VelmarIndexedMeshDefinition() override;
    VelmarIndexedMeshDefinition(const VelmarIndexedMeshDefinition&) = delete;
    VelmarIndexedMeshDefinition& operator=(const VelmarIndexedMeshDefinition&) = delete;

    // Reads the file of the named resource whole; 0, or 2 when it cannot.
    [[nodiscard]] int OpenFile(Nimb::Resource* resource, const char* name);
    // The in-memory file the readers work on.
    Nimb::MemoryFile& File() { return file_; }

    // Parses the loaded "im" file; releases the file data on success.
    [[nodiscard]] virtual int Load(Nimb::Display* display, Nimb::MaterialManager* manager,
                                   Nimb::Resource* resource, const char* resourceName,
                                   uint32_t defaultColor);

    // Parses the text file of name (its path from the resource's database,
    // or name itself without one) and loads its tree: the parser's results
    // 2, 3 and 4 as they are, other failures 1, a text without entries 3.
    [[nodiscard]] virtual int LoadText(Nimb::Display* display, Nimb::MaterialManager* manager,
                                       Nimb::Resource* resource, const char* name,
                                       uint32_t defaultColor);
    // Fills the definition from a geometry-config tree; name labels the
    // messages (and names the definition when it has no name yet).
    [[nodiscard]] virtual int LoadFromGeometryConfig(Nimb::Display* display,
                                                     Nimb::MaterialManager* manager,
                                                     Nimb::Resource* resource,
                                                     const Nimb::ConfigData& config,
                                                     const char* name, uint32_t defaultColor);
    // The material of chunk i from the config: a name without the decorated
    // type token is replaced by a generated decorated name.
    [[nodiscard]] virtual int CreateMaterial(Nimb::MaterialManager* manager,
                                             Nimb::Resource* resource,
                                             const Nimb::GeometryConfigData& config, uint32_t i);
    [[nodiscard]] virtual int BuildChunkFromConfig(const Nimb::GeometryConfigData& config,
                                                   uint32_t i);
    [[nodiscard]] virtual int BuildInfluencesFromConfig(const Nimb::GeometryConfigData& config);
    [[nodiscard]] virtual int BuildAttachmentsFromConfig(const Nimb::GeometryConfigData& config);

    [[nodiscard]] virtual int ReadInfo();
    [[nodiscard]] virtual int ReadChunk(uint32_t index);
    [[nodiscard]] virtual int ReadGeometry(uint32_t index);
    [[nodiscard]] virtual int ReadMaterial(uint32_t index);
    [[nodiscard]] virtual int CreateChunkMaterial(Nimb::MaterialManager* manager,
                                                  Nimb::Resource* resource, uint32_t index,
                                                  const MeshMaterialDesc& desc);
    [[nodiscard]] virtual int ReadFaceNeighbours(uint32_t index);
    [[nodiscard]] virtual int ReadInfluences();
    [[nodiscard]] virtual int ReadBone(Nimb::ParticleBone* parent, int depth = 0);
    [[nodiscard]] virtual int ReadAttachments();

    // The finishing steps of a load. BuildSkeleton and SetupSkinning do
    // nothing without influences.
    void BuildSkeleton();
    virtual void SetupSkinning();
    void ComputeExtents();
    void ComputeTextureDensity();
    void ComputeBoundingBox();
    // Gives every pending texture definition to its material (in the
    // resource's folder) and records the failures; the pending list empties.
    void BindTextures();
    // Creates and fills every chunk's display buffers: 0, or 9 when one
    // failed (the others are still done).
    [[nodiscard]] int CreateBuffers(Nimb::Display* display);
    uint64_t EstimateDataSize() const;
    struct MissingTexture {
        Nimb::PString material;
        Nimb::PString file;
    };
    const std::vector<MissingTexture>& GetMissingTextures() const { return missingTextures_; }
    // The influence that becomes bone b (b below the influence count).
    const Nimb::InfluenceDefinition& InfluenceForBone(uint32_t b) const;
    // Appends the attachment points (attachments named "a…" or "A…"), in
    // the mesh's frame.
    void AddAttachmentPoints(std::vector<MeshPoint>& points) const;
    // The names that fix the order in which influences become bones.
    void SetBoneOrder(std::vector<Nimb::PString> names) { boneOrder_ = std::move(names); }

    // The finished collision tree, or null: the first call starts a
    // background job when a job system exists, later calls pick up its tree.
    VLAxisBoxTree* GetCollisionTree();
    // The job's work; the tree's triangles come from the sharing object.
    std::unique_ptr<VLAxisBoxTree> BuildCollisionTree();
    // The three corners of a triangle of chunk c starting at index position
    // first; false when it lies outside the chunk.
    bool GetTriangle(uint32_t c, uint32_t first, float corners[3][3]) const;

    const float* GetPosition() const { return position_; }
    const float* GetOrientation() const { return orientation_; }
    uint32_t GetChunkCount() const { return chunkCount_; }
    uint32_t GetTotalVertices() const { return totalVertices_; }
    uint32_t GetTotalFaces() const { return totalFaces_; }
    uint32_t GetInfluencesPerVertex() const { return influencesPerVertex_; }
    uint32_t GetBoneCount() const { return boneCount_; }
    uint32_t GetBonePaletteLimit() const { return bonePaletteLimit_; }
    bool GetHardwareSkinning() const { return hardwareSkinning_; }
    const float* GetMaxExtent() const { return maxExtent_; }
    const float* GetMinExtent() const { return minExtent_; }
    float GetTextureDensity() const { return textureDensity_; }
    const Nimb::OrientedBox& GetBoundingBox() const { return boundingBox_; }
    const Nimb::PString& GetName() const { return name_; }
    const ChunkArrayRef& GetChunks() const { return chunks_; }
    const MaterialArrayRef& GetMaterials() const { return materials_; }
    // The name of chunk i, or null when i is not below the chunk count.
    const Nimb::PString* GetChunkName(uint32_t i) const;
    const std::vector<Nimb::InfluenceDefinition>& GetInfluences() const { return influences_; }
    const std::vector<MeshAttachment>& GetAttachments() const { return attachments_; }
    const Nimb::ParticleBone* GetRootBone() const { return rootBone_.get(); }
    Nimb::ParticleBone* GetRootBone() { return rootBone_.get(); }
    // The texture definitions waiting to be bound, with their material's name.
    struct PendingBinding {
        std::vector<Nimb::Material::TextureDef> textures;
        Nimb::Material* material;  // one reference held
        Nimb::PString name;
    };
    const std::vector<PendingBinding>& GetPendingBindings() const { return pending_; }

private:
    static bool RunCollisionJob(void* definition);
    static bool CompleteCollisionJob(void* definition);

protected:
    // Where the resource's file lies: its path without the file name.
    std::string ResourceFolder() const;
    // A texture file's key: its bare name in the resource's folder, lowered.
    std::string TexturePath(const char* file) const;
    // The geometry chunk's creation hint; settles hardware skinning.
    Nimb::StandardChunkHint GeometryHint(int32_t version, uint32_t blend, bool fromConfig = false);
    // Writes one influence group of bone into a chunk's blend weights and
    // indices (nothing for a chunk that takes no skinning data or has fewer
    // vertices than the group has records).
    static void WriteGroupSkinning(Nimb::GeometryChunk* chunk, uint32_t bone,
                                   const Nimb::InfluenceDefinition::Group& group);
    // Runs the finishing steps after a successful read; the progressive
    // mesh leaves out the texture density.
    void Finish(bool withDensity);
    // The load's common start and chunk loop; maxChunks 0 means no limit.
    [[nodiscard]] int LoadHeaderAndChunks(Nimb::Display* display, Nimb::MaterialManager* manager,
                                          Nimb::Resource* resource, uint32_t defaultColor,
                                          bool askDisplay, uint32_t maxChunks, uint64_t& end);
    void SumTotals();
    void SetName(const char* name) { name_ = name; }

    // The LOD definition fills and presents these fields itself.
    GeometryOptions options_;
    float position_[3] = {0, 0, 0};
    float orientation_[4] = {0, 0, 0, 1};
    float maxExtent_[3] = {0, 0, 0};
    float minExtent_[3] = {0, 0, 0};
    Nimb::PString name_;
    uint32_t chunkCount_ = 0;
    uint32_t totalVertices_ = 0;
    uint32_t totalFaces_ = 0;
    uint32_t influencesPerVertex_ = 0;
    uint32_t boneCount_ = 0;
    uint32_t supportedWeights_ = 4;
    uint32_t bonePaletteLimit_ = 25;
    bool hardwareSkinning_ = false;
    bool displayHardwareSkinning_ = false;
    ChunkArrayRef chunks_;
    MaterialArrayRef materials_;
    std::vector<MeshAttachment> attachments_;
    std::vector<PendingBinding> pending_;
    std::vector<MissingTexture> missingTextures_;
    std::vector<Nimb::InfluenceDefinition> influences_;
    std::vector<Nimb::PString> chunkNames_;
    std::unique_ptr<Nimb::ParticleBone> rootBone_;
    Nimb::MemoryFile file_;
    std::vector<Nimb::PString> boneOrder_;
    float textureDensity_ = 0;
    Nimb::OrientedBox boundingBox_;
    std::unique_ptr<VLAxisBoxTree> collisionTree_;
    std::unique_ptr<CollisionGeometrySharingInterface> sharing_;

private:
    std::unique_ptr<Overlapped> collisionJob_;  // deleted first: its job reads the chunks

protected:
    // What the running Load was given.
    Nimb::Display* display_ = nullptr;
    Nimb::MaterialManager* manager_ = nullptr;
    Nimb::Resource* resource_ = nullptr;
    uint32_t defaultColor_ = 0;
};

}  // namespace Velmar
