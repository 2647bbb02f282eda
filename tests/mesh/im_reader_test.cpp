// The "im" readers: result codes of small files from the test-side writer,
// the material descriptions, dropped chunks, influences, bone trees and
// attachment points.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/display.h"
#include "engine/kernel/file.h"
#include "engine/resource.h"
#include "mesh/indexed_mesh_definition.h"
#include "platform/file_system.h"
#include "tests/mesh/im_writer.h"
#include "tests/mesh/test_materials.h"

namespace {

using meshtest::ChunkSpec;
using meshtest::ImSpec;
using Velmar::VelmarIndexedMeshDefinition;

// A definition loaded from bytes as the resource "a/b/mesh.im" owned by "X".
struct Loaded {
    // Every test gets a fresh display, a test material manager of the given kind and a new
    // resource. The owner name "X" and the resource's directory "a/b" are what later show up in
    // material requests such as "X*a/b*wood".
    explicit Loaded(meshtest::MaterialKind kind = meshtest::MaterialKind::OneTextureColour)
        : manager(kind), resource(new Nimb::Resource("a/b/mesh.im", nullptr)) {
        resource->SetOwnerName("X");
    }
    // The resource is released, not deleted, whenever the fixture ends. A test that swaps in
    // another resource must release the old one itself and leave the new one for this destructor.
    ~Loaded() { resource->Release(); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    // Hands the bytes to the definition's file, then loads. A test whose file is filled some other
    // way, as through OpenFile, calls LoadOnly instead.
    int Load(const std::vector<uint8_t>& bytes, bool withManager = true) {
        definition.File().SetData(bytes.data(), bytes.size());
        return LoadOnly(withManager);
    }
    int LoadOnly(bool withManager = true) {
        // 0xFF00FF00 is the default vertex colour. It shows up in vertices of geometry chunks
        // whose version carries no colours.
        return definition.Load(&display, withManager ? &manager : nullptr, resource, "mesh.im",
                               0xFF00FF00u);
    }

    Nimb::Display display;
    meshtest::TestMaterialManager manager;
    Nimb::Resource* resource;
    VelmarIndexedMeshDefinition definition;
};

// One default chunk: a version-103 MATL naming "wood" and a version-101 GEOM of 3 vertices, 1 face
// and the indices 0, 1, 2.
ImSpec OneChunk() {
    ImSpec spec;
    spec.chunks.push_back(ChunkSpec{});
    return spec;
}

TEST(ImReader, MinimalFileLoads) {
    // With no chunks the writer emits 56 bytes: the 12-byte file header, the 8-byte INFO header
    // and a 36-byte INFO body (version, seven placement floats, chunk count). The body size at
    // offset 4 is therefore 56 - 8 = 48.
    const auto bytes = meshtest::WriteIm(ImSpec{});
    ASSERT_EQ(bytes.size(), 56u);
    EXPECT_EQ(bytes[4], 48);
    Loaded l;
    EXPECT_EQ(l.Load(bytes), 0);
    EXPECT_EQ(l.definition.GetChunkCount(), 0u);
    EXPECT_EQ(l.definition.GetTotalVertices(), 0u);
    EXPECT_EQ(l.definition.GetTotalFaces(), 0u);
    // The placement {1, 2, 3, 0, 0, 0, 1} splits into the position (1, 2, 3) and the orientation
    // (0, 0, 0, 1).
    EXPECT_EQ(l.definition.GetPosition()[2], 3.0f);
    EXPECT_EQ(l.definition.GetOrientation()[3], 1.0f);
    // After loading, the file no longer holds the bytes it was given.
    EXPECT_FALSE(l.definition.File().HasData());
}

TEST(ImReader, NoDataAndNoManager) {
    Loaded l;
    // With no bytes handed to the file, loading gives 2.
    EXPECT_EQ(l.LoadOnly(), 2);
    EXPECT_EQ(l.LoadOnly(false), 5);  // before the data is looked at
    // Even a well-formed file gives 5 when no manager is passed.
    EXPECT_EQ(l.Load(meshtest::WriteIm(ImSpec{}), false), 5);
}

TEST(ImReader, ResultCodes) {
    // Each row applies one edit to a one-chunk spec and names the expected result. Broken tags,
    // counts, sizes or indices give 3, and a version outside the range gives 4. INFO 100, 101 and
    // 104 load, while 99 and 105 do not. GEOM 101 to 201 load, while 100 and 202 do not. A body
    // size one byte off either way, or a JUNK chunk after the last CHNK, also gives 3.
    struct Row {
        const char* name;
        void (*edit)(ImSpec&);
        int result;
    } rows[] = {
        {"one chunk", [](ImSpec&) {}, 0},
        {"first tag", [](ImSpec& s) { s.first = "NIRG"; }, 3},
        {"type tag", [](ImSpec& s) { s.type = "LODM"; }, 3},
        {"INFO 99", [](ImSpec& s) { s.infoVersion = 99; }, 4},
        {"INFO 105", [](ImSpec& s) { s.infoVersion = 105; }, 4},
        {"INFO 101", [](ImSpec& s) { s.infoVersion = 101; }, 0},
        {"INFO 104", [](ImSpec& s) { s.infoVersion = 104; }, 0},
        {"chunk count 1025", [](ImSpec& s) { s.chunkCount = 1025; }, 3},
        {"chunk count above the chunks", [](ImSpec& s) { s.chunkCount = 2; }, 3},
        {"GEOM 101", [](ImSpec& s) { s.chunks[0].geom.version = 101; }, 0},
        {"GEOM 102", [](ImSpec& s) { s.chunks[0].geom.version = 102; }, 0},
        {"GEOM 103 sets 2",
         [](ImSpec& s) { s.chunks[0].geom.version = 103, s.chunks[0].geom.sets = 2; }, 0},
        {"GEOM 104 colours", [](ImSpec& s) { s.chunks[0].geom.version = 104; }, 0},
        {"GEOM 200 name",
         [](ImSpec& s) { s.chunks[0].geom.version = 200, s.chunks[0].geom.name = "n"; }, 0},
        {"GEOM 201 extra",
         [](ImSpec& s) { s.chunks[0].geom.version = 201, s.chunks[0].geom.extraFlags = 1; }, 0},
        {"GEOM 100", [](ImSpec& s) { s.chunks[0].geom.version = 100; }, 4},
        {"GEOM 202", [](ImSpec& s) { s.chunks[0].geom.version = 202; }, 4},
        {"MATL 101", [](ImSpec& s) { s.chunks[0].matl.version = 101; }, 4},
        {"flags low bits 3", [](ImSpec& s) { s.chunks[0].geom.flags = 3; }, 3},
        {"flags 0x24", [](ImSpec& s) { s.chunks[0].geom.flags = 0x24; }, 0},
        {"vertex count 262145", [](ImSpec& s) { s.chunks[0].geom.vertices = 262145; }, 3},
        {"index count 262145", [](ImSpec& s) { s.chunks[0].geom.indices = 262145; }, 3},
        {"index equal to vertex count",
         [](ImSpec& s) {
             // With three vertices, index 3 is one past the last vertex and is refused.
             s.chunks[0].geom.indexData = {0, 1, 3};
         },
         3},
        {"index below vertex count",
         [](ImSpec& s) {
             s.chunks[0].geom.indexData = {0, 1, 2};
         },
         0},
        {"face normals", [](ImSpec& s) { s.chunks[0].geom.faceNormals = 1; }, 0},
        {"face neighbours", [](ImSpec& s) { s.chunks[0].geom.neighbours = true; }, 0},
        {"body size one short", [](ImSpec& s) { s.bodySizeDelta = -1; }, 3},
        {"body size one long", [](ImSpec& s) { s.bodySizeDelta = 1; }, 3},
        {"trailing unknown chunk", [](ImSpec& s) { s.trailer = {'J', 'U', 'N', 'K', 0, 0, 0, 0}; },
         3},
    };
    // Each row builds its own spec and its own Loaded, so one row's failed load leaves nothing for
    // the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImSpec spec = OneChunk();
        row.edit(spec);
        Loaded l;
        EXPECT_EQ(l.Load(meshtest::WriteIm(spec)), row.result);
    }
}

// The GEOM flags pick the type the manager is asked for: 4 gives 0, 8 gives 1, 16 gives 2, 1 gives
// 3, 2 gives 4, and no flags give 5. 0x24 gives the same type as 4, and 0xFFFFFF08 the same as 8,
// so the extra bits in those values leave the type unchanged.
TEST(ImReader, GeometryTypesAndCounts) {
    struct Row {
        uint32_t flags;
        int type;
    } rows[] = {{0, 5}, {1, 3}, {2, 4}, {4, 0}, {8, 1}, {16, 2}, {0x24, 0}, {0xFFFFFF08, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        ImSpec spec = OneChunk();
        spec.chunks[0].geom.flags = row.flags;
        Loaded l;
        ASSERT_EQ(l.Load(meshtest::WriteIm(spec)), 0);
        ASSERT_EQ(l.manager.created.size(), 1u);
        EXPECT_EQ(l.manager.created[0]->lastType, row.type);
        EXPECT_EQ(l.definition.GetChunkCount(), 1u);
        // Three vertices with indices 0, 1, 2 make one face whatever the type.
        EXPECT_EQ(l.definition.GetTotalVertices(), 3u);
        EXPECT_EQ(l.definition.GetTotalFaces(), 1u);
    }
}

// The writer adds influencesPerVertex and boneCount only from INFO 102 on. A 101 file therefore
// reports zero for both, even though the spec sets 3 and 7.
TEST(ImReader, InfoVersionsAndInfluenceLimits) {
    for (uint32_t version : {101u, 102u, 104u}) {
        SCOPED_TRACE(version);
        ImSpec spec = OneChunk();
        spec.infoVersion = version;
        spec.influencesPerVertex = 3;
        spec.boneCount = 7;
        Loaded l;
        ASSERT_EQ(l.Load(meshtest::WriteIm(spec)), 0);
        EXPECT_EQ(l.definition.GetInfluencesPerVertex(), version >= 102 ? 3u : 0u);
        EXPECT_EQ(l.definition.GetBoneCount(), version >= 102 ? 7u : 0u);
    }
}

// 1024 chunks is the largest count that loads, since 1025 gives 3 in ResultCodes. Each default
// chunk has 3 vertices, so there are 3072 in all.
TEST(ImReader, ChunkCountLimit) {
    ImSpec spec;
    spec.chunks.resize(1024);
    Loaded l;
    EXPECT_EQ(l.Load(meshtest::WriteIm(spec)), 0);
    EXPECT_EQ(l.definition.GetChunkCount(), 1024u);
    EXPECT_EQ(l.definition.GetTotalVertices(), 3u * 1024);
}

TEST(ImReader, VertexCountLimit) {
    ImSpec spec = OneChunk();
    // 262144 vertices load, while 262145 gives 3 in ResultCodes. OpaqueOneTexture gives the layout
    // cast to PackedVertexPNT below.
    spec.chunks[0].geom.vertices = 262144;
    Loaded l(meshtest::MaterialKind::OpaqueOneTexture);
    ASSERT_EQ(l.Load(meshtest::WriteIm(spec)), 0);
    const Nimb::GeometryChunk* chunk = l.definition.GetChunks().Get(0);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->GetNumVertices(), 262144u);
    const auto* v = static_cast<const Nimb::PackedVertexPNT*>(chunk->GetVertexArray());
    // The writer puts vertex v at (v, v + 0.5, -v), so the last one sits at 262143 and 262143.5.
    // Both values are exact in a float.
    EXPECT_EQ(v[262143].position[0], 262143.0f);
    EXPECT_EQ(v[262143].position[1], 262143.5f);
    // Every normal is written as (0, 1, 0), and the second texture coordinate of every set as
    // 0.75.
    EXPECT_EQ(v[262143].normal[1], 1.0f);
    EXPECT_EQ(v[5].uv[1], 0.75f);
}

// Version 201 with bit 0 of extraFlags adds three floats of 2.0 per vertex. One face normal (0, 0,
// 1) follows the vertex data, and a NINF chunk follows the GEOM.
TEST(ImReader, VertexDataLandsInItsItems) {
    ImSpec spec = OneChunk();
    spec.chunks[0].geom.version = 201;
    spec.chunks[0].geom.extraFlags = 1;
    spec.chunks[0].geom.faceNormals = 1;
    spec.chunks[0].geom.neighbours = true;
    spec.chunks[0].geom.indexData = {2, 1, 0};
    Loaded l;
    ASSERT_EQ(l.Load(meshtest::WriteIm(spec)), 0);
    Nimb::GeometryChunk* chunk = l.definition.GetChunks().Get(0);
    const auto* v = static_cast<const Nimb::PackedVertexPCNTA*>(chunk->GetVertexArray());
    EXPECT_EQ(v[1].position[1], 1.5f);
    EXPECT_EQ(v[1].color, 0xFF00FF00u);  // the default colour
    EXPECT_EQ(v[2].normal[1], 1.0f);
    EXPECT_EQ(v[2].extra[0], 2.0f);
    // indexData {2, 1, 0} is stored as written, so the first index is 2.
    EXPECT_EQ(chunk->GetIndexArray()[0], 2);
    EXPECT_EQ(chunk->GetFaceNormalArray()[2], 1.0f);
    ASSERT_NE(chunk->GetFaceNeighborArray(), nullptr);
    // NINF holds 1, 2 and 3 for the single face's three neighbours, so the third one is 3.
    EXPECT_EQ((*chunk->GetFaceNeighborArray())[0].neighbor[2], 3u);

    // Colours of version 104 replace the default and pass the display's conversion.
    ImSpec colours = OneChunk();
    // Versions 104 to 199 carry one colour per vertex, written as 0xFF102030 + v, so vertex 2
    // holds 0xFF102032. With three vertices, the display counts a single conversion call.
    colours.chunks[0].geom.version = 104;
    Loaded c;
    ASSERT_EQ(c.Load(meshtest::WriteIm(colours)), 0);
    const auto* cv = static_cast<const Nimb::PackedVertexPCNTA*>(
        c.definition.GetChunks().Get(0)->GetVertexArray());
    EXPECT_EQ(cv[2].color, 0xFF102032u);
    EXPECT_EQ(c.display.GetCalls().colorConversions, 1);
}

// The material request joins the owner name, the resource's directory and the MATL name with '*'.
// Texture paths lose their directory, are lowercased and get the resource's directory in front, so
// "C:\tex\Brick.TGA" becomes "a/b/brick.tga".
TEST(ImReader, Materials) {
    ImSpec spec = OneChunk();
    spec.chunks[0].matl.properties = {{"key", "value"}, {"k2", ""}};
    spec.chunks[0].matl.flag = 1;
    spec.chunks[0].matl.value = 0.25f;
    spec.chunks[0].matl.textures = {{0, "C:\\tex\\Brick.TGA"}, {1, "Plain.png"}};
    Loaded l;
    ASSERT_EQ(l.Load(meshtest::WriteIm(spec)), 0);
    ASSERT_EQ(l.manager.asked.size(), 1u);
    EXPECT_EQ(l.manager.asked[0], "X*a/b*wood");
    const auto& bindings = l.definition.GetPendingBindings();
    ASSERT_EQ(bindings.size(), 1u);
    ASSERT_EQ(bindings[0].textures.size(), 2u);
    EXPECT_STREQ(bindings[0].textures[0].fileName.c_str(), "a/b/brick.tga");
    EXPECT_STREQ(bindings[0].textures[1].fileName.c_str(), "a/b/plain.png");
    EXPECT_EQ(bindings[0].textures[1].slot, 1);
    // 0.5 is the float the writer puts after every texture name.
    EXPECT_EQ(bindings[0].textures[1].value, 0.5f);
    const Nimb::Material* m = l.definition.GetMaterials().Get(0);
    ASSERT_NE(m, nullptr);
    // MATL flag 1 sets the flag bit, and the MATL value 0.25 becomes the material value.
    EXPECT_TRUE(m->GetFlagBit());
    EXPECT_EQ(m->GetValue(), 0.25f);
    // A property whose value is empty is still kept and counted.
    ASSERT_EQ(m->GetNumProperties(), 2u);
    EXPECT_EQ(m->GetProperties()[0].second, "value");
    const Nimb::DisplayMaterial& d = m->GetDisplayMaterial();
    // The 13 colour floats are four triples and a power. ambient[1] is 0.5, the middle of the
    // second triple. The fourth triple (0.8, 0.6, 0.4) becomes emissive: 0.8 gives 0.4, and the
    // alpha of 1 gives 0.5.
    EXPECT_EQ(d.ambient[1], 0.5f);
    // The fourth colour is halved, its default alpha included.
    EXPECT_FLOAT_EQ(d.emissive[0], 0.4f);
    EXPECT_FLOAT_EQ(d.emissive[3], 0.5f);
}

// The resource "c\d\mesh.im" keeps its backslash in the material request. A texture given as
// "tex/Stone.TGA" still loses its directory and is joined to "c\d" with a backslash.
TEST(ImReader, BackslashResourcePathsKeepTheirSeparators) {
    ImSpec spec = OneChunk();
    spec.chunks[0].matl.textures = {{0, "tex/Stone.TGA"}};
    Loaded l;
    // The fixture's destructor releases only the resource it holds at the end, so the first one is
    // released here before it is replaced.
    l.resource->Release();
    l.resource = new Nimb::Resource("c\\d\\mesh.im", nullptr);
    l.resource->SetOwnerName("Y");
    ASSERT_EQ(l.Load(meshtest::WriteIm(spec)), 0);
    EXPECT_EQ(l.manager.asked[0], "Y*c\\d*wood");
    EXPECT_STREQ(l.definition.GetPendingBindings()[0].textures[0].fileName.c_str(),
                 "c\\d\\stone.tga");
}

// Version 102 gives a power of 10 despite the stored 20, and zeroes every specular value. Version
// 103 keeps a stored 20 but turns a stored 4 into 10. Its specular comes from the third triple
// (0.2, 0.3, 0.4) with an alpha of 1.
TEST(ImReader, MaterialVersionsAndPower) {
    struct Row {
        uint32_t version;
        float stored, power;
        bool thirdZeroed;
    } rows[] = {{102, 20.0f, 10.0f, true}, {103, 4.0f, 10.0f, false}, {103, 20.0f, 20.0f, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.version) + " " + std::to_string(row.stored));
        ImSpec spec = OneChunk();
        spec.chunks[0].matl.version = row.version;
        // colors[12], the last of the 13 floats, is where the power is written.
        spec.chunks[0].matl.colors[12] = row.stored;
        Loaded l;
        ASSERT_EQ(l.Load(meshtest::WriteIm(spec)), 0);
        const Nimb::DisplayMaterial& d = l.definition.GetMaterials().Get(0)->GetDisplayMaterial();
        EXPECT_EQ(d.power, row.power);
        if (row.thirdZeroed) {
            for (float c : d.specular)
                EXPECT_EQ(c, 0.0f);
        } else {
            EXPECT_FLOAT_EQ(d.specular[2], 0.4f);
            EXPECT_EQ(d.specular[3], 1.0f);
        }
    }
}

