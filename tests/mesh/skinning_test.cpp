// VelmarInfluenceMesh: frame numbers, rest poses of bones without a node,
// weighted software skinning, bad vertex and chunk indices, bone matrices with
// their inverse bind and scale, and deep copies.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "mesh/geometry_chunk_formats.h"
#include "mesh/influence_mesh.h"

namespace {

using Velmar::ChunkInfluences;
using Velmar::InfluenceBoneSource;
using Velmar::VelmarInfluenceMesh;

// A position-normal-texture chunk of n vertices, released at scope end.
struct Chunk {
    explicit Chunk(uint32_t n) : chunk(new Nimb::ChunkPNT(n, 0, 0, 0, 0)) {}
    ~Chunk() { chunk->Release(); }
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    float* Position(uint32_t v) {
        const Nimb::VertexItemPtr p = chunk->GetVector3Array(Nimb::kItemPosition);
        return reinterpret_cast<float*>(static_cast<uint8_t*>(p.pointer) + v * p.stride);
    }
    Nimb::GeometryChunk* chunk;
};

void ExpectPoint(const float* p, float x, float y, float z) {
    EXPECT_NEAR(p[0], x, 1e-5f);
    EXPECT_NEAR(p[1], y, 1e-5f);
    EXPECT_NEAR(p[2], z, 1e-5f);
}

InfluenceBoneSource Bone(const char* name, const char* parent, float x, float y, float z,
                         const std::vector<ChunkInfluences>* entries = nullptr) {
    InfluenceBoneSource s;
    s.name = name;
    s.parentName = parent;
    s.translation[0] = x;
    s.translation[1] = y;
    s.translation[2] = z;
    if (entries != nullptr) {
        s.chunkEntryCount = int32_t(entries->size());
        s.chunkEntries = entries->data();
    }
    return s;
}

ChunkInfluences Entry(int32_t chunk, std::vector<Velmar::VertexInfluence> influences) {
    ChunkInfluences e;
    e.chunk = chunk;
    e.influences = std::move(influences);
    return e;
}

// A quarter turn about z: (1, 0, 0) goes to (0, 1, 0).
const float kQuarterTurn[4] = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};

TEST(Skinning, FrameNumbersAndRestPose) {
    Chunk chunk(2);
    Nimb::GeometryChunk* chunks[] = {chunk.chunk};
    const std::vector<ChunkInfluences> entries = {Entry(0, {{0, 1, {1, 2, 3}}})};
    const InfluenceBoneSource sources[] = {Bone("root", "", 10, 0, 0, &entries)};
    VelmarInfluenceMesh mesh;
    mesh.SetupInfluences(1, sources, false, 1, chunks);
    ASSERT_NE(mesh.GetRootBone(), nullptr);
    // No node of the bone's name: the rest pose, translation (10, 0, 0).
    Nimb::Particle model(Nimb::PString("model"));
    mesh.AttachToParticle(&model);
    EXPECT_EQ(mesh.GetBone(0).particle, nullptr);
    chunk.Position(1)[0] = 7;  // cleared by every update
    mesh.UpdateInfluences(1, chunks, 5, 0);
    ExpectPoint(chunk.Position(0), 11, 2, 3);
    ExpectPoint(chunk.Position(1), 0, 0, 0);

    chunk.Position(0)[0] = 99;
    mesh.UpdateInfluences(1, chunks, 5, 0);
    EXPECT_EQ(chunk.Position(0)[0], 99);  // the same frame again: nothing
    mesh.UpdateInfluences(1, chunks, 6, 0);
    EXPECT_EQ(chunk.Position(0)[0], 11);
    for (int i = 0; i < 2; ++i) {
        chunk.Position(0)[0] = 99;
        mesh.UpdateInfluences(1, chunks, 0, 0);  // frame 0 always updates
        EXPECT_EQ(chunk.Position(0)[0], 11);
    }
    // A set the mesh does not have changes nothing.
    chunk.Position(0)[0] = 99;
    mesh.UpdateInfluences(1, chunks, 0, 1);
    EXPECT_EQ(chunk.Position(0)[0], 99);
}

