// The indexed mesh definition's geometry-config path: "imtxt" text files,
// materials named by the config, chunks, influences and attachments.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "engine/display.h"
#include "engine/resource.h"
#include "mesh/indexed_mesh_definition.h"
#include "tests/mesh/skin_chunk.h"
#include "tests/mesh/test_materials.h"

namespace {

using Velmar::VelmarIndexedMeshDefinition;

// Writes the text to Mesh.imtxt in a temp directory named from the run's random seed and the
// current test's name, so tests do not share files; the whole directory is removed on destruction.
class TextFile {
public:
    explicit TextFile(const std::string& text)
        : dir_(std::filesystem::temp_directory_path() /
               ("geometry_config_test_" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::create_directories(dir_);
        // Binary mode writes the text byte for byte, with no newline translation.
        std::ofstream(path(), std::ios::binary) << text;
    }
    ~TextFile() { std::filesystem::remove_all(dir_); }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    std::string path() const { return (dir_ / "Mesh.imtxt").string(); }

private:
    std::filesystem::path dir_;
};

// The material kind picks what the test manager creates; the options go to the definition's
// constructor.
struct Fixture {
    explicit Fixture(meshtest::MaterialKind kind = meshtest::MaterialKind::OneTextureColour,
                     const Velmar::GeometryOptions& options = {})
        : manager(kind),
          resource(new Nimb::Resource("a/b/Mesh.imtxt", nullptr)),
          definition(options) {}
    ~Fixture() { resource->Release(); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    // The temp file exists only for the duration of this call, so LoadText must read it before
    // returning; withManager false passes a null manager, which the Results cases expect to give
    // 5.
    int Load(const std::string& text, bool withManager = true) {
        TextFile file(text);
        // The last argument is the colour given to vertices the text leaves without one, as the
        // colour checks in the first test show.
        return definition.LoadText(&display, withManager ? &manager : nullptr, resource,
                                   file.path().c_str(), 0xFF102030u);
    }

    Nimb::Display display;
    meshtest::TestMaterialManager manager;
    Nimb::Resource* resource;
    VelmarIndexedMeshDefinition definition;
};

// Reads a T at vertex v through memcpy; v is widened to size_t so v times stride is computed in
// size_t rather than in 32 bits.
template <class T>
T At(Nimb::VertexItemPtr item, uint32_t v) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(item.pointer) + size_t(v) * item.stride,
                sizeof value);
    return value;
}

// Four vertices in the first chunk, three in the second and none in the third give 7 vertices; six
// and three indices give 3 faces; colours cover only two of the first chunk's four vertices.
const char* kTwoChunks = R"(version 1.00
position 1 2 3
chunk
{
  material
  {
    name "Wall.m.tgroundonetex"
    flag true
    value 0.5
    diffuse 0.5, 0.25, 1
    power 0.25
    texture
    {
      slot 0
      file "C:\tex\Brick.TGA"
      value 2
    }
    property {
      name rust
      value 3
    }
  }
  positions "0 0 0
             4 0 0
             0 2 0
             4 2 1"
  normals "0 0 1  0 0 1  0 0 1  0 0 1"
  colors "1 0 0 1  0 1 0 0.5"
  uv "0 0  1 0  0 1  1 1"
  indices 0 1 2 2 1 3
  faceNormals 0 0 1 0 0 1
}
chunk {
  material { name Brick }
  positions -1 -5 0,  0 0 0,  1 0 0
  indices 0 1 2
}
chunk
{
}
attachment {
  name aLamp
  position 1 2 3
  orientation 0 0 0 1
}
)";

}  // namespace

