// The steps that finish a loaded indexed mesh definition: the skeleton built
// from influences, the blend bytes written for hardware skinning, extents,
// texture density, the bounding box and the collision tree's background job.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/display.h"
#include "engine/resource.h"
#include "mesh/indexed_mesh_definition.h"
#include "mesh/overlapped_resource.h"
#include "tests/mesh/im_writer.h"
#include "tests/mesh/test_materials.h"

namespace {

using meshtest::ChunkSpec;
using meshtest::ImSpec;
using meshtest::InflSpec;
using Velmar::VelmarIndexedMeshDefinition;

// The resource's directory "a/b" and owner name "X" reappear in the texture paths and material
// names checked by BindTexturesRecordsFailures.
struct Fixture {
    explicit Fixture(meshtest::MaterialKind kind = meshtest::MaterialKind::OneTextureColour,
                     const Velmar::GeometryOptions& options = {})
        : manager(kind), resource(new Nimb::Resource("a/b/mesh.im", nullptr)), definition(options) {
        resource->SetOwnerName("X");
    }
    // Runs before the members are destroyed, so the definition still exists when the resource
    // reference is dropped.
    ~Fixture() { resource->Release(); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    // The bytes are installed in the definition's file before Load parses them. 0 is the result
    // every test expects on success.
    int Load(const std::vector<uint8_t>& bytes) {
        definition.File().SetData(bytes.data(), bytes.size());
        return definition.Load(&display, &manager, resource, "mesh.im", 0xFFFFFFFFu);
    }

    Nimb::Display display;
    meshtest::TestMaterialManager manager;
    Nimb::Resource* resource;
    VelmarIndexedMeshDefinition definition;
};

// The default of three vertices and three indices is one triangle.
ImSpec OneChunk(uint32_t vertices = 3, uint32_t indices = 3) {
    ImSpec spec;
    ChunkSpec chunk;
    chunk.geom.vertices = vertices;
    chunk.geom.indices = indices;
    spec.chunks.push_back(chunk);
    return spec;
}

// Overwrites a chunk's positions and first texture-coordinate set.
void SetVertices(Nimb::GeometryChunk* chunk, const std::vector<std::array<float, 5>>& vertices) {
    const auto pos = chunk->GetVector3Array(Nimb::kItemPosition);
    const auto uv = chunk->GetVector2Array(Nimb::kItemTexCoord0);
    for (std::size_t v = 0; v < vertices.size(); ++v) {
        std::memcpy(static_cast<uint8_t*>(pos.pointer) + v * pos.stride, vertices[v].data(), 12);
        std::memcpy(static_cast<uint8_t*>(uv.pointer) + v * uv.stride, vertices[v].data() + 3, 8);
    }
}

std::vector<std::string> ChildNames(const Nimb::ParticleBone* bone) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < bone->GetNumChildren(); ++i)
        names.push_back(bone->GetChild(i)->GetName().c_str());
    return names;
}