TEST(Skinning, WeightsBlendTransformedOffsets) {
    Chunk chunk(3);
    Nimb::GeometryChunk* chunks[] = {chunk.chunk};
    // Vertex 0: half and half; vertex 1: 0.4 and 0.4; vertex 2: one bone.
    const std::vector<ChunkInfluences> a = {Entry(0, {{0, 0.5f, {1, 0, 0}}, {1, 0.4f, {5, 0, 0}}})};
    const std::vector<ChunkInfluences> b = {
        Entry(0, {{0, 0.5f, {1, 0, 0}}, {1, 0.4f, {5, 0, 0}}, {2, 1, {0, 0, 1}}})};
    const InfluenceBoneSource sources[] = {Bone("root", "", 0, 0, 0, &a),
                                           Bone("arm", "root", 0, 0, 4, &b)};
    VelmarInfluenceMesh mesh;
    mesh.SetupInfluences(2, sources, false, 1, chunks);
    Nimb::Particle model(Nimb::PString("root"));
    auto arm = std::make_unique<Nimb::Particle>(Nimb::PString("arm"));
    arm->SetOrientation(kQuarterTurn);
    const float armAt[3] = {0, 0, 4};
    arm->SetPosition(armAt);
    model.Add(std::move(arm));
    mesh.AttachToParticle(&model);
    EXPECT_EQ(mesh.GetBone(0).particle, &model);  // the node itself bears the name
    ASSERT_NE(mesh.GetBone(1).particle, nullptr);
    mesh.UpdateInfluences(1, chunks, 1, 0);
    // Root: (1, 0, 0); arm: (1, 0, 0) turned to (0, 1, 0), then up by 4.
    ExpectPoint(chunk.Position(0), 0.5f, 0.5f, 2);
    // Weights summing to 0.8 pull toward the origin: 0.4 (5, 0, 0) + 0.4 (0, 5, 4).
    ExpectPoint(chunk.Position(1), 2, 2, 1.6f);
    ExpectPoint(chunk.Position(2), 0, 0, 5);

    // The root's node turns: its child follows.
    model.SetOrientation(kQuarterTurn);
    mesh.UpdateInfluences(1, chunks, 2, 0);
    ExpectPoint(chunk.Position(2), 0, 0, 5);
    ExpectPoint(chunk.Position(0), -0.5f, 0.5f, 2);  // (0, 1, 0) and (-1, 0, 4) halved
}

TEST(Skinning, BadVertexAndChunkIndicesAreSkipped) {
    Chunk first(2), second(2);
    Nimb::GeometryChunk* chunks[] = {first.chunk, second.chunk};
    const std::vector<ChunkInfluences> entries = {
        Entry(0, {{2, 1, {9, 9, 9}}, {-1, 1, {9, 9, 9}}, {1, 1, {1, 1, 1}}}),
        Entry(2, {{0, 1, {9, 9, 9}}}),   // chunk index = chunk count
        Entry(-1, {{0, 1, {9, 9, 9}}}),  // negative chunk index
        Entry(1, {{0, 1, {2, 2, 2}}}),
    };
    const InfluenceBoneSource sources[] = {Bone("root", "", 0, 0, 0, &entries)};
    VelmarInfluenceMesh mesh;
    mesh.SetupInfluences(1, sources, false, 2, chunks);
    mesh.AttachToParticle(nullptr);
    mesh.UpdateInfluences(2, chunks, 1, 0);
    ExpectPoint(first.Position(0), 0, 0, 0);
    ExpectPoint(first.Position(1), 1, 1, 1);
    ExpectPoint(second.Position(0), 2, 2, 2);
    ExpectPoint(second.Position(1), 0, 0, 0);
}

TEST(Skinning, BoneMatricesUndoTheBindPose) {
    Chunk chunk(1);
    Nimb::GeometryChunk* chunks[] = {chunk.chunk};
    const InfluenceBoneSource sources[] = {Bone("root", "", 0, 0, 0), Bone("arm", "root", 0, 0, 4),
                                           Bone("tail", "root", 1, 0, 0)};
    VelmarInfluenceMesh mesh;
    mesh.SetupInfluences(3, sources, true, 1, chunks);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(chunk.chunk->GetInfluenceMatrix(i), &mesh.GetBone(uint32_t(i)).matrix);

    Nimb::Particle model(Nimb::PString("model"));
    auto root = std::make_unique<Nimb::Particle>(Nimb::PString("root"), 23);
    auto arm = std::make_unique<Nimb::Particle>(Nimb::PString("arm"));
    const float armAt[3] = {0, 0, 4};
    arm->SetPosition(armAt);
    Nimb::Particle* armNode = root->Add(std::move(arm));
    Nimb::Particle* rootNode = model.Add(std::move(root));
    mesh.AttachToParticle(&model);
    EXPECT_EQ(mesh.GetBone(2).particle, nullptr);  // no "tail" node
    chunk.Position(0)[0] = 3;
    mesh.UpdateInfluences(1, chunks, 1, 0);
    EXPECT_EQ(chunk.Position(0)[0], 3);  // matrix skinning leaves positions alone

    // In the bind pose every driven bone's matrix is the identity.
    const Nimb::Matrix4 identity;
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(mesh.GetBone(uint32_t(i)).matrix.m[k], identity.m[k], 1e-6f);
    // The bone without a node keeps its plain pose: translated by (1, 0, 0).
    EXPECT_EQ(mesh.GetBone(2).matrix.m[12], 1);

    // Moving the arm's node moves its bind-pose vertices by as much; the
    // root's scale applies to the root's own matrix only.
    const float moved[3] = {2, 0, 4};
    armNode->SetPosition(moved);
    const float scale[3] = {2, 3, 4};
    rootNode->SetScale(scale);
    mesh.UpdateInfluences(1, chunks, 2, 0);
    float p[3];
    const float atArm[3] = {0, 0, 4};
    mesh.GetBone(1).matrix.TransformPoint(atArm, p);
    ExpectPoint(p, 2, 0, 4);
    const float unit[3] = {1, 1, 1};
    mesh.GetBone(0).matrix.TransformPoint(unit, p);
    ExpectPoint(p, 2, 3, 4);
    EXPECT_EQ(mesh.GetBone(2).matrix.m[12], 1);
}

