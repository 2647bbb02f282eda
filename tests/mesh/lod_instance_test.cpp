// LOD mesh instances: the level they start at and switch to, the LOD
// selector's values and levels, culled attachments, the animation cut-off
// band and its "b." children, lighting per level, and copies.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/display.h"
#include "engine/object_lod.h"
#include "engine/os.h"
#include "engine/resource.h"
#include "mesh/lod_mesh_instance.h"
#include "tests/mesh/lm_writer.h"
#include "tests/mesh/test_materials.h"

namespace {

using meshtest::LmLevel;
using meshtest::LmSpec;
using Velmar::VelmarDynamicIndexedMeshLODInstance;
using Velmar::VelmarIndexedMeshLODDefinition;
using Velmar::VelmarIndexedMeshLODInstance;

// The particle flag bit that the tests mask out of attachment points and "b." children to tell
// whether they are hidden.
constexpr uint32_t kHidden = VelmarIndexedMeshLODInstance::kParticleFlagHidden;

// Distance levels 10, 20, 40 of 3, 4 and 5 vertices, optionally a
// "collision" level of 6, two attachment points of which one is culled.
LmSpec Spec(bool collision) {
    LmSpec spec;
    const float distances[] = {10, 20, 40};
    for (uint32_t l = 0; l < 3; ++l) {
        LmLevel level;
        level.distance = distances[l];
        level.chunks.resize(1);
        // Vertex counts 3, 4 and 5 tell the levels apart: a level's first chunk has 3 plus its
        // index vertices, and the collision level's 6 keeps that rule at index 3.
        level.chunks[0].geom.vertices = 3 + l;
        spec.levels.push_back(level);
    }
    if (collision) {
        LmLevel level;
        // A distance of -1 keeps this level out of the distance levels. The tests expect
        // GetLODCount to stay 3 while GetLevelCount is 4, and expect opacity changes to skip this
        // level.
        level.distance = -1;
        level.chunks.resize(1);
        level.chunks[0].geom.vertices = 6;
        spec.levels.push_back(level);
        spec.named = {{3, "collision", 0}};
    }
    // The ":Cull" suffix puts aLamp on the culled list and is dropped from its stored name.
    spec.atch = meshtest::Atch({"aLamp:Cull", "aDoor"});
    spec.settings[0] = 10;   // offset
    spec.settings[2] = 200;  // animation cut-off
    spec.settings[3] = 5;    // render cut-off
    spec.settings[4] = 100;  // attachment cut-off
    return spec;
}

struct Scene {
    // The kernel gets the scene's display first, and the definition is given the written bytes
    // before Load; the tests rely on Load returning 0.
    explicit Scene(bool collision = true) : kernel(nullptr, 0) {
        kernel.SetDisplay(&display);
        resource = new Nimb::Resource("a/car.lm", nullptr);
        const auto bytes = meshtest::WriteLm(Spec(collision));
        definition.File().SetData(bytes.data(), bytes.size());
        EXPECT_EQ(definition.Load(&display, &manager, resource, "car.lm", 0), 0);
    }
    ~Scene() { resource->Release(); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    Nimb::Display display;
    Nimb::RenderKernel kernel;
    meshtest::TestMaterialManager manager;
    Nimb::Resource* resource;
    VelmarIndexedMeshLODDefinition definition;
};

TEST(LodInstance, StartsAtTheCollisionLevelElseTheLastDistanceLevel) {
    for (bool collision : {true, false}) {
        Scene s(collision);
        VelmarIndexedMeshLODInstance still(&s.kernel);
        still.InitFromResource(s.resource, &s.definition);
        VelmarDynamicIndexedMeshLODInstance moving(&s.kernel);
        moving.InitFromResource(s.resource, &s.definition);
        // With the collision level the instance starts on it, index 3; without it, on the last
        // distance level, index 2. So the first chunk has 6 or 5 vertices.
        const uint32_t expected = collision ? 3 : 2;
        EXPECT_EQ(still.GetCurrentLevel(), expected);
        EXPECT_EQ(moving.GetCurrentLevel(), expected);
        EXPECT_EQ(still.GetChunks().Get(0)->GetNumVertices(), 3 + expected);
        // GetLODCount counts only the distance levels, 3 either way, and the offset is the 10
        // written into settings[0].
        EXPECT_EQ(still.GetLODCount(), 3u);
        EXPECT_EQ(still.GetOffset(), 10.0f);
    }
}

TEST(LodInstance, SetLODLevel) {
    Scene s;
    VelmarIndexedMeshLODInstance instance(&s.kernel);
    instance.InitFromResource(s.resource, &s.definition);
    ASSERT_EQ(instance.GetLevelCount(), 4u);
    instance.SetLODLevel(1);
    EXPECT_EQ(instance.GetCurrentLevel(), 1u);
    EXPECT_EQ(instance.GetChunks().Get(0), (*s.definition.GetLevels())[1].chunks.Get(0));
    // Index 5 is past the four levels, so the call changes nothing: level 1 and its chunk, shared
    // with the definition, stay.
    instance.SetLODLevel(5);
    EXPECT_EQ(instance.GetCurrentLevel(), 1u);
    EXPECT_EQ(instance.GetChunks().Get(0), (*s.definition.GetLevels())[1].chunks.Get(0));
    // An LOD instance refuses added chunks, while a plain indexed instance accepts them.
    EXPECT_FALSE(instance.AddChunk(instance.GetChunks().Get(0), nullptr));
}

TEST(LodInstance, SelectorValuesAndLevels) {
    Nimb::ObjectLOD lod;
    const float distances[] = {10, 20, 40};
    const Nimb::BoundingSphere sphere{{0, 0, 100}, 10};
    const float camera[3] = {0, 0, 0};
    // The sphere centre is 100 from the camera and its radius is 10. Point 0 measures to the
    // centre (100), 1 to the near side (90) and 2 to the far side (110); multiplier 2 and offset 5
    // give 2 * 100 + 5 = 205.
    const struct {
        int32_t point;
        float multiplier, offset, value;
    } rows[] = {{0, 1, 0, 100}, {1, 1, 0, 90}, {2, 1, 0, 110}, {0, 2, 5, 205}};
    for (const auto& row : rows) {
        lod.Init(distances, 3, row.point);
        lod.SetMultiplier(row.multiplier);
        lod.SetOffset(row.offset);
        EXPECT_FLOAT_EQ(lod.FindLOD(sphere, camera), row.value) << row.point;
        EXPECT_FLOAT_EQ(lod.GetLODValue(), row.value);
    }
    // Values below the first distance, 10, give level 0, and reaching distance n moves to level n,
    // so 10 and 15 are level 1. With three distances the result stops at 2, for 40 and 1000 alike;
    // GetLastLevel reports each choice.
    const struct {
        float value;
        uint32_t level;
    } levels[] = {{5, 0}, {10, 1}, {15, 1}, {20, 2}, {39, 2}, {40, 2}, {1000, 2}};
    for (const auto& row : levels) {
        EXPECT_EQ(lod.FindLODIndex(row.value), row.level) << row.value;
        EXPECT_EQ(lod.GetLastLevel(), row.level);
    }
}

TEST(LodInstance, CullPicksTheDrawingLevelAndSwitchesAttachments) {
    Scene s;
    VelmarIndexedMeshLODInstance instance(&s.kernel);
    instance.InitFromResource(s.resource, &s.definition);
    auto& points = instance.AttachmentPoints();
    ASSERT_EQ(points.size(), 2u);
    ASSERT_EQ(instance.GetCulledAttachments(), (std::vector<uint32_t>{0}));
    EXPECT_STREQ(points[0].name.c_str(), "aLamp");
    const Nimb::Matrix4 matrix;

    // 150 is past the attachment cut-off of 100, so only the culled aLamp is hidden, and 150 picks
    // level 2.
    EXPECT_TRUE(instance.CullAtLODValue(150, matrix));
    EXPECT_EQ(points[0].flags & kHidden, kHidden);
    EXPECT_EQ(points[1].flags & kHidden, 0u);
    EXPECT_EQ(instance.GetDrawingLevel(), 2);
    EXPECT_TRUE(instance.CullAtLODValue(50, matrix));
    EXPECT_EQ(points[0].flags & kHidden, 0u);

    EXPECT_TRUE(instance.CullAtLODValue(15, matrix));
    EXPECT_EQ(instance.GetDrawingLevel(), 1);
    // Below the render cut-off the instance is not drawn.
    EXPECT_FALSE(instance.CullAtLODValue(3, matrix));
    EXPECT_EQ(instance.GetDrawingLevel(), 0);
    // With the lock set, a value of 25 that would pick level 2 leaves the drawing level at 0 until
    // the lock is cleared.
    instance.SetLevelLock(true);
    EXPECT_TRUE(instance.CullAtLODValue(25, matrix));
    EXPECT_EQ(instance.GetDrawingLevel(), 0);
    instance.SetLevelLock(false);

    // Render draws the drawing level's chunk.
    EXPECT_TRUE(instance.CullAtLODValue(25, matrix));
    auto* material =
        static_cast<meshtest::TestMaterial*>((*s.definition.GetLevels())[2].materials.Get(0));
    // Render hands the chunk of level 2, picked by the cull at 25, to that level's material, which
    // caches it.
    instance.Render(&s.display, nullptr, matrix);
    ASSERT_EQ(material->cached.size(), 1u);
    EXPECT_EQ(material->cached[0], (*s.definition.GetLevels())[2].chunks.Get(0));

    // From a camera: the sphere around the volume, enlarged by 5.
    const float camera[3] = {0, 0, 1000};
    EXPECT_TRUE(instance.Cull(&s.display, camera, matrix));
    const float* c = instance.GetBoundingVolume().centre;
    const float d = std::sqrt(c[0] * c[0] + c[1] * c[1] + (1000 - c[2]) * (1000 - c[2]));
    // The LOD value is the camera's distance to the volume centre plus the offset of 10 from
    // settings[0].
    EXPECT_NEAR(instance.GetLODValue(), d + 10, 1e-3);
}

TEST(LodInstance, AnimationCutOffBandAndBoneChildren) {
    Scene s;
    VelmarDynamicIndexedMeshLODInstance instance(&s.kernel);
    instance.InitFromResource(s.resource, &s.definition);
    EXPECT_EQ(instance.GetAnimationCutOff(), 200.0f);
    Nimb::Particle* lamp = instance.Add(std::make_unique<Nimb::Particle>("b.lamp"));
    Nimb::Particle* bulb = lamp->Add(std::make_unique<Nimb::Particle>("bulb"));
    Nimb::Particle* bare = instance.Add(std::make_unique<Nimb::Particle>("b."));
    // Both low bits are set before the first UpdateSkin; bit value 2 is the one that later follows
    // the animation cut-off.
    EXPECT_EQ(instance.GetSkinFlags(), 3);

    // The 200 cut-off works as a band. Rising, 205 is not yet beyond and 215 is; falling, 205
    // stays beyond and only 185 brings the instance back.
    const struct {
        float value;
        bool beyond;
    } steps[] = {{185, false}, {205, false}, {215, true}, {205, true}, {185, false}};
    for (const auto& step : steps) {
        instance.SetLODValue(step.value);
        instance.UpdateSkin(1);
        EXPECT_EQ((instance.GetSkinFlags() & 2) != 0, step.beyond) << step.value;
        const uint32_t expected = step.beyond ? kHidden : 0;
        EXPECT_EQ(lamp->GetFlags() & kHidden, expected) << step.value;
        EXPECT_EQ(bulb->GetFlags() & kHidden, expected) << step.value;
        // Only children named "b." plus more text are hidden, together with their own children
        // such as bulb; the bare "b." stays visible.
        EXPECT_EQ(bare->GetFlags() & kHidden, 0u) << step.value;
    }
    // Bit value 1, set before updating, is clear after the UpdateSkin calls.
    EXPECT_EQ(instance.GetSkinFlags() & 1, 0);
}

TEST(LodInstance, LightingPerLevel) {
    Scene s;
    VelmarIndexedMeshLODInstance instance(&s.kernel);
    instance.InitFromResource(s.resource, &s.definition);
    const Nimb::Matrix4 matrix;
    // Four lighting updates are pending, matching the four levels. Turning updates off clears
    // them, and turning them on brings back four.
    EXPECT_EQ(instance.GetPendingLighting(), 4u);
    instance.SetUpdateLighting(false);
    EXPECT_EQ(instance.GetPendingLighting(), 0u);
    instance.SetUpdateLighting(true);
    EXPECT_EQ(instance.GetPendingLighting(), 4u);
    // An unforced refresh lights one level, and repeating it adds nothing. Only the forced call
    // adds a second calculation.
    instance.RefreshLighting(&s.display, nullptr, matrix, false);
    EXPECT_EQ(instance.GetPendingLighting(), 3u);
    EXPECT_EQ(instance.GetLightingCalculations(), 1u);
    instance.RefreshLighting(&s.display, nullptr, matrix, false);
    EXPECT_EQ(instance.GetPendingLighting(), 3u);
    EXPECT_EQ(instance.GetLightingCalculations(), 1u);
    instance.RefreshLighting(&s.display, nullptr, matrix, true);
    EXPECT_EQ(instance.GetLightingCalculations(), 2u);
    // Refreshing all levels leaves none pending and turns the update flag off.
    instance.RefreshAllLevelLighting(&s.display, nullptr, matrix, true, false);
    EXPECT_EQ(instance.GetPendingLighting(), 0u);
    EXPECT_FALSE(instance.GetUpdateLighting());
}

TEST(LodInstance, ScaleOpacityAndCopies) {
    Scene s;
    VelmarIndexedMeshLODInstance instance(&s.kernel);
    instance.InitFromResource(s.resource, &s.definition);
    const Nimb::OrientedBox before = instance.GetBoundingVolume();
    const float two[3] = {2, 2, 2};
    instance.SetScale(two);
    EXPECT_TRUE(instance.IsScaled());
    // Unlike a plain instance, this instance keeps its bounding volume extents after the scale of
    // 2.
    EXPECT_EQ(instance.GetBoundingVolume().extents[0], before.extents[0]);

    instance.SetOpacity(0.5f);
    const auto& levels = *s.definition.GetLevels();
    // Opacity is written into the definition's shared chunks, so the definition's own level 0
    // chunk reads 0.5.
    EXPECT_EQ(levels[0].chunks.Get(0)->GetOpacity(), 0.5f);
    EXPECT_EQ(levels[3].chunks.Get(0)->GetOpacity(), 1.0f);  // not a distance level

    instance.SetLODLevel(1);
    auto copy = instance.CreateInstance();
    auto* lod = dynamic_cast<VelmarIndexedMeshLODInstance*>(copy.get());
    ASSERT_NE(lod, nullptr);
    // The copy carries ID 21, current level 1, all four levels and the render cut-off of 5, and it
    // shares the definition's level 1 chunk.
    EXPECT_EQ(lod->GetID(), 21);
    EXPECT_EQ(lod->GetCurrentLevel(), 1u);
    EXPECT_EQ(lod->GetLevelCount(), 4u);
    EXPECT_EQ(lod->GetRenderCutOff(), 5.0f);
    EXPECT_EQ(lod->GetChunks().Get(0), levels[1].chunks.Get(0));
}

TEST(LodInstance, SkinnedInstancesKeepTheDefinitionsChunks) {
    LmSpec spec = Spec(true);
    // With a bone table and per-level LODB data, the instance holds chunks of its own, different
    // from the definition's at each of the four levels.
    spec.bont = meshtest::LmBones("BONT", {{"root", ""}});
    for (LmLevel& level : spec.levels) {
        level.lodb = meshtest::Lodb({{{0, 0, 2}}});
        level.maxInfluences = 1;
        level.maxBones = 1;
    }
    Scene s;
    // A second definition, loaded with the scene's display, manager and resource, holds the
    // skinned file; the scene's own definition goes unused here.
    VelmarIndexedMeshLODDefinition definition;
    const auto bytes = meshtest::WriteLm(spec);
    definition.File().SetData(bytes.data(), bytes.size());
    ASSERT_EQ(definition.Load(&s.display, &s.manager, s.resource, "car.lm", 0), 0);
    VelmarDynamicIndexedMeshLODInstance instance(&s.kernel);
    instance.InitFromResource(s.resource, &definition);
    const auto& levels = *definition.GetLevels();
    for (uint32_t l = 0; l < 4; ++l)
        EXPECT_NE(instance.GetLevel(l).chunks.Get(0), levels[l].chunks.Get(0)) << l;
    EXPECT_EQ(instance.GetBoneCount(), 1u);
    // 300 is beyond the 200 animation cut-off; the instance is culled and rendered there before it
    // is copied.
    instance.SetLODValue(300);
    (void)instance.CullAtLODValue(300, Nimb::Matrix4());
    instance.Render(&s.display, nullptr, Nimb::Matrix4());
    auto copy = instance.CreateInstance();
    auto* moving = dynamic_cast<VelmarDynamicIndexedMeshLODInstance*>(copy.get());
    ASSERT_NE(moving, nullptr);
    // A copy of the moving instance has ID 22, keeps the one bone and again gets level 0 chunks of
    // its own.
    EXPECT_EQ(moving->GetID(), 22);
    EXPECT_EQ(moving->GetBoneCount(), 1u);
    EXPECT_NE(moving->GetLevel(0).chunks.Get(0), instance.GetLevel(0).chunks.Get(0));
}

}  // namespace