TEST(GeometryConfig, TextGeometryFillsTheDefinition) {
    Fixture f;
    ASSERT_EQ(f.Load(kTwoChunks), 0);
    const VelmarIndexedMeshDefinition& d = f.definition;
    EXPECT_EQ(d.GetPosition()[2], 3.0f);
    // The empty chunk is kept: this path drops nothing.
    ASSERT_EQ(d.GetChunkCount(), 3u);
    // 4 + 3 + 0 vertices over the three chunks.
    EXPECT_EQ(d.GetTotalVertices(), 7u);
    EXPECT_EQ(d.GetTotalFaces(), 3u);

    // A name with the type token is asked for as it stands; another gets a
    // generated decorated name of the mesh's file stem.
    ASSERT_EQ(f.manager.asked.size(), 3u);
    EXPECT_EQ(f.manager.asked[0], "Wall.m.tgroundonetex");
    EXPECT_TRUE(std::regex_match(
        f.manager.asked[1],
        std::regex(
            R"(VelmarIndexedMeshDefinition::CreateMaterial> \*Mesh\*[0-9a-f]+\*Brick\*m\.onetex)")))
        << f.manager.asked[1];

    meshtest::TestMaterial* wall = f.manager.created[0];
    EXPECT_TRUE(wall->GetFlagBit());
    EXPECT_EQ(wall->GetValue(), 0.5f);
    EXPECT_EQ(wall->GetDisplayMaterial().power, 32.0f);
    EXPECT_EQ(wall->GetDisplayMaterial().diffuse[1], 0.25f);
    // Diffuse is given with three values; the fourth is expected to be 1.
    EXPECT_EQ(wall->GetDisplayMaterial().diffuse[3], 1.0f);
    EXPECT_EQ(wall->GetNumProperties(), 1u);
    ASSERT_EQ(d.GetPendingBindings().size(), 3u);
    ASSERT_EQ(d.GetPendingBindings()[0].textures.size(), 1u);
    // The backslashed path is reduced to its file name, lower-cased and placed under the
    // resource's directory: "C:\tex\Brick.TGA" with "a/b/Mesh.imtxt" gives "a/b/brick.tga".
    EXPECT_STREQ(d.GetPendingBindings()[0].textures[0].fileName.c_str(), "a/b/brick.tga");
    EXPECT_EQ(d.GetPendingBindings()[0].textures[0].value, 2.0f);

    Nimb::GeometryChunk* chunk = d.GetChunks().Get(0);
    ASSERT_EQ(chunk->GetNumIndices(), 6u);
    EXPECT_EQ(chunk->GetIndexArray()[5], 3u);
    const auto pos = chunk->GetVector3Array(Nimb::kItemPosition);
    EXPECT_EQ(At<float>(pos, 3), 4.0f);
    const auto uv = chunk->GetVector2Array(Nimb::kItemTexCoord0);
    // The pointer is moved 4 bytes so the read takes each pair's second float; vertex 2's uv is "0
    // 1", so this reads 1.
    EXPECT_EQ(At<float>({uv.stride, static_cast<uint8_t*>(uv.pointer) + 4}, 2), 1.0f);
    const auto colors = chunk->GetUDwordArray(Nimb::kItemColor);
    // Colours pack as alpha, red, green, blue bytes from the top: "1 0 0 1" gives 0xFFFF0000 and
    // "0 1 0 0.5" gives 0x8000FF00.
    EXPECT_EQ(At<uint32_t>(colors, 0), 0xFFFF0000u);
    EXPECT_EQ(At<uint32_t>(colors, 1), 0x8000FF00u);
    EXPECT_EQ(At<uint32_t>(colors, 2), 0xFF102030u);  // left out: the default colour
    EXPECT_EQ(chunk->GetFaceNormalArray()[2], 1.0f);

    // The minimum y of -5 comes from the second chunk's first position, the maximum z of 1 from
    // the first chunk's last.
    EXPECT_EQ(d.GetMinExtent()[1], -5.0f);
    EXPECT_EQ(d.GetMaxExtent()[2], 1.0f);
    EXPECT_GT(d.GetTextureDensity(), 0.0f);
    // No bounding box on this path.
    float corners[8][3];
    d.GetBoundingBox().GetCorners(corners);
    for (const auto& corner : corners)
        EXPECT_EQ(corner[0], 0.0f);
    ASSERT_EQ(d.GetAttachments().size(), 1u);
    EXPECT_STREQ(d.GetAttachments()[0].name.c_str(), "aLamp");
    EXPECT_EQ(d.GetAttachments()[0].rotation[4], 1.0f);
    EXPECT_EQ(d.GetAttachments()[0].position[1], 2.0f);
}