TEST(Skinning, CopiesAreDeepAndRelinked) {
    Chunk chunk(1);
    Nimb::GeometryChunk* chunks[] = {chunk.chunk};
    const std::vector<ChunkInfluences> entries = {Entry(0, {{0, 1, {1, 0, 0}}})};
    const InfluenceBoneSource sources[] = {Bone("root", "", 0, 0, 0),
                                           Bone("arm", "root", 0, 0, 4, &entries)};
    VelmarInfluenceMesh mesh;
    mesh.SetupInfluences(2, sources, false, 1, chunks);
    mesh.UpdateInfluences(1, chunks, 3, 0);
    VelmarInfluenceMesh copy(mesh);
    ASSERT_NE(copy.GetRootBone(), nullptr);
    EXPECT_EQ(copy.GetRootBone(), &copy.GetBone(0));
    ASSERT_EQ(copy.GetRootBone()->children.size(), 1u);
    EXPECT_EQ(copy.GetRootBone()->children[0], &copy.GetBone(1));
    // The copy's frame numbers start over and its influences are its own.
    chunk.Position(0)[0] = 99;
    copy.UpdateInfluences(1, chunks, 3, 0);
    ExpectPoint(chunk.Position(0), 1, 0, 4);
    EXPECT_TRUE(copy.AddChunkEntry(1, Entry(0, {{0, 1, {1, 0, 0}}})));
    EXPECT_FALSE(copy.AddChunkEntry(2, Entry(0, {})));
    EXPECT_EQ(copy.GetBone(1).sets[0].chunkEntries.size(), 2u);
    EXPECT_EQ(mesh.GetBone(1).sets[0].chunkEntries.size(), 1u);

    ChunkInfluences merged = Entry(0, {{0, 1, {0, 0, 0}}});
    VelmarInfluenceMesh::MergeChunkEntries(merged, Entry(1, {{0, 1, {0, 0, 0}}, {2, 1, {}}}), 10);
    ASSERT_EQ(merged.influences.size(), 3u);
    EXPECT_EQ(merged.influences[1].vertex, 10);
    EXPECT_EQ(merged.influences[2].vertex, 12);
}

TEST(Skinning, LevelsKeepTheirOwnSetsAndFrames) {
    Chunk high(1), low(1);
    Nimb::GeometryChunk* highChunks[] = {high.chunk};
    Nimb::GeometryChunk* lowChunks[] = {low.chunk};
    const std::vector<ChunkInfluences> lowEntries = {Entry(0, {{0, 1, {0, 1, 0}}})};
    Velmar::InfluenceLevelEntries lowLevel{1, lowEntries.data()};
    const Velmar::InfluenceLevelEntries* perLevel[] = {nullptr, &lowLevel};
    Velmar::InfluenceLODBoneSource source;
    source.name = "root";
    source.levelCount = 2;
    source.levels = perLevel;
    const Velmar::InfluenceLevel levels[] = {{true, 1, highChunks}, {false, 1, lowChunks}};
    VelmarInfluenceMesh mesh;
    mesh.SetupLODInfluences(1, &source, 2, levels);
    EXPECT_EQ(high.chunk->GetInfluenceMatrix(0), &mesh.GetBone(0).matrix);
    EXPECT_EQ(low.chunk->GetInfluenceMatrix(0), nullptr);
    ASSERT_EQ(mesh.GetBone(0).sets.size(), 2u);
    high.Position(0)[0] = 5;
    mesh.UpdateInfluences(1, highChunks, 1, 0);
    EXPECT_EQ(high.Position(0)[0], 5);  // a matrix level keeps its positions
    mesh.UpdateInfluences(1, lowChunks, 1, 1);
    ExpectPoint(low.Position(0), 0, 1, 0);
}

}  // namespace
