// Mesh instances: reference and attachment points, scale and bounding
// volume, face queries by layout, neighbour words, the ray test without a
// collision tree, large chunks, added and appended chunks and copy on write.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/display.h"
#include "engine/os.h"
#include "engine/resource.h"
#include "mesh/indexed_mesh_instance.h"
#include "mesh/overlapped_resource.h"
#include "mesh/progressive_mesh_definition.h"
#include "tests/mesh/im_writer.h"
#include "tests/mesh/test_materials.h"

namespace {

using meshtest::ChunkSpec;
using meshtest::ImSpec;
using Velmar::MeshFace;
using Velmar::MeshRay;
using Velmar::VelmarIndexedMeshDefinition;
using Velmar::VelmarIndexedMeshInstance;

struct Fixture {
    // The kernel gets the fixture's display. The resource is created with new, given an owner
    // name, and handed back with Release in the destructor.
    Fixture() : kernel(nullptr, 0), resource(new Nimb::Resource("a/b/mesh.im", nullptr)) {
        kernel.SetDisplay(&display);
        resource->SetOwnerName("X");
    }
    ~Fixture() { resource->Release(); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    // Writes the spec to bytes and loads them into the given definition, the fixture's own or
    // another; the load must return 0.
    void Load(const ImSpec& spec, VelmarIndexedMeshDefinition& into) {
        const auto bytes = meshtest::WriteIm(spec);
        into.File().SetData(bytes.data(), bytes.size());
        ASSERT_EQ(into.Load(&display, &manager, resource, "mesh.im", 0xFFFFFFFFu), 0);
    }
    // Each call makes a new instance over the fixture's definition, so two calls give two
    // instances that start out sharing the same chunks.
    std::unique_ptr<VelmarIndexedMeshInstance> Instance() {
        auto instance = std::make_unique<VelmarIndexedMeshInstance>(&kernel);
        instance->InitFromResource(resource, &definition);
        return instance;
    }

    Nimb::Display display;
    Nimb::RenderKernel kernel;
    meshtest::TestMaterialManager manager;
    Nimb::Resource* resource;
    VelmarIndexedMeshDefinition definition;
};

// Builds count chunks, each with the given vertex, face and index counts; the defaults make each
// chunk one triangle.
ImSpec Chunks(uint32_t count, uint32_t vertices = 3, uint32_t faces = 1, uint32_t indices = 3) {
    ImSpec spec;
    for (uint32_t i = 0; i < count; ++i) {
        ChunkSpec chunk;
        chunk.geom.vertices = vertices;
        chunk.geom.faces = faces;
        chunk.geom.indices = indices;
        spec.chunks.push_back(chunk);
    }
    return spec;
}

// One triangle (0,0,0), (2,0,0), (0,2,0), seen from both sides, and the
// definition's box around it.
void FlatTriangle(VelmarIndexedMeshDefinition& definition) {
    // Positions are written through the array's stride, whatever else a vertex holds. The material
    // is made two-sided and the box is recomputed after the move, so the box spans x from 0 to 2,
    // a half extent of 1.
    Nimb::GeometryChunk* chunk = definition.GetChunks().Get(0);
    const auto pos = chunk->GetVector3Array(Nimb::kItemPosition);
    const float corners[3][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    for (int v = 0; v < 3; ++v)
        std::memcpy(static_cast<uint8_t*>(pos.pointer) + v * pos.stride, corners[v], 12);
    definition.GetMaterials().Get(0)->SetFlags(Nimb::Material::kTwoSided);
    definition.ComputeBoundingBox();
}

TEST(MeshInstance, ReferenceAndAttachmentPoints) {
    Fixture f;
    ImSpec spec = Chunks(1);
    // Names starting with p or P become reference points, with the text after the colon as the
    // second name. aLamp becomes the one attachment point, and the empty name becomes neither.
    spec.trailer = meshtest::Atch({"pLight:front", "aLamp", "", "PBig"});
    f.Load(spec, f.definition);
    auto instance = f.Instance();
    const auto& refs = instance->GetReferencePoints();
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_STREQ(refs[0].name.c_str(), "pLight");
    EXPECT_STREQ(refs[0].secondName.c_str(), "front");
    EXPECT_EQ(refs[0].position[2], 11.0f);
    EXPECT_STREQ(refs[1].name.c_str(), "PBig");
    ASSERT_EQ(instance->AttachmentPoints().size(), 1u);
    EXPECT_STREQ(instance->AttachmentPoints()[0].name.c_str(), "aLamp");
    // A plain indexed instance reports ID 17.
    EXPECT_EQ(instance->GetID(), 17);
}

TEST(MeshInstance, ScaleAndBoundingVolume) {
    Fixture f;
    f.Load(Chunks(1), f.definition);
    auto instance = f.Instance();
    // The writer's three vertices span x from 0 to 2, so the box's half extent along x is 1.
    const float x = instance->GetBoundingBox().extents[0];
    ASSERT_EQ(x, 1.0f);
    const float twice[3] = {2, 1, 1}, unit[3] = {1, 1, 1};
    instance->SetScale(twice);
    EXPECT_TRUE(instance->IsScaled());
    // Scale {2, 1, 1} doubles only the x extent of the bounding volume. GetBoundingBox keeps the
    // unscaled box, and a unit scale clears IsScaled.
    EXPECT_EQ(instance->GetBoundingVolume().extents[0], 2 * x);
    EXPECT_EQ(instance->GetBoundingVolume().extents[1], instance->GetBoundingBox().extents[1]);
    instance->SetScale(unit);
    EXPECT_FALSE(instance->IsScaled());
    EXPECT_EQ(instance->GetBoundingVolume().extents[0], x);
}

TEST(MeshInstance, FaceVertexByLayout) {
    struct Row {
        const char* name;
        uint32_t layout;
        uint32_t face;
        int corner;
        bool found;
        float x;  // the vertex's x, which is its number
    } rows[] = {
        {"strip 3.1", 8, 3, 1, true, 5},          {"strip 3.2", 8, 3, 2, true, 4},
        {"strip 2.1", 8, 2, 1, true, 3},          {"strip 2.0", 8, 2, 0, true, 2},
        {"list 1.2", 4, 1, 2, true, 5},           {"fan 2.0", 16, 2, 0, true, 0},
        {"fan 2.2", 16, 2, 2, true, 4},           {"strip past the end", 8, 6, 2, false, 0},
        {"list past the end", 4, 3, 0, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        // The indices 0 to 7 make each index equal to its vertex number, and so to its x. Layout 4
        // reads a list, 8 a strip and 16 a fan. Six strip faces exist, so face 6 is out of range;
        // eight list indices hold only two whole faces, so face 3 is out of range.
        ImSpec spec = Chunks(1, 8, 6, 8);
        spec.chunks[0].geom.flags = row.layout;
        spec.chunks[0].geom.indexData = {0, 1, 2, 3, 4, 5, 6, 7};
        f.Load(spec, f.definition);
        auto instance = f.Instance();
        // Preset to -1 so that a corner which was never written shows.
        float p[3] = {-1, -1, -1};
        ASSERT_EQ(instance->GetFaceVertex({instance.get(), row.face, 0}, row.corner, p), row.found);
        if (row.found) {
            EXPECT_EQ(p[0], row.x);
        }
    }
}

TEST(MeshInstance, FaceNormalAndCentre) {
    Fixture f;
    f.Load(Chunks(1), f.definition);
    auto instance = f.Instance();
    float n[3];
    // The writer's vertices lie on one line.
    ASSERT_TRUE(instance->GetFaceNormal({instance.get(), 0, 0}, n));
    // For the writer's degenerate face the call still succeeds and gives (1, 0, 0).
    EXPECT_EQ((std::array<float, 3>{n[0], n[1], n[2]}), (std::array<float, 3>{1, 0, 0}));
    FlatTriangle(f.definition);
    ASSERT_TRUE(instance->GetFaceNormal({instance.get(), 0, 0}, n));
    // The flat triangle lies in z = 0, so the normal is along z; its sign is not checked.
    EXPECT_FLOAT_EQ(std::abs(n[2]), 1.0f);
    float c[3];
    ASSERT_TRUE(instance->GetFaceCentre({instance.get(), 0, 0}, c));
    // The centre's x is the mean of 0, 2 and 0, that is 2/3.
    EXPECT_FLOAT_EQ(c[0], 2 * 0.33333334f);
    // There is only one chunk, so chunk index 1 fails.
    EXPECT_FALSE(instance->GetFaceNormal({instance.get(), 0, 1}, n));
}

TEST(MeshInstance, FaceNeighbours) {
    Fixture f;
    f.Load(Chunks(3, 3, 6, 18), f.definition);
    auto instance = f.Instance();
    MeshFace out;
    EXPECT_FALSE(instance->GetFaceNeighbour({instance.get(), 0, 0}, 0, out));  // no data
    // The array holds six entries, one per face of chunk 0. Each word packs the neighbour's chunk
    // into the high 16 bits and its face into the low 16, so 2u << 16 | 5 is face 5 of chunk 2.
    auto words = std::make_shared<std::vector<Nimb::GeometryChunk::FaceNeighbors>>(6);
    (*words)[1].neighbor[0] = 2u << 16 | 5;
    (*words)[1].neighbor[1] = 0xFFFFFFFFu;
    (*words)[1].neighbor[2] = 7u << 16 | 1;  // no chunk 7
    (*words)[2].neighbor[0] = 1u << 16 | 6;  // chunk 1 has faces 0 to 5
    instance->GetChunks().Get(0)->SetFaceNeighborArray(words);
    // Edge 0 of face 1 in chunk 0 finds face 5 of chunk 2 in the same instance. Edges 1 and 2 fail
    // on the all-ones word and on the missing chunk 7.
    ASSERT_TRUE(instance->GetFaceNeighbour({instance.get(), 1, 0}, 0, out));
    EXPECT_EQ(out.chunk, 2u);
    EXPECT_EQ(out.face, 5u);
    EXPECT_EQ(out.geometry, instance.get());
    EXPECT_FALSE(instance->GetFaceNeighbour({instance.get(), 1, 0}, 1, out));
    EXPECT_FALSE(instance->GetFaceNeighbour({instance.get(), 1, 0}, 2, out));
    EXPECT_FALSE(instance->GetFaceNeighbour({instance.get(), 2, 0}, 0, out));
}

TEST(MeshInstance, CollisionWithoutTree) {
    // The ray starts above (0.5, 0.5) at originZ and runs along z toward the flat triangle at z =
    // 0. The distance goes in as the farthest hit allowed and comes out as the hit's distance,
    // unchanged on a miss.
    struct Row {
        const char* name;
        float originZ;
        float directionZ;
        float scaleZ;
        float distance;
        bool hit;
        float after;
    } rows[] = {
        {"hit beyond the incoming distance", 12, -1, 1, 10, false, 10},
        {"hit within it", 8, -1, 1, 10, true, 8},
        {"crossing behind the origin", -3, -1, 1, 10, false, 10},
        {"zero scale", 8, -1, 0, 10, false, 10},
        {"pointing away from the box", 8, 1, 1, 10, false, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        f.Load(Chunks(1), f.definition);
        FlatTriangle(f.definition);
        auto instance = f.Instance();
        if (row.scaleZ != 1) {
            const float scale[3] = {1, 1, row.scaleZ};
            instance->SetScale(scale);
        }
        MeshRay ray;
        const float origin[3] = {0.5f, 0.5f, row.originZ};
        std::memcpy(ray.point, origin, 12);
        ray.direction[2] = row.directionZ;
        float distance = row.distance;
        // Face fields preset to 9 show that a hit overwrites them.
        MeshFace face{nullptr, 9, 9};
        EXPECT_EQ(instance->TestCollisionGeometry(ray, distance, face), row.hit);
        // In the first row the plane is 12 along the ray, past the allowed 10, so nothing is hit;
        // in the second, 8 is within 10 and becomes the distance.
        EXPECT_FLOAT_EQ(distance, row.after);
        if (row.hit) {
            EXPECT_EQ(face.geometry, instance.get());
            EXPECT_EQ(face.face, 0u);
        }
    }
}

TEST(MeshInstance, CollisionWithoutTreeFollowsTheLayout) {
    // A strip of two faces over four indices: its second face is (1, 3, 2),
    // where a triangle list would read past the index array.
    Fixture f;
    ImSpec spec = Chunks(1, 4, 2, 4);
    spec.chunks[0].geom.flags = 8;
    spec.chunks[0].geom.indexData = {0, 1, 2, 3};
    f.Load(spec, f.definition);
    Nimb::GeometryChunk* chunk = f.definition.GetChunks().Get(0);
    const auto pos = chunk->GetVector3Array(Nimb::kItemPosition);
    const float corners[4][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}};
    for (int v = 0; v < 4; ++v)
        std::memcpy(static_cast<uint8_t*>(pos.pointer) + v * pos.stride, corners[v], 12);
    f.definition.GetMaterials().Get(0)->SetFlags(Nimb::Material::kTwoSided);
    f.definition.ComputeBoundingBox();
    auto instance = f.Instance();
    MeshRay ray;
    // (1.5, 1.5) lies beyond the diagonal from (2, 0) to (0, 2), inside the strip's second face,
    // so face 1 is hit 8 below the origin.
    ray.point[0] = ray.point[1] = 1.5f;
    ray.point[2] = 8;
    ray.direction[2] = -1;
    float distance = 10;
    MeshFace face{nullptr, 9, 9};
    ASSERT_TRUE(instance->TestCollisionGeometry(ray, distance, face));
    EXPECT_FLOAT_EQ(distance, 8.0f);
    EXPECT_EQ(face.face, 1u);
}

TEST(MeshInstance, CollisionThroughTheTree) {
    // Declared before the fixture, the system is destroyed after it.
    Velmar::OverlappedResourceSystem system;
    Fixture f;
    f.Load(Chunks(1), f.definition);
    FlatTriangle(f.definition);
    auto instance = f.Instance();
    // The collision tree appears on the definition some time after load, so the test yields until
    // it does or 60 seconds pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (f.definition.GetCollisionTree() == nullptr &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_NE(f.definition.GetCollisionTree(), nullptr);

    MeshRay ray;
    ray.point[0] = ray.point[1] = 0.5f;
    ray.point[2] = 8;
    ray.direction[2] = -1;
    // The hit lies 8 away, past the allowed 5, so the first query misses and leaves 5; with 10
    // allowed it hits at about 8, on face 0 of chunk 0.
    float distance = 5;
    MeshFace face{nullptr, 9, 9};
    EXPECT_FALSE(instance->TestCollisionGeometry(ray, distance, face));
    EXPECT_EQ(distance, 5.0f);
    distance = 10;
    ASSERT_TRUE(instance->TestCollisionGeometry(ray, distance, face));
    EXPECT_NEAR(distance, 8.0f, 1e-3);
    EXPECT_EQ(face.geometry, instance.get());
    EXPECT_EQ(face.face, 0u);
    EXPECT_EQ(face.chunk, 0u);

    // A progressive instance never asks for the tree: it tests every triangle.
    Velmar::VelmarProgressiveMeshInstance progressive(&f.kernel);
    progressive.SetMesh(&f.definition);
    distance = 10;
    ASSERT_TRUE(progressive.TestCollisionGeometry(ray, distance, face));
    EXPECT_EQ(distance, 8.0f);
}

TEST(MeshInstance, CopiesKeepTheBoxAndDensity) {
    Fixture f;
    f.Load(Chunks(1), f.definition);
    FlatTriangle(f.definition);
    auto instance = f.Instance();
    // The copy keeps ID 17, the box of half extent 1 and the same resource, and it can be ray
    // tested: from z = 4 the ray hits at 4.
    auto copy = instance->CreateInstance();
    EXPECT_EQ(copy->GetID(), 17);
    EXPECT_EQ(copy->GetBoundingBox().extents[0], 1.0f);
    EXPECT_EQ(copy->GetResource(), f.resource);
    MeshRay ray;
    ray.point[0] = ray.point[1] = 0.5f;
    ray.point[2] = 4;
    ray.direction[2] = -1;
    float distance = 100;
    MeshFace face;
    EXPECT_TRUE(copy->TestCollisionGeometry(ray, distance, face));
    EXPECT_EQ(distance, 4.0f);
}

TEST(MeshInstance, LargeChunks) {
    // A chunk counts as large above 3000 indices: 3000 and 2999 do not, 3001 does, and a null
    // instance has no large chunk.
    struct Row {
        std::vector<uint32_t> indices;
        bool large;
    } rows[] = {{{3000, 2999}, false}, {{3000, 3001}, true}, {{3}, false}};
    for (const Row& row : rows) {
        Fixture f;
        ImSpec spec;
        for (uint32_t n : row.indices) {
            ChunkSpec chunk;
            chunk.geom.indices = n;
            spec.chunks.push_back(chunk);
        }
        f.Load(spec, f.definition);
        auto instance = f.Instance();
        EXPECT_EQ(VelmarIndexedMeshInstance::HasLargeChunk(instance.get()), row.large)
            << row.indices.back();
    }
    EXPECT_FALSE(VelmarIndexedMeshInstance::HasLargeChunk(nullptr));
}

TEST(MeshInstance, AddedChunksAndCopyOnWrite) {
    Fixture f;
    f.Load(Chunks(1), f.definition);
    VelmarIndexedMeshDefinition other;
    f.Load(Chunks(1), other);
    Nimb::GeometryChunk* shared = f.definition.GetChunks().Get(0);
    auto a = f.Instance();
    auto b = f.Instance();

    // Appending the other one-triangle chunk onto chunk 0 gives 6 vertices and 6 indices in a new
    // chunk held by a. The definition and b keep the shared chunk with 3 of each.
    ASSERT_TRUE(a->AppendChunkData(other.GetChunks().Get(0), 0));
    EXPECT_EQ(a->GetChunks().Get(0)->GetNumVertices(), 6u);
    EXPECT_EQ(a->GetChunks().Get(0)->GetNumIndices(), 6u);
    EXPECT_NE(a->GetChunks().Get(0), shared);
    EXPECT_EQ(f.definition.GetChunks().Get(0), shared);
    EXPECT_EQ(shared->GetNumVertices(), 3u);
    EXPECT_EQ(shared->GetNumIndices(), 3u);
    EXPECT_EQ(b->GetChunks().Get(0), shared);
    // Index 1 names no chunk of a, so the append fails.
    EXPECT_FALSE(a->AppendChunkData(other.GetChunks().Get(0), 1));

    // AddChunk takes the other definition's chunk as it is, as b's second chunk. The definition
    // still has one chunk, and b counts one face in each chunk, two in all.
    ASSERT_TRUE(b->AddChunk(other.GetChunks().Get(0), other.GetMaterials().Get(0)));
    EXPECT_EQ(b->GetChunkCount(), 2u);
    EXPECT_EQ(b->GetChunks().Get(1), other.GetChunks().Get(0));
    EXPECT_EQ(f.definition.GetChunkCount(), 1u);
    EXPECT_EQ(f.definition.GetChunks().Count(), 1u);
    EXPECT_EQ(b->GetFaceCount(), 2u);

    Velmar::VelmarProgressiveMeshInstance progressive(&f.kernel);
    progressive.SetMesh(&f.definition);
    // A progressive instance has ID 19 and refuses added and appended chunks. Its copy does not
    // share the definition's chunk but keeps its 3 indices.
    EXPECT_EQ(progressive.GetID(), 19);
    EXPECT_FALSE(progressive.AddChunk(other.GetChunks().Get(0), other.GetMaterials().Get(0)));
    EXPECT_FALSE(progressive.AppendChunkData(other.GetChunks().Get(0), 0));
    EXPECT_EQ(progressive.GetChunkCount(), 1u);
    auto copy = progressive.CreateInstance();
    EXPECT_EQ(copy->GetID(), 19);
    EXPECT_NE(copy->GetChunks().Get(0), shared);
    EXPECT_EQ(copy->GetChunks().Get(0)->GetNumIndices(), 3u);
}

TEST(MeshInstance, RenderGeometryDrawsEveryChunkWithFaces) {
    Fixture f;
    ImSpec spec = Chunks(2);
    f.Load(spec, f.definition);
    auto instance = f.Instance();
    Nimb::Camera camera;
    Nimb::ViewPort viewport(&camera);
    Nimb::Matrix4 placed;
    placed[12] = 7;
    instance->SetOpacity(0.5f);
    instance->RenderGeometry(&f.display, &viewport, placed, true);
    // There is one draw per chunk. The second draw carries element 12 of the placement, 7, and the
    // 0.5 opacity as lightingOpacity.
    ASSERT_EQ(f.display.GetDraws().size(), 2u);
    EXPECT_EQ(f.display.GetDraws()[1].chunk, instance->GetChunks().Get(1));
    EXPECT_EQ(f.display.GetDraws()[1].values.modelMatrix[12], 7.0f);
    EXPECT_EQ(f.display.GetDraws()[1].values.lightingOpacity, 0.5f);
}

TEST(MeshInstance, ProjectVertices) {
    Fixture f;
    f.Load(Chunks(2), f.definition);
    auto instance = f.Instance();
    std::vector<std::array<float, 2>> points;
    // x' = x + 2z, y' = 3y; the writer's vertex v lies at (v, v + 0.5, -v).
    const float m[9] = {1, 0, 0, 0, 3, 0, 2, 0, 0}, offset[2] = {10, 20};
    // Two chunks of three vertices give six points, with vertex numbers starting again at 0 in
    // each chunk. points[2] is vertex 2 at (2, 2.5, -2), so x' = 2 - 4 + 10 = 8 and y' = 7.5 + 20
    // = 27.5. points[3] is chunk 1's vertex 0 at (0, 0.5, 0), giving (10, 21.5).
    instance->ProjectVertices(points, m, offset);
    ASSERT_EQ(points.size(), 6u);
    EXPECT_EQ(points[2], (std::array<float, 2>{2 - 4 + 10, 3 * 2.5f + 20}));
    EXPECT_EQ(points[3], (std::array<float, 2>{10, 1.5f + 20}));
}

TEST(MeshInstance, RenderHandsChunksToMaterials) {
    Fixture f;
    f.Load(Chunks(2), f.definition);
    auto instance = f.Instance();
    Nimb::Camera camera;
    Nimb::ViewPort viewport(&camera);
    const float scale[3] = {2, 3, 4};
    instance->SetScale(scale);
    // Each material the manager created caches one chunk, and its cached matrix carries the scale
    // 2, 3, 4 in elements 0, 5 and 10.
    instance->Render(&f.display, &viewport, Nimb::Matrix4::Identity());
    for (auto* material : f.manager.created) {
        ASSERT_EQ(material->cached.size(), 1u);
        EXPECT_EQ(material->cachedMatrix[0], 2.0f);
        EXPECT_EQ(material->cachedMatrix[5], 3.0f);
        EXPECT_EQ(material->cachedMatrix[10], 4.0f);
    }
}

}  // namespace
