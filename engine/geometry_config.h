// Nimb::GeometryConfigData: a mesh's geometry as a text geometry description
// gives it, read from a configuration tree (Nimb::ConfigData; an "imtxt"
// file is such a tree in the text configuration syntax of
// engine/config_parser.h).
//
// Keys (names without regard to case; texts lose trailing blanks; lists are
// numbers apart by blanks or commas, quoted when they run over lines):
//
//   position x y z                    placement (default 0 0 0)
//   orientation x y z w               quaternion (default 0 0 0 1)
//   influencesPerVertex n             bones moving one vertex (default 0)
//   boneCount n                       (default: the number of influences)
//   chunk { ... }                     repeated: one geometry chunk each, in order
//     material { ... }                its material
//       name text                     material name; "Wall.m.onetex" names its type
//       flag bool                     (default false)
//       value f                       (default 1.0)
//       diffuse, ambient, specular, emissive  r g b [a]  (defaults 1 1 1 1,
//                                     1 1 1 1, 0 0 0 1, 0 0 0 1)
//       power f                       (default 0)
//       texture { slot n file text value f }   repeated
//       property { name text value text }      repeated
//     positions list                  3 floats a vertex; gives the vertex count
//     normals list                    optional, 3 floats a vertex
//     colors list                     optional, r g b a (0 to 1) a vertex, for
//                                     the first vertices or all
//     uv list                         repeated, one per texture-coordinate set
//                                     (at most 8), 2 floats a vertex
//     indices list                    triangle list, each below the vertex count
//     faceNormals list                optional, 3 floats a face normal
//     blendCount n                    blend weights a vertex, 0 to 4 (default 0)
//   influence { ... }                 repeated: one bone each
//     name text  parent text          parent empty or absent: a root
//     position x y z  orientation x y z w
//     group { chunk n records list }  repeated; 5 numbers a record: vertex,
//                                     weight, x y z in the bone's frame
//   attachment { name text position x y z orientation x y z w }   repeated
//
// Counts keep the limits of the "im" file: 262144 vertices, indices and face
// normals a chunk, 65535 as the largest index, fewer than 1024 influences.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/config_data.h"
#include "engine/material.h"
#include "engine/particle.h"

namespace Nimb {

class GeometryConfigData {
public:
    struct ChunkMaterial {
        std::string name;
        bool flag = false;
        float value = 1.0f;
        DisplayMaterial displayMaterial;
        std::vector<Material::TextureDef> textures;
        std::vector<std::pair<std::string, std::string>> properties;
    };
    struct Chunk {
        ChunkMaterial material;
        uint32_t vertexCount = 0;
        std::vector<float> positions;  // 3 a vertex
        std::vector<float> normals;    // 3 a vertex, or none
        std::vector<uint32_t> colors;  // A, R, G, B from the high byte; the first vertices
        std::vector<std::vector<float>> uvSets;  // 2 a vertex each
        std::vector<uint16_t> indices;
        std::vector<float> faceNormals;  // 3 each
        uint32_t blendCount = 0;
        uint32_t FaceNormalCount() const { return uint32_t(faceNormals.size() / 3); }
    };
    struct Attachment {
        std::string name;
        float position[3] = {0, 0, 0};
        float orientation[4] = {0, 0, 0, 1};
    };
    struct Influence {
        std::string name;
        std::string parent;
        float position[3] = {0, 0, 0};
        float orientation[4] = {0, 0, 0, 1};
        std::vector<InfluenceDefinition::Group> groups;
    };

    static constexpr uint32_t kMaxElements = 0x40000;
    static constexpr uint32_t kMaxSets = 8;
    static constexpr uint32_t kMaxInfluences = 1024;

    // Reads the tree: materials, geometry, influences and attachments as the
    // flags ask. name only labels the messages. False, and nothing kept,
    // when a value is missing, malformed or beyond a limit; the reason is
    // then in GetError.
    [[nodiscard]] bool LoadConfigData(const ConfigData& config, bool materials, bool geometry,
                                      bool skinning, const char* name);

    uint32_t GetNumChunks() const { return uint32_t(chunks_.size()); }
    // The largest vertex count of a chunk (0 without chunks).
    uint32_t GetMaxVertices() const;
    const float* GetPosition() const { return position_; }
    const float* GetOrientation() const { return orientation_; }
    uint32_t GetInfluencesPerVertex() const { return influencesPerVertex_; }
    uint32_t GetBoneCount() const { return boneCount_; }
    const Chunk& GetChunk(uint32_t i) const { return chunks_[i]; }
    const std::vector<Influence>& GetInfluences() const { return influences_; }
    const std::vector<Attachment>& GetAttachments() const { return attachments_; }
    const std::string& GetError() const { return error_; }

private:
    bool Fail(std::string what);
    bool ReadMaterial(const ConfigData& entry, ChunkMaterial& out);
    bool ReadGeometry(const ConfigData& entry, Chunk& out);
    bool ReadInfluence(const ConfigData& entry, Influence& out);

    float position_[3] = {0, 0, 0};
    float orientation_[4] = {0, 0, 0, 1};
    uint32_t influencesPerVertex_ = 0;
    uint32_t boneCount_ = 0;
    std::vector<Chunk> chunks_;
    std::vector<Influence> influences_;
    std::vector<Attachment> attachments_;
    std::string error_;
};

}  // namespace Nimb