// A claim of 1024 properties with none present and a claim of 1025 both give 3, as does a texture
// count past the data. A manager answer of 3 gives 6 and an answer of 1 gives 7.
TEST(ImReader, MaterialCountsAndLookups) {
    struct Row {
        const char* name;
        void (*edit)(ImSpec&);
        int answer;
        int result;
    } rows[] = {
        {"1024 properties claimed, none there",
         [](ImSpec& s) { s.chunks[0].matl.propertyCount = 1024; }, 0, 3},
        {"1025 properties", [](ImSpec& s) { s.chunks[0].matl.propertyCount = 1025; }, 0, 3},
        {"texture count past the data", [](ImSpec& s) { s.chunks[0].matl.textureCount = 100000; },
         0, 3},
        {"unknown material", [](ImSpec&) {}, 3, 6},
        {"material lookup failure", [](ImSpec&) {}, 1, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImSpec spec = OneChunk();
        row.edit(spec);
        Loaded l;
        l.manager.answer = row.answer;
        EXPECT_EQ(l.Load(meshtest::WriteIm(spec)), row.result);
        // Both failing lookups leave exactly one entry in the resource's missing list, naming the
        // request as the manager saw it.
        if (row.answer != 0) {
            ASSERT_EQ(l.resource->MissingMaterials().size(), 1u);
            EXPECT_EQ(l.resource->MissingMaterials()[0], "X*a/b*wood");
        }
    }
}

// With a manager built for MaterialKind::None, a file with a single default chunk fails with 3.
TEST(ImReader, ChunkWithoutMaterialChunkGives3) {
    ImSpec spec = OneChunk();
    Loaded l(meshtest::MaterialKind::None);
    EXPECT_EQ(l.Load(meshtest::WriteIm(spec)), 3);
}

// Chunks with no vertices, no faces or no indices are dropped along with their materials and
// names. The two survivors take indices 0 and 1 in file order, and the total counts only their 3 +
// 3 vertices.
TEST(ImReader, EmptyChunksAreDroppedWithTheirNames) {
    ImSpec spec;
    for (const char* name : {"first", "novertices", "nofaces", "noindices", "last"}) {
        ChunkSpec c;
        c.geom.version = 200;
        c.geom.name = name;
        c.matl.name = name;
        spec.chunks.push_back(c);
    }
    spec.chunks[1].geom.vertices = 0;
    spec.chunks[1].geom.indices = 0;
    spec.chunks[2].geom.faces = 0;
    spec.chunks[3].geom.indices = 0;
    Loaded l;
    ASSERT_EQ(l.Load(meshtest::WriteIm(spec)), 0);
    EXPECT_EQ(l.definition.GetChunkCount(), 2u);
    EXPECT_EQ(l.definition.GetChunks().Count(), 2u);
    EXPECT_EQ(l.definition.GetMaterials().Count(), 2u);
    EXPECT_EQ(l.definition.GetTotalVertices(), 6u);
    ASSERT_NE(l.definition.GetChunkName(1), nullptr);
    EXPECT_STREQ(l.definition.GetChunkName(0)->c_str(), "first");
    EXPECT_STREQ(l.definition.GetChunkName(1)->c_str(), "last");
    EXPECT_EQ(l.definition.GetChunkName(2), nullptr);
    EXPECT_EQ(l.manager.asked.back(), "X*a/b*last");
}

// A byte left over inside INFL gives 3 yet keeps the influence read before it. A count of 1024
// with no data loads nothing and succeeds, while 1023 with no data gives 3. INFL or SKEL version
// 101 gives 3 and loads no influence.
TEST(ImReader, Influences) {
    struct Row {
        const char* name;
        std::vector<uint8_t> trailer;
        int result;
        size_t influences;
    } rows[] = {
        {"two influences",
         meshtest::Infl({{"root", "", {{0, 2}, {0, 0}, {0, 1}}}, {"arm", "root", {{0, 3}}}}), 0, 2},
        {"one byte too long", meshtest::Infl({{"root", "", {{0, 1}}}}, 100, 1), 3, 1},
        {"count 1024 loads none", meshtest::Infl({}, 100, 0, 1024), 0, 0},
        {"count 1023 without data", meshtest::Infl({}, 100, 0, 1023), 3, 0},
        {"INFL 101", meshtest::Infl({{"root", "", {}}}, 101), 3, 0},
        {"SKEL 101", meshtest::Skel({"root", {}}, 101), 3, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImSpec spec = OneChunk();
        spec.trailer = row.trailer;
        Loaded l;
        EXPECT_EQ(l.Load(meshtest::WriteIm(spec)), row.result);
        EXPECT_EQ(l.definition.GetInfluences().size(), row.influences);
    }

    ImSpec spec = OneChunk();
    // The groups are {0, 2}, {0, 0} and {0, 1}, so the middle one has no records.
    spec.trailer = meshtest::Infl({{"root", "", {{0, 2}, {0, 0}, {0, 1}}}});
    Loaded l;
    ASSERT_EQ(l.Load(meshtest::WriteIm(spec)), 0);
    const Nimb::InfluenceDefinition& inf = l.definition.GetInfluences()[0];
    EXPECT_EQ(inf.boneName, "root");
    ASSERT_EQ(inf.groups.size(), 2u);  // the empty group is dropped
    EXPECT_EQ(inf.groups[1].records.size(), 1u);
    // Records number vertices from firstVertex 0, so the second record of the first group names
    // vertex 1. Its three floats after the weight, (1, 2, 3), are the position.
    EXPECT_EQ(inf.groups[0].records[1].vertex, 1u);
    EXPECT_EQ(inf.groups[0].records[1].position[2], 3.0f);
    // The twelve floats are written as 0 to 11, and rotation[8] is 11, so the rotation is the last
    // nine of them.
    EXPECT_EQ(inf.rotation[8], 11.0f);
}

TEST(ImReader, SkeletonAndAttachments) {
    // The root has the children spine and tail, and spine has the single child head.
    meshtest::BoneSpec root{"root", {{"spine", {{"head", {}}}}, {"tail", {}}}};
    ImSpec spec = OneChunk();
    spec.trailer = meshtest::Skel(root);
    const auto atch = meshtest::Atch({"a.left", "b.right"});
    spec.trailer.insert(spec.trailer.end(), atch.begin(), atch.end());
    Loaded l;
    ASSERT_EQ(l.Load(meshtest::WriteIm(spec)), 0);
    const Nimb::ParticleBone* bone = l.definition.GetRootBone();
    ASSERT_NE(bone, nullptr);
    EXPECT_STREQ(bone->GetName().c_str(), "root");
    ASSERT_EQ(bone->GetNumChildren(), 2u);
    const Nimb::ParticleBone* spine = bone->GetChild(0);
    EXPECT_STREQ(spine->GetName().c_str(), "spine");
    EXPECT_STREQ(bone->GetChild(1)->GetName().c_str(), "tail");
    ASSERT_EQ(spine->GetNumChildren(), 1u);
    EXPECT_STREQ(spine->GetChild(0)->GetName().c_str(), "head");
    EXPECT_EQ(spine->GetChild(0)->GetParent(), spine);
    EXPECT_EQ(spine->GetParent(), bone);
    // The writer stores no box for a bone, so this 0.01 is set by the reader.
    EXPECT_EQ(spine->GetBoundingBox().box.max[1], 0.01f);
    // Every bone's position is written as (0, 1, 2).
    EXPECT_EQ(spine->GetPosition()[2], 2.0f);

    ASSERT_EQ(l.definition.GetAttachments().size(), 2u);
    EXPECT_STREQ(l.definition.GetAttachments()[1].name.c_str(), "b.right");
    // Attachments hold the same twelve floats in the other order. rotation[4] is 4, so the
    // rotation comes first, and position[2] is 11, the last float.
    EXPECT_EQ(l.definition.GetAttachments()[1].position[2], 11.0f);
    EXPECT_EQ(l.definition.GetAttachments()[0].rotation[4], 4.0f);
}

// A file that ends right after its last CHNK leaves the influences, attachments and root bone
// empty.
TEST(ImReader, FileEndingAfterTheLastChunk) {
    Loaded l;
    ASSERT_EQ(l.Load(meshtest::WriteIm(OneChunk())), 0);
    EXPECT_TRUE(l.definition.GetInfluences().empty());
    EXPECT_TRUE(l.definition.GetAttachments().empty());
    EXPECT_EQ(l.definition.GetRootBone(), nullptr);
}

TEST(ImReader, BoneNestingIsLimited) {
    // 256 nested bones are read; one more is refused rather than recursed into.
    for (int depth : {256, 257}) {
        SCOPED_TRACE(depth);
        meshtest::BoneSpec root{"b0", {}};
        // at always points at the deepest bone built so far, which gives a single chain b0, b1,
        // ... of exactly depth bones.
        meshtest::BoneSpec* at = &root;
        for (int i = 1; i < depth; ++i) {
            at->children.push_back({"b" + std::to_string(i), {}});
            at = &at->children[0];
        }
        ImSpec spec = OneChunk();
        spec.trailer = meshtest::Skel(root);
        Loaded l;
        EXPECT_EQ(l.Load(meshtest::WriteIm(spec)), depth <= 256 ? 0 : 3);
    }
}

TEST(ImReader, CountsPastTheDataAreRefused) {
    struct Row {
        const char* name;
        std::vector<uint8_t> tail;
    } rows[] = {
        // An "ATCH" that claims many records and carries none.
        {"attachments", {'A', 'T', 'C', 'H', 8, 0, 0, 0, 100, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F}},
        // An "INFL" with one influence whose group claims a million records.
        {"influence records",
         [] {
             // Close sizes the chunk to what is actually written. The record count of 1000000
             // therefore reaches past the end of the chunk.
             meshtest::Bytes b;
             const size_t at = b.Open("INFL");
             b.U32(100);
             b.U32(1);
             b.Str("r");
             b.Str("");
             for (int i = 0; i < 12; ++i)
                 b.F32(0);
             b.U32(1);
             b.U32(0);
             b.U32(1000000);
             b.Close(at);
             return b.b;
         }()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImSpec spec = OneChunk();
        spec.trailer = row.tail;
        Loaded l;
        EXPECT_EQ(l.Load(meshtest::WriteIm(spec)), 3);
    }
}

}  // namespace

namespace {

// A skinning display with 2 influences per vertex gives 8 and marks the definition
// hardware-skinned. A display that cannot skin, or 5 influences per vertex, loads with the
// blend-data and software-skinning hints instead.
TEST(ImReader, SkinningFollowsTheDisplay) {
    struct Row {
        const char* name;
        bool displaySkins;
        uint32_t influencesPerVertex;
        int result;
        uint32_t hintBits;
    } rows[] = {
        // Hardware skinning needs blend arrays that none of the four formats carry.
        {"hardware", true, 2, 8, 0},
        {"software: display cannot", false, 2, 0,
         Nimb::GeometryChunkCreateHint::kBlendData |
             Nimb::GeometryChunkCreateHint::kSoftwareSkinning},
        {"software: too many weights", true, 5, 0,
         Nimb::GeometryChunkCreateHint::kBlendData |
             Nimb::GeometryChunkCreateHint::kSoftwareSkinning},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImSpec spec = OneChunk();
        // INFO 102 carries the influence and bone counts, and GEOM 102 carries a blend value of 2.
        spec.infoVersion = 102;
        spec.influencesPerVertex = row.influencesPerVertex;
        spec.boneCount = 3;
        spec.chunks[0].geom.version = 102;
        spec.chunks[0].geom.blend = 2;
        Loaded l;
        l.display.SetCapability(Nimb::kCapabilityHardwareSkinning, row.displaySkins);
        EXPECT_EQ(l.Load(meshtest::WriteIm(spec)), row.result);
        // The palette limit follows only the display capability: 24 for a skinning display even
        // with 5 weights, and 25 otherwise.
        EXPECT_EQ(l.definition.GetBonePaletteLimit(), row.displaySkins ? 24u : 25u);
        EXPECT_EQ(l.definition.GetHardwareSkinning(), row.result == 8);
        // Each row, the one ending in 8 included, has created exactly one material.
        ASSERT_EQ(l.manager.created.size(), 1u);
        if (row.result == 0) {
            EXPECT_EQ(l.manager.created[0]->lastHint.bits, row.hintBits);
        }
    }
}

// A real MaterialManager holds a material registered as "woodm.std". The request "X*a/b*wood" is
// refused with 6 until the resource allows substitutes. After that the registered material is used
// and records the request name, and the chunk's vertex size is 24. Both loads add the request to
// the missing list, giving 2 entries.
TEST(ImReader, SubstituteMaterial) {
    Nimb::Display display;
    Nimb::MaterialManager manager;
    manager.SetDefaultTypeName("std");
    auto* stand = new meshtest::TestMaterial(meshtest::MaterialKind::MultiTexture);
    manager.Register("woodm.std", stand);
    // The test drops its own reference right after registering, and from then on only compares the
    // pointer.
    stand->Release();
    auto* resource = new Nimb::Resource("a/b/mesh.im", nullptr);
    resource->SetOwnerName("X");
    const auto bytes = meshtest::WriteIm(OneChunk());
    {
        // Each definition lives in its own block, so it is gone before the resource is released.
        VelmarIndexedMeshDefinition refused;
        refused.File().SetData(bytes.data(), bytes.size());
        EXPECT_EQ(refused.Load(&display, &manager, resource, "mesh.im", 0), 6);
    }
    resource->SetAllowSubstitutes(true);
    {
        VelmarIndexedMeshDefinition definition;
        definition.File().SetData(bytes.data(), bytes.size());
        EXPECT_EQ(definition.Load(&display, &manager, resource, "mesh.im", 0), 0);
        EXPECT_EQ(definition.GetMaterials().Get(0), stand);
        EXPECT_STREQ(stand->GetRequestName().c_str(), "X*a/b*wood");
        EXPECT_EQ(definition.GetChunks().Get(0)->GetVertexSize(), 24u);
    }
    EXPECT_EQ(resource->MissingMaterials().size(), 2u);
    resource->Release();
}

// Writes the mesh into a temporary directory and maps "m1imtest" to it with File::Subst. A
// resource database built on that name then lets OpenFile find the bytes through the resource,
// while a name with no file behind it gives 2.
TEST(ImReader, OpenFileReadsTheResourceFile) {
    std::string dir;
    ASSERT_EQ(platform::fs::make_temp_directory("m1-im-", dir), 0);
    const auto bytes = meshtest::WriteIm(OneChunk());
    std::ofstream(dir + "/mesh.im", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The trailing "/" makes the mapped name a directory prefix for "mesh.im".
    ASSERT_TRUE(Nimb::File::Subst("m1imtest", (dir + "/").c_str(), true));
    Nimb::ResourceDatabase db(Nimb::PString("m1imtest"));
    auto* resource = new Nimb::Resource("mesh.im", &db);
    {
        Loaded l;
        EXPECT_EQ(l.definition.OpenFile(resource, "mesh.im"), 0);
        EXPECT_EQ(l.LoadOnly(), 0);
        EXPECT_EQ(l.definition.GetTotalVertices(), 3u);
        VelmarIndexedMeshDefinition missing;
        EXPECT_EQ(missing.OpenFile(resource, "none.im"), 2);
    }
    // The resource is released and the mapping undone before the directory is removed.
    resource->Release();
    Nimb::File::Subst("m1imtest", nullptr, false);
    std::filesystem::remove_all(dir);
}

}  // namespace