// Each influence gives a name and a parent name. The first influence with an empty parent becomes
// the root. Empty, unknown or own-name parents, and the first bone of a ring, are attached to the
// root, and their parent name is rewritten to the root's.
TEST(MeshDefinition, SkeletonFromInfluences) {
    struct Row {
        const char* name;
        std::vector<InflSpec> influences;
        const char* root;  // null: no root bone
        std::vector<std::string> rootChildren;
        // secondName holds the parent name after these rewrites.
        std::vector<std::string> parents;  // each influence's parent name afterwards
    } rows[] = {
        {"all parents empty",
         {{"a", "", {}}, {"b", "", {}}, {"c", "", {}}},
         "a",
         {"b", "c"},
         {"", "a", "a"}},
        {"unknown parent goes to the root",
         {{"a", "", {}}, {"b", "nosuch", {}}},
         "a",
         {"b"},
         {"", "a"}},
        {"chain", {{"a", "", {}}, {"c", "b", {}}, {"b", "a", {}}}, "a", {"b"}, {"", "b", "a"}},
        {"own name as parent goes to the root",
         {{"a", "", {}}, {"b", "b", {}}},
         "a",
         {"b"},
         {"", "a"}},
        {"a ring of names is broken at its first bone",
         {{"a", "", {}}, {"b", "c", {}}, {"c", "b", {}}},
         "a",
         {"b"},
         {"", "a", "b"}},
        {"no root keeps none", {{"a", "x", {}}, {"b", "a", {}}}, nullptr, {}, {"x", "a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImSpec spec = OneChunk();
        spec.trailer = meshtest::Infl(row.influences);
        Fixture f;
        ASSERT_EQ(f.Load(meshtest::WriteIm(spec)), 0);
        const Nimb::ParticleBone* root = f.definition.GetRootBone();
        // Without any empty-parent influence there is no root, and the parent names stay as
        // written.
        if (row.root == nullptr) {
            EXPECT_EQ(root, nullptr);
        } else {
            ASSERT_NE(root, nullptr);
            EXPECT_STREQ(root->GetName().c_str(), row.root);
            EXPECT_EQ(ChildNames(root), row.rootChildren);
            EXPECT_EQ(root->GetBoundingBox().box.min[0], -0.01f);
        }
        for (std::size_t i = 0; i < row.parents.size(); ++i)
            EXPECT_EQ(f.definition.GetInfluences()[i].secondName, row.parents[i]) << i;
    }

    // The chain's grandchild hangs below its parent, not the root.
    ImSpec spec = OneChunk();
    spec.trailer = meshtest::Infl({{"a", "", {}}, {"c", "b", {}}, {"b", "a", {}}});
    Fixture f;
    ASSERT_EQ(f.Load(meshtest::WriteIm(spec)), 0);
    EXPECT_EQ(ChildNames(f.definition.GetRootBone()->GetChild(0)), std::vector<std::string>{"c"});
}

TEST(MeshDefinition, SkeletonTreeKeptWithoutInfluences) {
    ImSpec spec = OneChunk();
    // A skeleton from the skeleton trailer is kept even with no influences, and the chunk then
    // gets no influence matrices.
    spec.trailer = meshtest::Skel({"root", {{"arm", {}}}});
    Fixture f(meshtest::MaterialKind::Skinned);
    ASSERT_EQ(f.Load(meshtest::WriteIm(spec)), 0);
    ASSERT_NE(f.definition.GetRootBone(), nullptr);
    EXPECT_STREQ(f.definition.GetRootBone()->GetName().c_str(), "root");
    EXPECT_EQ(f.definition.GetChunks().Get(0)->GetNumInfluenceMatrices(), 0u);
}

// A skinned mesh whose influences each name vertex 0 of chunk 0, one per bone.
ImSpec SkinnedSpec(uint32_t influences, uint32_t blend) {
    ImSpec spec = OneChunk();
    spec.infoVersion = 102;
    spec.influencesPerVertex = 2;
    spec.boneCount = 8;
    spec.chunks[0].geom.version = 102;
    spec.chunks[0].geom.blend = blend;
    std::vector<InflSpec> list;
    for (uint32_t b = 0; b < influences; ++b)
        list.push_back({"bone" + std::to_string(b), b == 0 ? "" : "bone0", {{0, 1}}});
    spec.trailer = meshtest::Infl(list);
    return spec;
}

// Influence b writes index byte 3 * b. When slots remain after the last influence, the next byte
// is F. When influences outnumber slots, the group starts over. For example, five influences in
// four packed slots leave only influence 4, giving bytes 12, F, 0, 0.
TEST(MeshDefinition, BlendBytes) {
    constexpr uint32_t F = 0xFE;
    auto word = [](uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
        return b0 | b1 << 8 | b2 << 16 | b3 << 24;
    };
    struct Row {
        const char* name;
        int weights;  // 0 packed, else floats
        uint32_t influences;
        uint32_t indexWord;
        std::vector<float> weightValues;  // floats, or packed bytes
    } rows[] = {
        {"packed, one", 0, 1, word(0, F, 0, 0), {127, 0, 0, 0}},
        {"packed, two", 0, 2, word(0, 3, F, 0), {127, 127, 0, 0}},
        {"packed, four", 0, 4, word(0, 3, 6, 9), {127, 127, 127, 127}},
        {"packed, five starts over", 0, 5, word(12, F, 0, 0), {127, 0, 0, 0}},
        {"one float", 1, 2, word(3, 0, 0, 0), {0.5f}},
        {"two floats", 2, 2, word(0, 3, F, 0), {0.5f, 0.5f}},
        {"two floats, three start over", 2, 3, word(6, F, 0, 0), {0.5f, 0}},
        {"three floats", 3, 3, word(0, 3, 6, F), {0.5f, 0.5f, 0.5f}},
        {"three floats, four start over", 3, 4, word(9, F, 0, 0), {0.5f, 0, 0}},
        {"four floats", 4, 4, word(0, 3, 6, 9), {0.5f, 0.5f, 0.5f, 0.5f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Velmar::GeometryOptions options;
        // Floats are requested only for the float rows, and the blend count is the float count, or
        // 4 when packed.
        options.hardwareAnimationFloatPrecision = {1, row.weights > 0};
        Fixture f(meshtest::MaterialKind::Skinned, options);
        f.manager.weights = row.weights;
        f.display.SetCapability(Nimb::kCapabilityHardwareSkinning, true);
        ASSERT_EQ(
            f.Load(meshtest::WriteIm(SkinnedSpec(row.influences, row.weights ? row.weights : 4))),
            0);
        ASSERT_TRUE(f.definition.GetHardwareSkinning());
        auto* chunk = static_cast<meshtest::SkinChunk*>(f.definition.GetChunks().Get(0));
        EXPECT_EQ(chunk->IndexWord(0), row.indexWord);
        EXPECT_EQ(chunk->GetNumInfluenceMatrices(), row.influences);
        for (std::size_t k = 0; k < row.weightValues.size(); ++k)
            if (row.weights == 0)
                EXPECT_EQ(chunk->PackedByte(0, int(k)), uint8_t(row.weightValues[k])) << k;
            else
                EXPECT_EQ(chunk->Weight(0, int(k)), row.weightValues[k]) << k;
        // Vertex 1 is named by no influence and keeps the default: bone 0 alone.
        EXPECT_EQ(chunk->IndexWord(1), 0u);
    }
}

TEST(MeshDefinition, PackedWeightBytes) {
    struct Row {
        float weight;
        uint8_t byte;
    } rows[] = {{1.0f, 255}, {0.5f, 127}, {0.0f, 0}, {1e20f, 0}, {-1e20f, 0}, {2.0f, 254}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.weight);
        ImSpec spec = SkinnedSpec(0, 4);
        spec.trailer = meshtest::Infl({{"root", "", {{0, 1}}, 0, row.weight}});
        Fixture f(meshtest::MaterialKind::Skinned);
        f.display.SetCapability(Nimb::kCapabilityHardwareSkinning, true);
        ASSERT_EQ(f.Load(meshtest::WriteIm(spec)), 0);
        auto* chunk = static_cast<meshtest::SkinChunk*>(f.definition.GetChunks().Get(0));
        EXPECT_EQ(chunk->PackedByte(0, 0), row.byte);
    }
}

TEST(MeshDefinition, SkinningSkipsVerticesOutsideTheChunk) {
    ImSpec spec = SkinnedSpec(0, 4);
    // The influence for vertex 7 is skipped without error. Only "next", bone 1, reaches vertex 0,
    // giving byte 3 followed by 0xFE.
    InflSpec beyond{"root", "", {{0, 1}}, 7};  // names vertex 7 of a 3-vertex chunk
    spec.trailer = meshtest::Infl({beyond, {"next", "", {{0, 1}}}});
    Fixture f(meshtest::MaterialKind::Skinned);
    f.display.SetCapability(Nimb::kCapabilityHardwareSkinning, true);
    ASSERT_EQ(f.Load(meshtest::WriteIm(spec)), 0);
    auto* chunk = static_cast<meshtest::SkinChunk*>(f.definition.GetChunks().Get(0));
    EXPECT_EQ(chunk->IndexWord(0), 3u | 0xFEu << 8);
    for (uint32_t v = 1; v < 3; ++v)
        EXPECT_EQ(chunk->IndexWord(v), 0u);
}

TEST(MeshDefinition, SoftwareSkinningWritesBlendBytesWhereTheArraysAre) {
    Fixture f(meshtest::MaterialKind::Skinned);
    f.display.SetCapability(Nimb::kCapabilityHardwareSkinning, false);
    ASSERT_EQ(f.Load(meshtest::WriteIm(SkinnedSpec(2, 4))), 0);
    EXPECT_FALSE(f.definition.GetHardwareSkinning());
    // The chunk carries the arrays, so the bytes are written all the same.
    auto* chunk = static_cast<meshtest::SkinChunk*>(f.definition.GetChunks().Get(0));
    // Bones 0 and 1 give bytes 0 and 3, followed by 0xFE, even without hardware skinning.
    EXPECT_EQ(chunk->IndexWord(0), 0u | 3u << 8 | 0xFEu << 16);
}

TEST(MeshDefinition, ExtentsAndBoundingBox) {
    Fixture f;
    ASSERT_EQ(f.Load(meshtest::WriteIm(OneChunk())), 0);
    // The writer's vertex v lies at (v, v + 0.5, -v).
    const float* lo = f.definition.GetMinExtent();
    const float* hi = f.definition.GetMaxExtent();
    // With vertices at v = 0..2, the minimum is (0, 0.5, -2) and the maximum is (2, 2.5, 0). The
    // box centre is their midpoint and each half-extent is 1.
    EXPECT_EQ((std::vector<float>{lo[0], lo[1], lo[2]}), (std::vector<float>{0, 0.5f, -2}));
    EXPECT_EQ((std::vector<float>{hi[0], hi[1], hi[2]}), (std::vector<float>{2, 2.5f, 0}));
    const Nimb::OrientedBox& box = f.definition.GetBoundingBox();
    EXPECT_EQ((std::vector<float>{box.centre[0], box.centre[1], box.centre[2]}),
              (std::vector<float>{1, 1.5f, -1}));
    EXPECT_EQ((std::vector<float>{box.extents[0], box.extents[1], box.extents[2]}),
              (std::vector<float>{1, 1, 1}));

    Fixture empty;
    // A mesh with no chunks reports zero extents rather than the untouched extremes.
    ASSERT_EQ(empty.Load(meshtest::WriteIm(ImSpec{})), 0);
    EXPECT_EQ(empty.definition.GetMinExtent()[0], 0.0f);
    EXPECT_EQ(empty.definition.GetMaxExtent()[0], 0.0f);
    EXPECT_EQ(empty.definition.GetBoundingBox().extents[0], 0.0f);
}

TEST(MeshDefinition, TextureDensity) {
    Fixture f;
    ASSERT_EQ(f.Load(meshtest::WriteIm(OneChunk())), 0);
    // The writer gives every vertex the same coordinates: no triangle counts.
    EXPECT_EQ(f.definition.GetTextureDensity(), 0.0f);
    SetVertices(f.definition.GetChunks().Get(0),
                {{0, 0, 0, 0, 0}, {2, 0, 0, 1, 0}, {0, 2, 0, 0, 1}});
    f.definition.ComputeTextureDensity();
    EXPECT_FLOAT_EQ(f.definition.GetTextureDensity(), 2.0f);

    Fixture two;
    ASSERT_EQ(two.Load(meshtest::WriteIm(OneChunk(3, 2))), 0);
    SetVertices(two.definition.GetChunks().Get(0),
                {{0, 0, 0, 0, 0}, {2, 0, 0, 1, 0}, {0, 2, 0, 0, 1}});
    two.definition.ComputeTextureDensity();
    // Two indices form no complete triangle, so nothing contributes to the density.
    EXPECT_EQ(two.definition.GetTextureDensity(), 0.0f);
}

TEST(MeshDefinition, BindTexturesRecordsFailures) {
    struct Row {
        const char* name;
        int result;
        uint32_t flags;
        size_t missing;
    } rows[] = {
        {"bound", 0, 0, 0},
        {"no file", 2, 0, 2},
        {"no file, textures optional", 2, 0x8, 0},
        {"other failure, textures optional", 3, 0x8, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImSpec spec = OneChunk();
        spec.chunks[0].matl.textures = {{0, "Wood.TGA"}, {2, "sub\\Bark.tga"}};
        Fixture f;
        ASSERT_EQ(f.Load(meshtest::WriteIm(spec)), 0);
        ASSERT_EQ(f.definition.GetPendingBindings().size(), 1u);
        meshtest::TestMaterial* material = f.manager.created[0];
        material->textureResult = row.result;
        material->SetFlags(row.flags);
        f.definition.BindTextures();
        EXPECT_TRUE(f.definition.GetPendingBindings().empty());
        // Slot numbers prefix each path. File names are lowercased, any backslash directory is
        // dropped, and the result is placed under the resource's directory.
        EXPECT_EQ(material->textures,
                  (std::vector<std::string>{"0:a/b/wood.tga", "2:a/b/bark.tga"}));
        ASSERT_EQ(f.definition.GetMissingTextures().size(), row.missing);
        if (row.missing > 0) {
            EXPECT_STREQ(f.definition.GetMissingTextures()[1].file.c_str(), "a/b/bark.tga");
            EXPECT_STREQ(f.definition.GetMissingTextures()[0].material.c_str(), "X*a/b*wood");
        }
    }
}

TEST(MeshDefinition, BuffersAndDataSize) {
    ImSpec spec = OneChunk();
    spec.trailer = meshtest::Atch({"aLamp"});
    Fixture f;
    ASSERT_EQ(f.Load(meshtest::WriteIm(spec)), 0);
    // A 48-byte record per vertex, 2 bytes per index, 52 per attachment.
    EXPECT_EQ(f.definition.EstimateDataSize(), 264u + 52u + 3u * 48u + 3u * 2u);
    // Passing no display also returns 0. A real display attaches a static vertex buffer to the
    // chunk.
    EXPECT_EQ(f.definition.CreateBuffers(nullptr), 0);
    EXPECT_EQ(f.definition.CreateBuffers(&f.display), 0);
    EXPECT_NE(f.definition.GetChunks().Get(0)->GetStaticVertexBuffer(0), nullptr);
}

// Occupies the job worker until released.
class Blocker : public Velmar::OverlappedResource {
public:
    // Signals that the worker has picked it up, then holds the worker until release opens, so
    // later jobs stay queued.
    bool Run() override {
        started.count_down();
        release.wait();
        return true;
    }
    std::latch started{1};
    std::latch release{1};
};

template <class F>
bool Eventually(F done) {
    // Polls with yields until done or a 60-second deadline, then reports false instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(MeshDefinition, CollisionTreeWithoutJobSystem) {
    Fixture f;
    ASSERT_EQ(f.Load(meshtest::WriteIm(OneChunk())), 0);
    // With no job system constructed, the tree is never built and every call keeps returning null.
    EXPECT_EQ(f.definition.GetCollisionTree(), nullptr);
    EXPECT_EQ(f.definition.GetCollisionTree(), nullptr);
}

TEST(MeshDefinition, CollisionTreeJobStartsOnce) {
    Velmar::OverlappedResourceSystem system;
    Fixture f;
    ASSERT_EQ(f.Load(meshtest::WriteIm(OneChunk())), 0);
    SetVertices(f.definition.GetChunks().Get(0),
                {{0, 0, 0, 0, 0}, {2, 0, 0, 1, 0}, {0, 2, 0, 0, 1}});

    Blocker blocker;
    blocker.system = &system;
    // Blocker is enqueued with its system set, and the test waits until it runs so the worker is
    // busy.
    ASSERT_TRUE(system.Enqueue(&blocker));
    blocker.started.wait();
    EXPECT_EQ(f.definition.GetCollisionTree(), nullptr);
    EXPECT_EQ(f.definition.GetCollisionTree(), nullptr);
    // Two calls while the worker is busy leave one queued job, not two.
    EXPECT_EQ(system.QueuedCount(), 1u);  // one job for the two calls
    blocker.release.count_down();
    ASSERT_TRUE(Eventually([&] { return f.definition.GetCollisionTree() != nullptr; }));
    (void)system.Wait(&blocker);

    Velmar::VLAxisBoxTree::SegmentHit hit{};
    const float start[3] = {0.5f, 0.5f, 5}, end[3] = {0.5f, 0.5f, -5};
    // The vertical segment from z = 5 to -5 crosses the triangle's plane halfway, so t = 0.5.
    ASSERT_TRUE(f.definition.GetCollisionTree()->IntersectSegment(hit, end, start));
    EXPECT_EQ(hit.key, Velmar::MakeTriangleKey(0, 0));
    EXPECT_FLOAT_EQ(hit.t, 0.5f);
}

TEST(MeshDefinition, ChunkOfTwoIndicesAddsNoTriangle) {
    Fixture f;
    ASSERT_EQ(f.Load(meshtest::WriteIm(OneChunk(3, 2))), 0);
    SetVertices(f.definition.GetChunks().Get(0),
                {{0, 0, 0, 0, 0}, {2, 0, 0, 1, 0}, {0, 2, 0, 0, 1}});
    // Built directly rather than through the job. With two indices no triangle is added, so the
    // segment misses.
    const auto tree = f.definition.BuildCollisionTree();
    Velmar::VLAxisBoxTree::SegmentHit hit{};
    const float start[3] = {0.5f, 0.5f, 5}, end[3] = {0.5f, 0.5f, -5};
    EXPECT_FALSE(tree->IntersectSegment(hit, end, start));
}

}  // namespace
