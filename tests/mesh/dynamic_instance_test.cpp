// Skinned mesh instances: the skin updated once per display frame, chunks of
// other skinned meshes added or merged with their palettes remapped by bone
// name, and the refusals that leave the instance as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/display.h"
#include "engine/os.h"
#include "engine/resource.h"
#include "engine/vertex_program.h"
#include "mesh/dynamic_mesh_instance.h"
#include "tests/mesh/im_writer.h"
#include "tests/mesh/skin_chunk.h"
#include "tests/mesh/test_materials.h"

namespace {

using meshtest::ChunkSpec;
using meshtest::ImSpec;
using meshtest::InflSpec;
using meshtest::SkinChunk;
using Velmar::VelmarDynamicIndexedMeshInstance;
using Velmar::VelmarIndexedMeshDefinition;

// A skinned definition whose bones each pull all three vertices of chunk 0.
struct Skinned {
    // The instance is initialised only when Load returns 0, so every test asserts `loaded` before
    // it touches `instance`; after a failed load the instance exists but has never seen the
    // definition.
    Skinned(std::vector<InflSpec> bones, bool hardware)
        : manager(meshtest::MaterialKind::Skinned),
          resource(new Nimb::Resource("a/b/mesh.im", nullptr)) {
        resource->SetOwnerName("X");
        // The capability is set before Load below; the definition's GetHardwareSkinning result
        // follows it in the tests (false fixtures report false, true fixtures report true).
        display.SetCapability(Nimb::kCapabilityHardwareSkinning, hardware);
        kernel.SetDisplay(&display);
        ImSpec spec;
        spec.chunks.push_back(ChunkSpec{});
        spec.infoVersion = 102;
        spec.influencesPerVertex = 2;
        spec.boneCount = uint32_t(bones.size());
        spec.chunks[0].geom.version = 102;
        spec.chunks[0].geom.blend = 4;
        // Every bone's groups are replaced here, so whatever groups a caller passes in are
        // ignored.
        for (InflSpec& bone : bones)
            bone.groups = {{0, 3}};
        spec.trailer = meshtest::Infl(bones);
        bytes = meshtest::WriteIm(spec);
        // The bytes are kept as a member, so the buffer handed over here lives as long as the
        // fixture.
        definition.File().SetData(bytes.data(), bytes.size());
        loaded = definition.Load(&display, &manager, resource, "mesh.im", 0xFFFFFFFFu);
        instance = std::make_unique<VelmarDynamicIndexedMeshInstance>(&kernel);
        if (loaded == 0)
            instance->InitFromResource(resource, &definition);
    }
    // The instance is destroyed first, while the fixture still holds its reference to the resource
    // the instance was initialised from; that reference, taken by new, is released last.
    ~Skinned() {
        instance.reset();
        resource->Release();
    }
    Skinned(const Skinned&) = delete;
    Skinned& operator=(const Skinned&) = delete;

    // Unchecked downcast, used only on the skinned fixtures; the pointer is borrowed from the
    // instance's chunk list and is replaced when a merge swaps chunk 0.
    SkinChunk* Chunk(uint32_t i) const {
        return static_cast<SkinChunk*>(instance->GetChunks().Get(i));
    }