// Each case gets a fresh Fixture; the shared chunk text is left unclosed so each case appends its
// own ending.
TEST(GeometryConfig, Results) {
    const std::string chunk = "chunk {\nmaterial { name a.m.x }\npositions 0 0 0 1 0 0 0 1 0\n";
    struct Case {
        const char* name;
        std::string text;
        int result;
        // Cases that leave these out get a found material and a manager.
        int lookup = meshtest::TestMaterialManager::kFound;
        bool manager = true;
    } cases[] = {
        {"plain", chunk + "indices 0 1 2 }", 0},
        {"no entries", "", 3},
        {"only a version", "version 1.00\n", 3},
        {"open block", "chunk {\n", 3},
        {"version without a number", "version one\nchunk\n", 4},
        {"index past the vertices", chunk + "indices 0 1 3 }", 3},
        {"index not a whole number", chunk + "indices 0 1 1.5 }", 3},
        {"positions not in threes", "chunk { positions 0 0 0 1 }", 3},
        {"normals of another count", chunk + "normals 0 0 1 }", 3},
        {"five blend weights", chunk + "blendCount 5 }", 3},
        {"malformed placement", "position 1 2\n", 3},
        {"no material manager", chunk + "}", 5, meshtest::TestMaterialManager::kFound, false},
        {"unknown material", chunk + "}", 6, Nimb::MaterialManager::kUnknown},
        {"material failing otherwise", chunk + "}", 7, 9},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.manager.answer = c.lookup;
        EXPECT_EQ(f.Load(c.text, c.manager), c.result) << c.name;
    }
    // A path that cannot be opened gives 2.
    Fixture f;
    EXPECT_EQ(f.definition.LoadText(&f.display, &f.manager, f.resource, "/nonexistent/m.imtxt", 0),
              2);
}

// hip, named first, becomes the root; leg, with no parent, and foot, whose parent "nowhere" is not
// found, both end as its children, so foot is child 1.
TEST(GeometryConfig, InfluencesBuildTheSkeletonAndSkinning) {
    const char* text = R"(
influencesPerVertex 2
chunk {
  material { name s.m.x }
  positions 0 0 0  1 0 0  0 1 0
  indices 0 1 2
  blendCount 2
}
influence {
  name hip
  group {
    chunk 0
    records "0 0.5 0 0 0"
  }
}
influence {
  name leg
  group {
    chunk 0
    records 0 0.5 0 0 0
  }
}
influence {
  name foot
  parent nowhere
  group {
    chunk 0
    records ""
  }
}
)";
    Velmar::GeometryOptions options;
    options.hardwareAnimationFloatPrecision = {1, true};
    Fixture f(meshtest::MaterialKind::Skinned, options);
    // The test manager reports two weights per vertex; the created material's last hint is checked
    // below.
    f.manager.weights = 2;
    f.display.SetCapability(Nimb::kCapabilityHardwareSkinning, true);
    ASSERT_EQ(f.Load(text), 0);
    const VelmarIndexedMeshDefinition& d = f.definition;
    EXPECT_EQ(d.GetBoneCount(), 3u);
    ASSERT_NE(d.GetRootBone(), nullptr);
    EXPECT_STREQ(d.GetRootBone()->GetName().c_str(), "hip");
    ASSERT_EQ(d.GetRootBone()->GetNumChildren(), 2u);
    EXPECT_STREQ(d.GetRootBone()->GetChild(1)->GetName().c_str(), "foot");
    // A group without records is dropped.
    EXPECT_TRUE(d.GetInfluences()[2].groups.empty());
    ASSERT_TRUE(d.GetHardwareSkinning());
    auto* chunk = static_cast<meshtest::SkinChunk*>(d.GetChunks().Get(0));
    EXPECT_EQ(chunk->IndexWord(0), 0u | 3u << 8 | 0xFEu << 16);
    EXPECT_EQ(chunk->Weight(0, 1), 0.5f);
    EXPECT_EQ(f.manager.created[0]->lastHint.weightsPerVertex, 2u);
    EXPECT_EQ(f.manager.created[0]->lastHint.paletteLimit, 3u);
}
