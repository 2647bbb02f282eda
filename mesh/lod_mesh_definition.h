// VelmarIndexedMeshLODDefinition: the shared description of a mesh with
// several levels of detail (one set of chunks and materials per level), the
// switching distances, the named levels (such as "collision"), the cut-offs
// of its instances, one bone table for all levels with per-level vertex
// influences, and the attachment points marked ":Cull". Toward code that
// knows only the indexed definition it presents its last distance level.
//
// The "lm" file ("NIRF" container, type "LODM"; integers and floats 32-bit
// little-endian, indices 16-bit, strings padded as Nimb::MeshFileSupport
// says; every chunk a tag, a size counting the bytes after the size field,
// and a version, 100 unless noted):
//
//   "INFO"  7 placement floats; u32 level count; i32 reference point (0
//           centre, 1 near, 2 far); floats offset, multiplier, animation,
//           render and attachment cut-off; u32 named-level count, each
//           {i32 level, string name, u8 animated}
//   "MATT"  u32 count, then that many "MATL" (version 103): string name;
//           u32 property count, {string, string} pairs; u32 flag; float
//           value; 13 colour floats (the fourth colour stored doubled);
//           u32 texture count, {u32 slot, string file, float value}
//   "BONT"  optional bone table: u32 count, {string name, string parent,
//           3 position floats, 9 rotation floats}
//   "RBOT"  optional bone hierarchy, depth first, records as "BONT"
//   "ATCH"  optional attachment points, as in the "im" file
//   "MESH"  per level: u32 chunk count; u32 largest influences per vertex;
//           u32 largest bones per chunk; float distance (-1 for a named
//           level); optional "LODB" {per bone: u32 group count, {i32 chunk,
//           u32 n, n × {i32 vertex, float weight, 3 floats}}}; per chunk an
//           "LCHK" {u32 chunk index (ignored), u32 material index, "GEOM",
//           optional "NINF"}
//
// "GEOM" (written as 201, read from 101 to 201): u32 flags (low five bits:
// the primitive layout); from 201 u32 extra flags (bit 0: extra vectors);
// float hint value; u32 vertex, face, index and face-normal counts; from 102
// u32 influences per vertex; from 103 a string chunk name; vertex records of
// 20 bytes (position, u, v); indices; vertex normals; face normals; with
// extra flag bit 0 one extra vector per vertex.
//
// Every count is checked against the bytes that remain before anything is
// allocated for it, and every index a later step follows (a material index,
// an influence group's chunk and vertex, a "GEOM" index) is checked against
// what it indexes: such a file fails with kMeshBadData.
//
// A text LOD description ("lm.txt", the engine's text configuration syntax,
// Nimb::ConfigParser) names the level meshes:
//
//   version 1.00                   optional; only 1.00 is read
//   mesh 10 { name "near.im" }     distance levels first, strictly increasing
//   mesh 40 { name "far.im" }      (a value of digits and dots only)
//   mesh collision {               any other value names a level, lower-cased;
//     name "box.im"                a file already loaded reuses its level
//     animated true
//   }
//   offset 0  multiplier 1  animationCutOff 0  renderCutOff 0
//   attachmentCutOff 0  calcPoint center    (center, near or far)
//
// Level mesh names are taken in the description's folder; absolute names
// and ".." components are not opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/nirf.h"
#include "mesh/indexed_mesh_definition.h"

namespace Nimb {
class RenderKernel;
}

namespace Velmar {

constexpr uint32_t kTagLODM = Nimb::MakeTag('L', 'O', 'D', 'M');
constexpr uint32_t kTagMATT = Nimb::MakeTag('M', 'A', 'T', 'T');
constexpr uint32_t kTagBONT = Nimb::MakeTag('B', 'O', 'N', 'T');
constexpr uint32_t kTagRBOT = Nimb::MakeTag('R', 'B', 'O', 'T');
constexpr uint32_t kTagMESH = Nimb::MakeTag('M', 'E', 'S', 'H');
constexpr uint32_t kTagLODB = Nimb::MakeTag('L', 'O', 'D', 'B');
constexpr uint32_t kTagLCHK = Nimb::MakeTag('L', 'C', 'H', 'K');

// The writer's own result: a definition without levels writes nothing.
constexpr int kMeshNoLevels = 1;

// The distance a named level carries in the file.
constexpr float kNamedLevelDistance = -1.0f;

// The name LOD instances look for to start at the collision level.
constexpr const char* kCollisionLevelName = "collision";

// One level of detail: its chunks and materials with their names.
struct LodLevel {
    uint32_t chunkCount = 0;
    uint32_t vertexTotal = 0;
    uint32_t faceTotal = 0;
    bool hardwareSkinning = false;
    ChunkArrayRef chunks;
    MaterialArrayRef materials;
    std::vector<Nimb::PString> chunkNames;
    // An instance's copy keeps the bone that carries each chunk here (null
    // for a chunk without one); the definition leaves it empty.
    std::vector<Nimb::Particle*> chunkBones;
};

struct LodNamedLevel {
    Nimb::PString name;  // lower case
    int32_t level = 0;
    bool animated = false;
};

using LodLevelTable = std::vector<LodLevel>;
using LodNamedLevelTable = std::vector<LodNamedLevel>;

// One bone of the bone table, with its vertex influences per level.
struct LodBone {
    struct LevelInfluences {
        uint32_t level = 0;
        std::vector<Nimb::InfluenceDefinition::Group> groups;
    };
    std::string name;
    std::string parentName;  // empty for a root
    float position[3] = {0, 0, 0};
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // One entry per level that carried influence data, in level order.
    std::vector<LevelInfluences> levels;