    Nimb::Display display;
    Nimb::RenderKernel kernel{nullptr, 0};
    meshtest::TestMaterialManager manager;
    Nimb::Resource* resource;
    std::vector<uint8_t> bytes;
    VelmarIndexedMeshDefinition definition;
    // Stays -1 until the constructor's Load stores its result.
    int loaded = -1;
    std::unique_ptr<VelmarDynamicIndexedMeshInstance> instance;
};

// Reads the first four bytes of vertex v's position, its x, through memcpy at the array's stride;
// with a stride of 12, vertex 1's x is bytes 12 to 15.
float PositionX(const Nimb::GeometryChunk* chunk, uint32_t v) {
    const auto pos = chunk->GetVector3Array(Nimb::kItemPosition);
    float x;
    std::memcpy(&x, static_cast<const uint8_t*>(pos.pointer) + v * pos.stride, 4);
    return x;
}

// Writes straight into the chunk's live vertex data; the tests plant 999 this way as a marker that
// only a fresh skin pass overwrites.
void SetPositionX(Nimb::GeometryChunk* chunk, uint32_t v, float x) {
    const auto pos = chunk->GetVector3Array(Nimb::kItemPosition);
    std::memcpy(static_cast<uint8_t*>(pos.pointer) + v * pos.stride, &x, 4);
}

// Overwrites vertex v's whole blend-index word, so a test can plant a byte pattern and see whether
// a copy remaps it.
void SetIndexWord(Nimb::GeometryChunk* chunk, uint32_t v, uint32_t word) {
    const auto item = chunk->GetUDwordArray(Nimb::kItemBlendIndices);
    std::memcpy(static_cast<uint8_t*>(item.pointer) + v * item.stride, &word, 4);
}

// The register range is what a merge checks the palette against; the helper drops the reference it
// got from new right after attaching the program.
void SetProgram(Nimb::GeometryChunk* chunk, int first, int last) {
    auto* program = new Nimb::VertexProgram("skin", "test");
    program->SetMatrixRegisters(first, last);
    chunk->SetVertexProgram(program);
    program->Release();
}

// One entry per palette slot, giving the bone that slot names; {1, 0} means slot 0 is bone 1 and
// slot 1 is bone 0.
std::vector<int> Palette(const Nimb::GeometryChunk* chunk) {
    std::vector<int> bones;
    for (std::size_t p = 0; p < chunk->GetNumInfluenceMatrices(); ++p)
        bones.push_back(chunk->GetInfluenceBone(p));
    return bones;
}

// The marker written after the first Render survives the second Render in the same display frame,
// showing the skin is not recomputed; after NextFrame the third Render replaces it.
TEST(DynamicInstance, SkinUpdatesOncePerDisplayFrame) {
    Skinned s({{"root", "", {}}, {"arm", "root", {}}}, false);
    ASSERT_EQ(s.loaded, 0);
    ASSERT_FALSE(s.definition.GetHardwareSkinning());
    EXPECT_EQ(s.instance->GetID(), 18);
    Nimb::Camera camera;
    Nimb::ViewPort viewport(&camera);
    const Nimb::GeometryChunk* shared = s.definition.GetChunks().Get(0);
    const float before = PositionX(shared, 1);

    s.instance->Render(&s.display, &viewport, Nimb::Matrix4::Identity());
    SetPositionX(s.Chunk(0), 1, 999);
    s.instance->Render(&s.display, &viewport, Nimb::Matrix4::Identity());
    EXPECT_EQ(PositionX(s.Chunk(0), 1), 999.0f);
    // Advancing the display's frame is what lets the next Render skin again.
    s.display.NextFrame();
    s.instance->Render(&s.display, &viewport, Nimb::Matrix4::Identity());
    EXPECT_NE(PositionX(s.Chunk(0), 1), 999.0f);
    // The skin writes into the instance's own vertices only.
    EXPECT_NE(s.Chunk(0), shared);
    EXPECT_EQ(PositionX(shared, 1), before);
}

// The source lists its bones in the opposite order, so its palette {0, 1} means arm, root, and by
// name that is {1, 0} in the target.
TEST(DynamicInstance, AddSkinnedChunk) {
    Skinned target({{"root", "", {}}, {"arm", "root", {}}}, true);
    Skinned source({{"arm", "", {}}, {"root", "arm", {}}}, true);
    ASSERT_EQ(target.loaded, 0);
    ASSERT_EQ(source.loaded, 0);
    ASSERT_TRUE(target.definition.GetHardwareSkinning());
    SkinChunk* from = source.Chunk(0);
    ASSERT_EQ(Palette(from), (std::vector<int>{0, 1}));
    // The expectation below is that this planted word comes through the add unchanged.
    SetIndexWord(from, 2, 0x03030030u);  // first byte's slot 16 is out of range

    ASSERT_TRUE(target.instance->AddSkinnedChunk(from, source.definition.GetMaterials().Get(0),
                                                 source.instance.get(), 0));
    ASSERT_EQ(target.instance->GetChunkCount(), 2u);
    SkinChunk* added = target.Chunk(1);
    // The instance gets its own copy of the chunk, not the source's object.
    EXPECT_NE(added, from);
    EXPECT_EQ(Palette(added), (std::vector<int>{1, 0}));  // arm, root in the target's numbering
    EXPECT_EQ(added->IndexWord(0), 0x00FE0300u);
    EXPECT_EQ(added->IndexWord(2), 0x03030030u);
    // Adding touches only the instance; the shared definition still has its single chunk.
    EXPECT_EQ(target.definition.GetChunkCount(), 1u);
}

// Each refused call must leave the target exactly as loaded, which the three checks at the end
// verify: one chunk, three vertices, palette {0, 1}.
TEST(DynamicInstance, Refusals) {
    Skinned target({{"root", "", {}}, {"arm", "root", {}}}, true);
    Skinned stranger({{"root", "", {}}, {"leg", "root", {}}}, true);
    ASSERT_EQ(target.loaded, 0);
    ASSERT_EQ(stranger.loaded, 0);
    Nimb::Material* material = stranger.definition.GetMaterials().Get(0);

    // A palette naming a bone the target lacks.
    EXPECT_FALSE(
        target.instance->AddSkinnedChunk(stranger.Chunk(0), material, stranger.instance.get(), 0));
    // A register range is given first, so the merge refusal comes from the unknown bone "leg" and
    // not from the missing program that the capacity test shows is refused anyway.
    SetProgram(target.Chunk(0), 0, 30);
    EXPECT_FALSE(
        target.instance->MergeSkinnedChunk(stranger.Chunk(0), 0, stranger.instance.get(), 0));

    // A software-skinned chunk into a matrix-skinned instance.
    auto* software = new SkinChunk(0, 3, 1, 3, 0, Velmar::kChunkFlagNoSkinData);
    EXPECT_FALSE(target.instance->AddSkinnedChunk(software, material, stranger.instance.get(), 0));
    EXPECT_FALSE(target.instance->MergeSkinnedChunk(software, 0, stranger.instance.get(), 0));
    software->Release();

    // No source skeleton; a target index past the chunks.
    EXPECT_FALSE(target.instance->AddSkinnedChunk(target.Chunk(0), material, nullptr, 0));
    // Index 1 is past the target's only chunk.
    EXPECT_FALSE(target.instance->MergeSkinnedChunk(target.Chunk(0), 1, target.instance.get(), 0));

    EXPECT_EQ(target.instance->GetChunkCount(), 1u);
    EXPECT_EQ(target.Chunk(0)->GetNumVertices(), 3u);
    EXPECT_EQ(Palette(target.Chunk(0)), (std::vector<int>{0, 1}));
}

// The rows' names give the capacity each register range is expected to yield; a merge needs room
// for the source palette of two bones.
TEST(DynamicInstance, MergeSkinnedChunkWithinTheProgramCapacity) {
    struct Row {
        const char* name;
        int first, last;
        bool merged;
    } rows[] = {
        {"no program registers", -1, -1, false},
        {"capacity 1 for a palette of 2", 0, 3, false},
        {"capacity 2", 10, 16, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Fresh fixtures per row, because a successful merge replaces the target's chunk 0.
        Skinned target({{"root", "", {}}, {"arm", "root", {}}}, true);
        Skinned source({{"arm", "", {}}, {"root", "arm", {}}}, true);
        ASSERT_EQ(target.loaded, 0);
        ASSERT_EQ(source.loaded, 0);
        SkinChunk* before = target.Chunk(0);
        SetProgram(before, row.first, row.last);
        EXPECT_EQ(target.instance->MergeSkinnedChunk(source.Chunk(0), 0, source.instance.get(), 0),
                  row.merged);
        // On refusal the chunk object is the same one and still has its three vertices.
        if (!row.merged) {
            EXPECT_EQ(target.Chunk(0), before);
            EXPECT_EQ(before->GetNumVertices(), 3u);
            continue;
        }
        // A merge replaces chunk 0 with a new chunk of 3 + 3 vertices and 3 + 3 indices; the
        // palette stays the target's {0, 1} because both source bones already have slots there.
        SkinChunk* merged = target.Chunk(0);
        EXPECT_NE(merged, before);
        EXPECT_EQ(merged->GetNumVertices(), 6u);
        EXPECT_EQ(merged->GetNumIndices(), 6u);
        EXPECT_EQ(Palette(merged), (std::vector<int>{0, 1}));
        // The target's own vertices keep their bytes; the source's arm (slot
        // 0 there) is slot 1 here and its root slot 0.
        EXPECT_EQ(merged->IndexWord(0), 0x00FE0300u);
        EXPECT_EQ(merged->IndexWord(3), 0x00FE0003u);
    }
}

// The copy has its own chunks: the marker planted in the original's chunk is left alone when the
// copy renders, and the copy's chunk never had it.
TEST(DynamicInstance, CopiesSkinTheirOwnChunks) {
    Skinned s({{"root", "", {}}, {"arm", "root", {}}}, false);
    ASSERT_EQ(s.loaded, 0);
    auto copy = s.instance->CreateInstance();
    EXPECT_EQ(copy->GetID(), 18);
    EXPECT_NE(copy->GetChunks().Get(0), s.instance->GetChunks().Get(0));
    Nimb::Camera camera;
    Nimb::ViewPort viewport(&camera);
    SetPositionX(s.Chunk(0), 1, 999);
    copy->Render(&s.display, &viewport, Nimb::Matrix4::Identity());
    EXPECT_EQ(PositionX(s.Chunk(0), 1), 999.0f);
    EXPECT_NE(PositionX(copy->GetChunks().Get(0), 1), 999.0f);
}

// Even with the hardware capability set, the progressive definition reports software skinning, and
// it loads here with no resource.
TEST(DynamicInstance, ProgressiveMeshesSkinInSoftware) {
    meshtest::TestMaterialManager manager(meshtest::MaterialKind::Skinned);
    Nimb::Display display;
    display.SetCapability(Nimb::kCapabilityHardwareSkinning, true);
    Nimb::RenderKernel kernel(nullptr, 0);
    kernel.SetDisplay(&display);
    ImSpec spec;
    spec.chunks.push_back(ChunkSpec{});
    spec.infoVersion = 102;
    spec.influencesPerVertex = 2;
    spec.boneCount = 2;
    spec.chunks[0].geom.version = 102;
    spec.chunks[0].geom.blend = 4;
    spec.trailer = meshtest::Infl({{"root", "", {{0, 3}}}, {"arm", "root", {{0, 3}}}});
    const auto bytes = meshtest::WriteIm(spec);
    Velmar::VelmarProgressiveMeshDefinition definition;
    definition.File().SetData(bytes.data(), bytes.size());
    ASSERT_EQ(definition.Load(&display, &manager, nullptr, "mesh.pm", 0), 0);
    EXPECT_FALSE(definition.GetHardwareSkinning());

    Velmar::VelmarDynamicProgressiveMeshInstance instance(&kernel);
    instance.InitFromResource(nullptr, &definition);
    EXPECT_EQ(instance.GetID(), 20);
    EXPECT_EQ(instance.GetProgressiveDefinition(), &definition);
    EXPECT_EQ(instance.GetBoneCount(), 2u);
    // Adding the definition's own chunk to the progressive instance is refused.
    EXPECT_FALSE(instance.AddChunk(definition.GetChunks().Get(0), nullptr));
    Nimb::Camera camera;
    Nimb::ViewPort viewport(&camera);
    SetPositionX(instance.GetChunks().Get(0), 1, 999);
    instance.Render(&display, &viewport, Nimb::Matrix4::Identity());
    EXPECT_NE(PositionX(instance.GetChunks().Get(0), 1), 999.0f);
    // The skin wrote into the instance's chunk; the definition's chunk never held the marker.
    EXPECT_NE(PositionX(definition.GetChunks().Get(0), 1), 999.0f);
    auto copy = instance.CreateInstance();
    EXPECT_EQ(copy->GetID(), 20);
    EXPECT_NE(copy->GetChunks().Get(0), instance.GetChunks().Get(0));
}

}  // namespace
