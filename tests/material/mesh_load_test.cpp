// Meshes loaded through the real material plugins: each material builds the
// chunk format the mesh layer expects of it, and an "im" file whose chunks
// name the program's material types loads with those formats.
#include <gtest/gtest.h>

#include <string>

#include "engine/resource.h"
#include "mesh/geometry_chunk_formats.h"
#include "mesh/indexed_mesh_definition.h"
#include "tests/material/material_test_support.h"
#include "tests/mesh/im_writer.h"

namespace {

using materialtest::Held;
using materialtest::Shared;

// One expected chunk format per material type and hint bits: the vertex size in bytes, the vertex
// type id the chunk reports, and whether normals sit in their own array (stride 12, three floats)
// or are interleaved in the vertex (stride equal to the vertex size).
struct Format {
    const char* type;
    uint32_t hintBits;
    uint32_t size;
    uint32_t typeId;
    bool separateNormals;
};

// "tonetexnoalpha" appears twice. With the software-lighting bit it is expected to build the
// 24-byte, id-19 format with separate normals, the same as "tmpfx", instead of its own 32-byte
// interleaved one.
constexpr Format kFormats[] = {
    {"tgroundonetex", 0, 48, 40, false},
    {"tgroundonetexvs", 0, 48, 40, false},
    {"tmpfx", 0, 24, 19, true},
    {"tonetexnoalpha", 0, 32, 18, false},
    {"tonetexnoalpha", Nimb::GeometryChunkCreateHint::kSoftwareLighting, 24, 19, true},
};

TEST(MaterialChunks, FormatsTheMeshLayerExpects) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(std::string(f.type) + " bits " + std::to_string(f.hintBits));
        Held<Nimb::Material> material(materialtest::Make(f.type));
        ASSERT_NE(material.get(), nullptr);
        // The mesh code's entry, with its standard hint.
        Nimb::StandardChunkHint hint(2, 2);
        hint.bits = f.hintBits;
        // Binding the standard hint to a base-class reference passes it as a plain create hint and
        // selects the reference overload, not the pointer overload that SmallChunk calls.
        const Nimb::GeometryChunkCreateHint& asPassed = hint;
        Held<Nimb::GeometryChunk> chunk(material->CreateGeometryChunk(
            5, 1, 3, 0, Nimb::Material::kIndexedTriangleList, asPassed));
        ASSERT_NE(chunk.get(), nullptr);
        EXPECT_EQ(chunk->GetVertexSize(), f.size);
        EXPECT_EQ(chunk->GetVertexTypeID(), f.typeId);
        EXPECT_EQ(chunk->GetNumVertices(), 5u);
        EXPECT_EQ(chunk->GetNumIndices(), 3u);
        // The flags must equal the triangle flag exactly, so any extra bit set by a material fails
        // here.
        EXPECT_EQ(chunk->GetFlags(), uint32_t(Nimb::kChunkTriangles));
        const Nimb::VertexItemPtr normals = chunk->GetVector3Array(Nimb::kItemNormal);
        // For example, "tmpfx" must give a normal stride of 12, while "tgroundonetex" must give
        // 48, its whole vertex.
        EXPECT_EQ(normals.stride, f.separateNormals ? 12u : f.size);
        EXPECT_NE(chunk->GetVector3Array(Nimb::kItemPosition).pointer, nullptr);
    }
}

TEST(MaterialChunks, ImFileLoadsWithThePlugins) {
    meshtest::ImSpec spec;
    const char* types[] = {"tgroundonetex",   "tonetexnoalpha", "tmpfx",
                           "tgroundonetexvs", "nofogtex",       "tglossrust"};
    for (const char* type : types) {
        meshtest::ChunkSpec chunk;
        chunk.matl.name = std::string("wall.m.") + type;
        spec.chunks.push_back(chunk);
    }
    // Each chunk's material name ends in a type name, and the loop below expects each loaded
    // material's type name to equal that suffix.
    const std::vector<uint8_t> bytes = meshtest::WriteIm(spec);

    // Builds the shared renderer, and with it the registered plugins, before the load looks up
    // material types.
    Shared();
    // The definition lives in the inner block, so it is destroyed before the resource is released
    // after the block.
    auto* resource = new Nimb::Resource("a/mesh.im", nullptr);
    {
        Velmar::VelmarIndexedMeshDefinition definition;
        definition.File().SetData(bytes.data(), bytes.size());
        ASSERT_EQ(
            definition.Load(&Shared().display, &Shared().manager, resource, "mesh.im", 0xFF00FF00u),
            0);
        ASSERT_EQ(definition.GetChunkCount(), std::size(types));
        // Vertex sizes in the order of types: "tonetexnoalpha" loads with its 32-byte format,
        // "tgroundonetexvs" matches "tgroundonetex" at 48, and "nofogtex" and "tglossrust" both
        // give 32.
        const uint32_t sizes[] = {48, 32, 24, 48, 32, 32};
        for (uint32_t i = 0; i < std::size(types); ++i) {
            SCOPED_TRACE(types[i]);
            Nimb::GeometryChunk* chunk = definition.GetChunks().Get(i);
            ASSERT_NE(chunk, nullptr);
            EXPECT_EQ(chunk->GetVertexSize(), sizes[i]);
            EXPECT_EQ(chunk->GetNumVertices(), 3u);
            Nimb::Material* material = definition.GetMaterials().Get(i);
            ASSERT_NE(material, nullptr);
            EXPECT_STREQ(material->GetTypeName().c_str(), types[i]);
        }
        // The gloss-rust chunk starts with rust age 0.
        float age = -1;
        // Index 5 is the "tglossrust" chunk. Starting age at -1 proves that GetChunkProperty
        // actually wrote the 0 it reports.
        EXPECT_TRUE(definition.GetChunks().Get(5)->GetChunkProperty("RustAge", age));
        EXPECT_EQ(age, 0.0f);
    }
    resource->Release();
}

}  // namespace