    // The entry of a level, or null.
    const LevelInfluences* ForLevel(uint32_t level) const;
};

class VelmarIndexedMeshLODDefinition : public VelmarIndexedMeshDefinition {
public:
    explicit VelmarIndexedMeshLODDefinition(const GeometryOptions& options = {});
    ~VelmarIndexedMeshLODDefinition() override;

    // Reads the loaded "lm" file (see above); a MeshResult.
    [[nodiscard]] int Load(Nimb::Display* display, Nimb::MaterialManager* manager,
                           Nimb::Resource* resource, const char* resourceName,
                           uint32_t defaultColor) override;
    // Writes the definition as an "lm" file to an open file: 0, or
    // kMeshNoLevels (nothing written).
    [[nodiscard]] int Save(Nimb::NIRFFile& file) const;

    // Chunk readers of the "lm" file; each a MeshResult.
    [[nodiscard]] int ReadInfo() override;
    [[nodiscard]] int ReadMaterialTable();
    [[nodiscard]] int ReadLodMaterial();
    [[nodiscard]] int ReadBoneTable();
    [[nodiscard]] int ReadBoneHierarchy();
    [[nodiscard]] int ReadLevel(uint32_t level);
    [[nodiscard]] int ReadLevelInfluences(uint32_t level, uint32_t chunkCount);
    [[nodiscard]] int ReadLevelChunk(uint32_t level, uint32_t index);
    [[nodiscard]] int ReadLodGeometry(uint32_t level, uint32_t index);
    [[nodiscard]] int ReadLodFaceNeighbours(uint32_t level, uint32_t index);

    // Reads a text LOD description (below) and loads every level mesh it
    // names; a MeshResult (2 when the description cannot be read or parsed).
    [[nodiscard]] int LoadLodText(Nimb::Display* display, Nimb::MaterialManager* manager,
                                  Nimb::Resource* resource, const char* resourceName,
                                  uint32_t defaultColor);
    // Loads the level mesh named in a description (an "im" file beside it,
    // or the text geometry form when its name ends in ".imtxt") and appends
    // it as the next level.
    [[nodiscard]] int LoadLevelMesh(const std::string& name, bool first);

    // Appends one level's influences (by bone name) to the bone table; a
    // bone the level does not name gets an empty entry.
    void MergeLevelInfluences(const std::vector<Nimb::InfluenceDefinition>& influences);
    // Appends a level built from a loaded indexed mesh, which the definition
    // keeps until completion. The first level also gives the placement,
    // extents, box, attachment points, bone table and root bone; a later one
    // must have as many attachment points and influences, and no level may
    // have influences on chunks or vertices it lacks: 0 or kMeshBadData.
    [[nodiscard]] int AddLevelMesh(std::unique_ptr<VelmarIndexedMeshDefinition> mesh, bool first);
    // Marks the end of the text path: the levels are counted and the last
    // distance level presented, ":Cull" markers taken off.
    void FinishLevels();

    // Completion by the resource: level meshes bind their textures and go,
    // equal materials are shared with earlier levels, and with a display
    // every chunk gets its buffers (0, or kMeshBufferFailed).
    [[nodiscard]] int CompleteLoad(Nimb::Display* display);
    void SetupSkinning() override;
    void BuildSkeletonFromBoneTable();
    uint64_t EstimateDataSize() const;

