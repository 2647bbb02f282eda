// The "lm" reader: result codes of small files from the test-side writer,
// the counts and indices it checks before it allocates or follows them, and
// what a load leaves in the definition.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/display.h"
#include "engine/resource.h"
#include "mesh/lod_mesh_definition.h"
#include "tests/mesh/lm_writer.h"
#include "tests/mesh/test_materials.h"

namespace {

using meshtest::LmChunk;
using meshtest::LmLevel;
using meshtest::LmSpec;
using Velmar::VelmarIndexedMeshLODDefinition;

// Holds everything one load needs. The resource path "a/b/mesh.lm" and owner "X" come back in the
// material tests as the request prefix "X*a/b*" and as the folder "a/b/" given to textures.
struct Loaded {
    Loaded() : resource(new Nimb::Resource("a/b/mesh.lm", nullptr)) { resource->SetOwnerName("X"); }
    // Releases the resource the constructor made, which is why copying is deleted: two copies
    // would release the same resource twice.
    ~Loaded() { resource->Release(); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    // Puts the bytes into the definition's file and loads them under the name "mesh.lm", which
    // GetName reports afterwards; the return value is the result code the tests check.
    int Load(const std::vector<uint8_t>& bytes) {
        definition.File().SetData(bytes.data(), bytes.size());
        return definition.Load(&display, &manager, resource, "mesh.lm", 0xFF00FF00u);
    }

    Nimb::Display display;
    meshtest::TestMaterialManager manager;
    Nimb::Resource* resource;
    VelmarIndexedMeshLODDefinition definition;
};

// Each default LmChunk uses material 0 and a version 201 "GEOM" of 3 vertices, 1 face and indices
// 0, 1, 2, so a level built here loads unless a row changes it.
LmLevel Level(float distance, uint32_t chunks = 1) {
    LmLevel level;
    level.distance = distance;
    level.chunks.resize(chunks);
    return level;
}

// The baseline every result-code row starts from: one distance level at 10 with one chunk, one
// default material and no bone chunks.
LmSpec OneLevel() {
    LmSpec spec;
    spec.levels.push_back(Level(10));
    return spec;
}

// Builds a chunk from bare words with no checks of its own, so rows can write versions, counts and
// lengths the structured writers would not produce.
std::vector<uint8_t> Raw(const char* tag, uint32_t version, std::vector<uint32_t> words) {
    meshtest::Bytes out;
    const size_t at = out.Open(tag);
    out.U32(version);
    for (uint32_t w : words)
        out.U32(w);
    out.Close(at);
    return out.b;
}

TEST(LmReader, ResultCodes) {
    struct Row {
        const char* name;
        // A plain function pointer works because every row's lambda captures nothing.
        void (*change)(LmSpec&);
        int expected;
    };
    const Row rows[] = {
        {"plain", [](LmSpec&) {}, 0},
        {"INFO version 101", [](LmSpec& s) { s.infoVersion = 101; }, 4},
        {"MATT version 101", [](LmSpec& s) { s.mattVersion = 101; }, 4},
        {"MATL version 102", [](LmSpec& s) { s.materials[0].version = 102; }, 4},
        {"GEOM version 100", [](LmSpec& s) { s.levels[0].chunks[0].geom.version = 100; }, 4},
        {"GEOM version 202", [](LmSpec& s) { s.levels[0].chunks[0].geom.version = 202; }, 4},
        {"GEOM version 101", [](LmSpec& s) { s.levels[0].chunks[0].geom.version = 101; }, 0},
        {"GEOM version 102", [](LmSpec& s) { s.levels[0].chunks[0].geom.version = 102; }, 0},
        {"GEOM version 103", [](LmSpec& s) { s.levels[0].chunks[0].geom.version = 103; }, 0},
        {"MESH version 101", [](LmSpec& s) { s.levels[0].version = 101; }, 4},
        {"distances 80 then 50",
         [](LmSpec& s) {
             // Distances must not fall from one level to the next. The equal distances in the next
             // row are accepted by this reader, though the text description refuses them.
             s.levels = {Level(80), Level(50)};
         },
         3},
        {"equal distances",
         [](LmSpec& s) {
             s.levels = {Level(50), Level(50)};
         },
         0},
        {"unnamed level at -1", [](LmSpec& s) { s.levels.push_back(Level(-1)); }, 3},
        {"named level at -1",
         [](LmSpec& s) {
             // Distance -1 is accepted only when a named entry points at that level index; the
             // unnamed row above gets 3.
             s.levels.push_back(Level(-1));
             s.named = {{1, "collision"}};
         },
         0},
        {"distance level after a named one",
         [](LmSpec& s) {
             // Once a named level appears, a later distance level is refused, so distance levels
             // come first.
             s.levels = {Level(10), Level(-1), Level(20)};
             s.named = {{1, "collision"}};
         },
         3},
        {"only a named level",
         [](LmSpec& s) {
             // At least one distance level is needed even when every level is named.
             s.levels = {Level(-1)};
             s.named = {{0, "collision"}};
         },
         3},
        {"LCHK index field 7", [](LmSpec& s) { s.levels[0].chunks[0].index = 7; }, 0},
        {"neither BONT nor RBOT", [](LmSpec&) {}, 0},
        {"BONT only",
         [](LmSpec& s) {
             s.bont = meshtest::LmBones("BONT", {{"root", ""}});
         },
         0},
        {"RBOT only",
         [](LmSpec& s) {
             s.rbot = meshtest::LmBones("RBOT", {{"root", ""}});
         },
         0},
        {"BONT and RBOT",
         [](LmSpec& s) {
             s.bont = meshtest::LmBones("BONT", {{"root", ""}});
             s.rbot = meshtest::LmBones("RBOT", {{"root", ""}, {"arm", "root"}});
         },
         0},
        {"RBOT child without a root",
         [](LmSpec& s) {
             // "arm" names "root" as its parent, but no bone "root" is in the chunk, so the
             // hierarchy cannot be built.
             s.rbot = meshtest::LmBones("RBOT", {{"arm", "root"}});
         },
         3},
        {"BONT version 101", [](LmSpec& s) { s.bont = Raw("BONT", 101, {0}); }, 4},
        {"ATCH version 101", [](LmSpec& s) { s.atch = Raw("ATCH", 101, {0}); }, 4},
        {"BONT longer than its records",
         [](LmSpec& s) {
             // Version 100 with a bone count of 0 and then a stray word: the chunk's size covers 4
             // bytes that no record takes.
             s.bont = Raw("BONT", 100, {0, 0});
         },
         3},
        {"no levels", [](LmSpec& s) { s.levels.clear(); }, 3},
        {"unknown primitive layout", [](LmSpec& s) { s.levels[0].chunks[0].geom.flags = 3; }, 3},
        // Indices a later step would follow.
        {"material index past MATT", [](LmSpec& s) { s.levels[0].chunks[0].material = 1; }, 3},
        {"GEOM index past its vertices",
         [](LmSpec& s) {
             // With the default 3 vertices the valid indices are 0 to 2; index 3 is one past the
             // last.
             s.levels[0].chunks[0].geom.indexData = {0, 1, 3};
         },
         3},
        {"LODB chunk index past the level",
         [](LmSpec& s) {
             s.bont = meshtest::LmBones("BONT", {{"root", ""}});
             // The group names chunk 1 while the level has only chunk 0.
             s.levels[0].lodb = meshtest::Lodb({{{1, 0, 1}}});
         },
         3},
        {"LODB vertex index past the chunk",
         [](LmSpec& s) {
             s.bont = meshtest::LmBones("BONT", {{"root", ""}});
             // First vertex 2 and 2 records cover vertices 2 and 3, and 3 is past a 3-vertex
             // chunk. The next row's 1 and 2 stay inside it.
             s.levels[0].lodb = meshtest::Lodb({{{0, 2, 2}}});
         },
         3},
        {"LODB in range",
         [](LmSpec& s) {
             s.bont = meshtest::LmBones("BONT", {{"root", ""}});
             s.levels[0].lodb = meshtest::Lodb({{{0, 1, 2}}});
         },
         0},
        // Counts beyond the bytes that remain.
        {"level count", [](LmSpec& s) { s.levelCount = 0x10000000; }, 3},
        {"no materials", [](LmSpec& s) { s.materials.clear(); }, 3},
        {"property count", [](LmSpec& s) { s.materials[0].propertyCount = 0x40000000; }, 3},
        {"texture count", [](LmSpec& s) { s.materials[0].textureCount = 0x40000000; }, 3},
        {"bone count", [](LmSpec& s) { s.bont = Raw("BONT", 100, {0x40000000}); }, 3},
        {"vertex count",
         [](LmSpec& s) { s.levels[0].chunks[0].geom.declaredVertices = 0x40000000; }, 3},
        {"GEOM size short of its header",
         [](LmSpec& s) {
             // A size of 4 is shorter than the "GEOM" header itself, so the 1000 declared vertices
             // have no bytes behind them.
             s.levels[0].chunks[0].geom.size = 4;
             s.levels[0].chunks[0].geom.declaredVertices = 1000;
         },
         3},
        {"LODB group count",
         [](LmSpec& s) {
             s.bont = meshtest::LmBones("BONT", {{"root", ""}});
             // A group count of 2^30 for the single bone, with no group records behind it.
             s.levels[0].lodb = Raw("LODB", 100, {0x40000000});
         },
         3},
    };
    // Each row starts from a fresh one-level spec and a fresh Loaded, so no row's change or load
    // state reaches the next.
    for (const Row& row : rows) {
        LmSpec spec = OneLevel();
        row.change(spec);
        Loaded l;
        EXPECT_EQ(l.Load(meshtest::WriteLm(spec)), row.expected) << row.name;
    }
}

TEST(LmReader, BrokenContainersAndCounts) {
    Loaded none;
    // With no data set on the definition's file the load returns 2, the same code the text tests
    // get for a level file that cannot be found.
    EXPECT_EQ(none.definition.Load(&none.display, &none.manager, none.resource, "m", 0), 2);

    auto bytes = meshtest::WriteLm(OneLevel());
    struct Row {
        const char* name;
        std::size_t at;
        uint32_t value;  // written little-endian at `at`
    };
    // The 12 bytes are the "NIRF" tag, the body size and the "LODM" tag; the 8 that follow are the
    // "INFO" tag and its size.
    const std::size_t afterInfo = 12 + 8 + 4 + 28;  // INFO header, version, placement
    // Worked offsets: the level count, the reference point and the five settings floats follow the
    // placement, so the named-level count is at 52 + 28 = 80. With no named entries "INFO" ends at
    // 84, and the "MATT" header and version add 12, putting the material count at 96.
    const Row rows[] = {
        {"first tag", 0, 0x41414141},
        {"type tag", 8, 0x41414141},
        {"body size", 4, 0x7FFFFFF0},
        {"INFO size", 16, 0x7FFFFFF0},
        {"named-level count", afterInfo + 4 + 4 + 20, 0x40000000},
        {"material count", 96, 0x40000000},
    };
    for (const Row& row : rows) {
        // Each row edits a fresh copy, so only one field is wrong per load.
        auto changed = bytes;
        for (int i = 0; i < 4; ++i)
            changed[row.at + std::size_t(i)] = uint8_t(row.value >> (8 * i));
        Loaded l;
        EXPECT_EQ(l.Load(changed), 3) << row.name;
    }
    // A byte inside the body that no chunk holds.
    bytes.push_back(0);
    // Adds one to the low byte of the body size, so the container claims the appended zero byte.
    ++bytes[4];
    Loaded trailing;
    EXPECT_EQ(trailing.Load(bytes), 3);
}

TEST(LmReader, LoadedLevelsAndPresentedMesh) {
    LmSpec spec;
    // Distances 10, 20 and 40, plus a level at -1 that the named entry below makes level 3. The
    // first level's two chunks of 3 and 4 vertices give the vertexTotal of 7 checked later.
    spec.levels = {Level(10, 2), Level(20), Level(40), Level(-1)};
    spec.levels[0].chunks[1].geom.vertices = 4;
    spec.levels[2].chunks[0].geom.vertices = 5;
    spec.levels[2].chunks[0].geom.version = 103;
    spec.levels[2].chunks[0].geom.name = "wheel";
    spec.levels[1].chunks[0].geom.version = 102;
    spec.levels[1].chunks[0].index = 7;
    spec.named = {{3, "Collision", 1}};
    // The settings map in order to offset, multiplier, animation cut-off, render cut-off and
    // attachment cut-off, as the getters below confirm.
    spec.referencePoint = 2;
    spec.settings[0] = 10;
    spec.settings[1] = 2;
    spec.settings[2] = 200;
    spec.settings[3] = 5;
    spec.settings[4] = 100;
    // An empty chunk is dropped; the next takes its index.
    LmLevel& last = spec.levels[3];
    last.chunks.resize(2);
    last.chunks[0].geom.faces = 0;
    last.chunks[1].geom.vertices = 6;
    Loaded l;
    ASSERT_EQ(l.Load(meshtest::WriteLm(spec)), 0);
    const auto& d = l.definition;
    // Only distance levels have distances: the named level counts toward the 4 levels but adds
    // nothing to this list.
    EXPECT_EQ(d.GetDistances(), (std::vector<float>{10, 20, 40}));
    EXPECT_EQ(d.GetLevelCount(), 4u);
    EXPECT_EQ(d.GetReferencePoint(), 2);
    EXPECT_EQ(d.GetOffset(), 10.0f);
    EXPECT_EQ(d.GetMultiplier(), 2.0f);
    EXPECT_EQ(d.GetAnimationCutOff(), 200.0f);
    EXPECT_EQ(d.GetRenderCutOff(), 5.0f);
    EXPECT_EQ(d.GetAttachmentCutOff(), 100.0f);
    // The entry was written as "Collision", so named-level lookup ignores case.
    EXPECT_EQ(d.FindNamedLevel("collision"), 3);
    EXPECT_TRUE((*d.GetNamedLevels())[0].animated);
    EXPECT_STREQ(d.GetName().c_str(), "mesh.lm");

    const auto& levels = *d.GetLevels();
    EXPECT_EQ(levels[0].chunkCount, 2u);
    EXPECT_EQ(levels[0].vertexTotal, 7u);
    EXPECT_EQ(levels[1].chunks.Get(0)->GetNumVertices(), 3u);  // index field 7 ignored
    EXPECT_STREQ(levels[1].chunkNames[0].c_str(), "");         // version 102: no name
    EXPECT_STREQ(levels[2].chunkNames[0].c_str(), "wheel");
    EXPECT_EQ(levels[3].chunkCount, 1u);
    EXPECT_EQ(levels[3].chunks.Get(0)->GetNumVertices(), 6u);

    // Version 103: the name, then directly the 20-byte vertex records.
    float p[3];
    const Nimb::GeometryChunk* wheel = levels[2].chunks.Get(0);
    const auto positions = wheel->GetVector3Array(Nimb::kItemPosition);
    // Vertex 4 is at 4 times the stride. The writer gives vertex v the position v, v + 0.5, -v,
    // hence 4, 4.5 and -4.
    std::memcpy(p, static_cast<const uint8_t*>(positions.pointer) + 4 * positions.stride, 12);
    EXPECT_EQ(p[0], 4.0f);
    EXPECT_EQ(p[1], 4.5f);
    EXPECT_EQ(p[2], -4.0f);

    // The last distance level is the definition's own mesh.
    EXPECT_EQ(d.GetChunkCount(), 1u);
    // Level 2's vertices run from 0 to 4, so the maximum x is 4 and the minimum z is -4, as
    // checked next.
    EXPECT_EQ(d.GetTotalVertices(), 5u);
    EXPECT_EQ(d.GetChunks().Get(0), levels[2].chunks.Get(0));
    EXPECT_EQ(d.GetMaxExtent()[0], 4.0f);
    EXPECT_EQ(d.GetMinExtent()[2], -4.0f);
}

// A "NINF" after a level's "GEOM" gives that chunk its face neighbours.
TEST(LmReader, FaceNeighboursOfALevelChunk) {
    LmSpec spec = OneLevel();
    // With two faces and six indices, the writer's "NINF" holds 1 to 6, three per face, so face
    // 0's first neighbour is 1 and face 1's third is 6.
    spec.levels[0].chunks[0].geom.faces = 2;
    spec.levels[0].chunks[0].geom.indices = 6;
    spec.levels[0].chunks[0].geom.neighbours = true;
    Loaded l;
    ASSERT_EQ(l.Load(meshtest::WriteLm(spec)), 0);
    const Nimb::GeometryChunk* chunk = (*l.definition.GetLevels())[0].chunks.Get(0);
    ASSERT_NE(chunk, nullptr);
    const auto* neighbours = chunk->GetFaceNeighborArray();
    ASSERT_NE(neighbours, nullptr);
    ASSERT_EQ(neighbours->size(), 2u);
    EXPECT_EQ((*neighbours)[0].neighbor[0], 1u);
    EXPECT_EQ((*neighbours)[1].neighbor[2], 6u);
}

TEST(LmReader, MaterialsOfTheTable) {
    LmSpec spec = OneLevel();
    meshtest::MatlSpec& m = spec.materials[0];
    // Colours 9 to 11 come back as emissive at half their value (0.4 becomes 0.2 and so on), and
    // colour 12 becomes the power 4.0.
    m.colors[9] = 0.4f, m.colors[10] = 0.8f, m.colors[11] = 1.2f, m.colors[12] = 4.0f;
    m.textures = {{3, "Tex/Bark.Texture"}};
    m.properties = {{"k", "v"}};
    // A second default material renamed "stone", which the second chunk uses.
    spec.materials.push_back(meshtest::MatlSpec{});
    spec.materials[1].name = "stone";
    spec.levels[0].chunks.resize(2);
    spec.levels[0].chunks[1].material = 1;
    Loaded l;
    ASSERT_EQ(l.Load(meshtest::WriteLm(spec)), 0);
    // Request names join the owner, the resource folder and the material name with "*", in table
    // order.
    EXPECT_EQ(l.manager.asked, (std::vector<std::string>{"X*a/b*wood", "X*a/b*stone"}));
    const Nimb::Material* wood = l.definition.GetMaterials().Get(0);
    const Nimb::DisplayMaterial& dm = wood->GetDisplayMaterial();
    EXPECT_FLOAT_EQ(dm.emissive[0], 0.2f);
    EXPECT_FLOAT_EQ(dm.emissive[1], 0.4f);
    EXPECT_FLOAT_EQ(dm.emissive[2], 0.6f);
    EXPECT_EQ(dm.power, 4.0f);
    ASSERT_EQ(l.manager.created[0]->textures.size(), 1u);
    // Placed beside the mesh, its case kept.
    EXPECT_EQ(l.manager.created[0]->textures[0], "3:a/b/Bark.Texture");
    EXPECT_EQ(wood->GetNumProperties(), 1u);
    EXPECT_STREQ(l.definition.GetMaterials().Get(1)->GetRequestName().c_str(), "X*a/b*stone");
}

TEST(LmReader, MaterialLookupFailures) {
    // Only the manager's answer changes between the two loads, so each result code comes from the
    // material lookup alone: answer 3 gives 6 and answer 5 gives 7.
    for (const auto& [answer, expected] : {std::pair{3, 6}, std::pair{5, 7}}) {
        Loaded l;
        l.manager.answer = answer;
        EXPECT_EQ(l.Load(meshtest::WriteLm(OneLevel())), expected);
    }
}

// The fuzz seeds, written apart from both writers here, load.
TEST(LmReader, FuzzSeedsLoad) {
    for (const char* name : {"plain.lm", "skinned.lm", "hierarchy.lm"}) {
        std::ifstream in(std::string(VELMAR_TEST_DATA) + "/fuzz/fuzz_mesh_lm/" + name,
                         std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        Loaded l;
        EXPECT_EQ(l.Load(bytes), 0) << name;
    }
}

TEST(LmReader, LargeVertexCountIsAccepted) {
    LmSpec spec = OneLevel();
    // That is 2^18 + 1 vertices. The default indices 0, 1, 2 still reference only the first three,
    // so only the vertex count is large.
    spec.levels[0].chunks[0].geom.vertices = 262145;
    Loaded l;
    ASSERT_EQ(l.Load(meshtest::WriteLm(spec)), 0);
    EXPECT_EQ(l.definition.GetTotalVertices(), 262145u);
}

}  // namespace