    // The largest number of influences on one vertex of chunk c of level l,
    // and its largest over the level's chunks.
    uint32_t GetMaxInfluencesPerVertex(uint32_t level, uint32_t chunk) const;
    uint32_t GetMaxInfluencesPerVertex(uint32_t level) const;
    // The number of bones with a group for chunk c of level l, and its
    // largest over the level's chunks.
    uint32_t GetBonesPerChunk(uint32_t level, uint32_t chunk) const;
    uint32_t GetBonesPerChunk(uint32_t level) const;
    // The number of bones in a bone tree.
    static uint32_t CountBones(const Nimb::ParticleBone* root);
    // The index of the first entry that is material, or -1.
    static int FindMaterialIndex(const std::vector<Nimb::Material*>& table,
                                 const Nimb::Material* material);
    bool HasNamedLevel(const char* name) const;
    // The level number of a named level, or -1.
    int32_t FindNamedLevel(const char* name) const;
    // True when every character is one of "1234567890." (so for "" too).
    static bool IsNumericText(const char* text);

    // The settings of the LOD selector and the instances.
    void SetDistanceSettings(int32_t referencePoint, float offset, float multiplier) {
        referencePoint_ = referencePoint;
        offset_ = offset;
        multiplier_ = multiplier;
    }
    void SetCutOffs(float animation, float render, float attachment) {
        animationCutOff_ = animation;
        renderCutOff_ = render;
        attachmentCutOff_ = attachment;
    }
    void AddDistance(float distance) { distances_.push_back(distance); }
    void AddNamedLevel(const LodNamedLevel& entry) { namedLevels_->push_back(entry); }
    void SetDisplayHardwareSkinning(bool on) { displayHardwareSkinning_ = on; }

    const std::vector<float>& GetDistances() const { return distances_; }
    int32_t GetReferencePoint() const { return referencePoint_; }
    float GetOffset() const { return offset_; }
    float GetMultiplier() const { return multiplier_; }
    float GetAnimationCutOff() const { return animationCutOff_; }
    float GetRenderCutOff() const { return renderCutOff_; }
    float GetAttachmentCutOff() const { return attachmentCutOff_; }
    const std::vector<Nimb::PString>& GetCullList() const { return cullList_; }
    const std::shared_ptr<LodNamedLevelTable>& GetNamedLevels() const { return namedLevels_; }
    const std::shared_ptr<LodLevelTable>& GetLevels() const { return levels_; }
    uint32_t GetLevelCount() const { return levelCount_; }
    const std::vector<LodBone>& GetBoneTable() const { return boneTable_; }
    std::size_t GetLevelMeshCount() const { return levelMeshes_.size(); }

private:
    // Reads a chunk header of the given tag and its version; end is where
    // the chunk ends. kMeshBadData for another tag.
    [[nodiscard]] int OpenChunk(uint32_t tag, uint64_t& end, uint32_t& version);
    // Puts the last distance level in place of the base chunks and materials.
    void PresentLastDistanceLevel();
    // Takes ":Cull" (any case) out of the attachment names onto the cull list.
    void TakeCullMarkers();
    // Whether a level's influence groups name chunks and vertices it has.
    bool LevelInfluencesValid(uint32_t level) const;

    std::vector<float> distances_;
    int32_t referencePoint_ = 0;
    float offset_ = 0.0f;
    float multiplier_ = 1.0f;
    float animationCutOff_ = 0.0f;
    float renderCutOff_ = 0.0f;
    float attachmentCutOff_ = 0.0f;
    std::vector<Nimb::PString> cullList_;
    std::shared_ptr<LodNamedLevelTable> namedLevels_;
    uint32_t levelCount_ = 0;
    uint32_t fileLevelCount_ = 0;  // what "INFO" announced
    std::shared_ptr<LodLevelTable> levels_;
    std::vector<LodBone> boneTable_;
    std::vector<std::unique_ptr<VelmarIndexedMeshDefinition>> levelMeshes_;
};

// The resource-side loads of the text description (LoadLodText) and of the
// "lm" file (OpenFile, then Load) with the kernel's display, material manager
// and the display's default vertex colour: kMeshMissingArgument when there is
// no kernel or it has no material manager, else the load's result.
[[nodiscard]] int LoadFromResourceText(Nimb::RenderKernel* kernel,
                                       VelmarIndexedMeshLODDefinition& definition,
                                       Nimb::Resource* resource, const char* name);
[[nodiscard]] int LoadFromResourceFile(Nimb::RenderKernel* kernel,
                                       VelmarIndexedMeshLODDefinition& definition,
                                       Nimb::Resource* resource, const char* name);

}  // namespace Velmar
