// The bump material family: support and fallbacks, the bump and second
// textures, the programs and combiners of each member, and the call logs of
// its draws with the constants they load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "material/alpha_blend_cache.h"
#include "material/bump_material.h"
#include "material/material_support.h"
#include "tests/material/material_test_support.h"

namespace {

using materialtest::Held;
using materialtest::LogSince;
using materialtest::Shared;

// Tests five bump material types (tbumptex, tbumpenv, tbumpgloss, tbumpcoltex, tbumpglosscol).
// They cover plugin support and fallbacks, the shared vertex programs and combiners, the texture
// slots, and the call logs and combiner registers of single, lit and batched draws. Most tests
// share one display from Shared(), prepared by BumpDisplay; its capabilities and scene ambient
// feed the expected register values. Each render test calls ClearLog first, so logs and draw lists
// compare from a clean start. Tests also check that the display's RenderState after a draw equals
// its state before.
constexpr const char* kTypes[] = {"tbumptex", "tbumpenv", "tbumpgloss", "tbumpcoltex",
                                  "tbumpglosscol"};

// The shared display with both capabilities the family needs.
Nimb::Display& BumpDisplay() {
    // Every test that makes a family material on the shared display calls this first, since the
    // family is only supported with both capabilities on.
    Nimb::Display& display = Shared().display;
    display.SetCapability(Nimb::kCapabilityCombiners, true);
    display.SetCapability(Nimb::kCapabilityVertexPrograms, true);
    // The scene ambient feeds register 1 in NoLightsOnePass: red 0.2 times material ambient 0.5
    // gives 0.1, and blue 0.4 plus emissive 0.1 gives 0.5.
    display.SetSceneAmbient({0.2f, 0.3f, 0.4f, 1});
    return display;
}

// Holds a material made by type name plus a view of it cast to T; core stays null when the made
// material is not a T, so tests assert on core before use.
template <class T = Nimb::Material>
struct Bump {
    explicit Bump(const char* type) : material(materialtest::Make(type)) {
        core = dynamic_cast<T*>(material.get());
    }
    Held<Nimb::Material> material;
    T* core = nullptr;
};

// The result is wrapped in Held by every caller here; the texture is bound to the shared display.
Nimb::Texture* NewTexture(const char* name) { return new Nimb::Texture(name, &Shared().display); }

TEST(BumpMaterial, SupportAndFallbacks) {
    // Called only for its shared setup, before any plugin lookup.
    Shared();
    struct Row {
        const char* type;
        const char* fallback;
    } rows[] = {{"tbumptex", "onetex"},
                {"tbumpenv", "tonetexnoalpha"},
                {"tbumpgloss", "tglossrust"},
                {"tbumpcoltex", "tgroundonetexvs"},
                {"tbumpglosscol", "tbumpcoltex"}};
    // Each row pairs a type with the fallback name reported whenever support is refused.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        auto* plugin = dynamic_cast<Nimb::MaterialPlugin*>(
            Nimb::PluginBase::LookupPluginType(Nimb::kMaterialTypeKind, row.type));
        ASSERT_NE(plugin, nullptr);
        // Bit 0 of caps turns combiners on and bit 1 vertex programs, so only caps 3 has both;
        // e.g. caps 1 (combiners only) refuses tbumptex with fallback "onetex".
        for (int caps = 0; caps < 4; ++caps) {
            // A fresh display per combination keeps the shared display's capabilities out of the
            // check.
            Nimb::Display display;
            display.SetCapability(Nimb::kCapabilityCombiners, caps & 1);
            display.SetCapability(Nimb::kCapabilityVertexPrograms, caps & 2);
            Nimb::PString fallback;
            EXPECT_EQ(plugin->IsSupported(&display, fallback), caps == 3) << caps;
            // A supported type leaves the fallback string empty.
            EXPECT_STREQ(fallback.c_str(), caps == 3 ? "" : row.fallback) << caps;
        }
        // Each looked-up plugin is released after its row.
        plugin->ReleaseReference();
    }
    // The shared display must have both capabilities before Make, or creation would meet the
    // refusals checked above.
    BumpDisplay();
    for (const char* type : kTypes) {
        Held<Nimb::Material> material(materialtest::Make(type));
        ASSERT_NE(material.get(), nullptr) << type;
        EXPECT_STREQ(material->GetTypeName().c_str(), type);
        EXPECT_EQ(material->GetAlphaHint(), 0);
    }
}

TEST(BumpMaterial, ProgramsAndCombinersByName) {
    BumpDisplay();
    struct Row {
        const char* type;
        const char* group;
        const char* programs[2];
        const char* combiners[2];
    } rows[] = {
        {"tbumptex",
         "VelmarBumpMaterial_Vtx",
         {"VelmarBump_ParallelLight", "VelmarBump_SpotLight"},
         {"VelmarBumpMat_ParallelLight", "VelmarBumpMat_ParallelLight"}},
        {"tbumpenv",
         "VelmarBumpMaterial_Vtx",
         {"VelmarBumpEnv_ParallelLight", "VelmarBumpEnv_SpotLight"},
         {"VelmarBumpEnvMat_ParallelLight", "VelmarBumpEnvMat_SpotLight"}},
        {"tbumpgloss",
         "VelmarBumpMaterial_Vtx",
         {"VelmarBumpGloss_ParallelLight", "VelmarBumpGloss_SpotLight"},
         {"VelmarBumpGlossMat_ParallelLight", "VelmarBumpGlossMat_SpotLight"}},
        {"tbumpcoltex",
         "VelmarBumpColMaterial_Vtx",
         {"VelmarBumpCol_ParallelLight", "VelmarBumpCol_SpotLight"},
         {"VelmarBumpColMat_ParallelLight", "VelmarBumpColMat_ParallelLight"}},
        {"tbumpglosscol",
         "VelmarBumpColMaterial_Vtx",
         {"VelmarBumpGlossCol_ParallelLight", "VelmarBumpGlossCol_SpotLight"},
         {"VelmarBumpGlossColMat_ParallelLight", "VelmarBumpGlossColMat_SpotLight"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        Held<Nimb::Material> a(materialtest::Make(row.type)), b(materialtest::Make(row.type));
        ASSERT_NE(a.get(), nullptr);
        // Picks the program set through whichever bump core the material derives from; the second
        // cast is used without a check, so every row's type must derive from one of the two cores.
        auto programsOf = [](Nimb::Material* m) -> const Nimb::BumpPrograms& {
            if (auto* p = dynamic_cast<Nimb::BumpMaterialCore<Nimb::OneTextureMaterial>*>(m))
                return p->GetPrograms();
            return dynamic_cast<Nimb::BumpMaterialCore<Nimb::VelmarGroundBaseMaterial>*>(m)
                ->GetPrograms();
        };
        const Nimb::BumpPrograms& pa = programsOf(a.get());
        // tbumptex and tbumpcoltex use the parallel combiner for both light kinds, as their rows
        // show.
        EXPECT_EQ(pa.parallelVertex->GetName(), row.programs[0]);
        EXPECT_EQ(pa.parallelVertex->GetGroup(), row.group);
        EXPECT_EQ(pa.spotVertex->GetName(), row.programs[1]);
        EXPECT_EQ(pa.parallelCombiner->GetName(), row.combiners[0]);
        EXPECT_EQ(pa.spotCombiner->GetName(), row.combiners[1]);
        // The plugin builds them once and shares them.
        EXPECT_EQ(programsOf(b.get()).parallelVertex.Get(), pa.parallelVertex.Get());
        // The combiner text is looked up by the parallel combiner's name and must load LightAmb
        // into register 1, the register the draw tests read as ambient.
        const auto* text = Shared().display.GetCombinerManager()->FindText(row.combiners[0]);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(text->find("register 1 LightAmb 0 0 0 1"), std::string::npos);
        // Vertex program text is stored per group, and the group's text holds the spot program
        // too.
        const auto* vertex = Shared().display.GetVertexProgramManager()->FindText(row.group);
        ASSERT_NE(vertex, nullptr);
        EXPECT_NE(vertex->find(row.programs[1]), std::string::npos);
    }
}

TEST(BumpMaterial, ProgramFailureDropsEveryReference) {
    // A private display, so failNames and the creation count start empty and don't touch the
    // shared display.
    Nimb::Display display;
    display.SetCapability(Nimb::kCapabilityCombiners, true);
    display.SetCapability(Nimb::kCapabilityVertexPrograms, true);
    Nimb::RenderKernel kernel(nullptr, 0);
    kernel.SetDisplay(&display);
    auto* plugin = new Nimb::VelmarBumpEnvMaterialPlugin;
    // Without a kernel, creation returns null.
    EXPECT_EQ(plugin->CreateMaterial(&Shared().manager, nullptr), nullptr) << "no kernel";
    // Making one combiner fail must make the whole creation fail and leave no program held.
    display.GetCombinerManager()->failNames.insert("VelmarBumpEnvMat_SpotLight");
    EXPECT_EQ(plugin->CreateMaterial(&Shared().manager, &kernel), nullptr);
    EXPECT_FALSE(plugin->GetPrograms().parallelVertex) << "all four dropped";
    EXPECT_FALSE(plugin->GetPrograms().parallelCombiner);
    display.GetCombinerManager()->failNames.clear();
    Nimb::Material* made = plugin->CreateMaterial(&Shared().manager, &kernel);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(plugin->GetPrograms().Complete());
    // Creation is counted over both calls: two vertex programs in the failed call and two more on
    // retry, since the failed call kept none of them.
    EXPECT_EQ(display.GetVertexProgramManager()->Creations(), 2 + 2) << "built again";
    made->Release();
    plugin->ReleaseReference();

    // With no program manager on the display, a second plugin also returns null.
    display.hasProgramManager = false;
    auto* other = new Nimb::VelmarBumpMaterialPlugin;
    EXPECT_EQ(other->CreateMaterial(&Shared().manager, &kernel), nullptr);
    other->ReleaseReference();
}

TEST(BumpMaterial, BumpAndSecondTextures) {
    BumpDisplay();
    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        const std::string name = type;
        // Only env, gloss and glosscol take a second texture in slot 9; the others refuse it with
        // result 3 and keep the slot null.
        const bool second = name != "tbumptex" && name != "tbumpcoltex";
        Held<Nimb::Material> material(materialtest::Make(type));
        ASSERT_NE(material.get(), nullptr);
        // Before any texture is set, the material reports kResultNotLoaded.
        EXPECT_EQ(material->IsLoaded(), Nimb::Material::kResultNotLoaded);
        Held<Nimb::Texture> bump(NewTexture("bump.texture")), map(NewTexture("map.texture"));
        // The priority set here is passed on to textures set later: the bump texture's priority
        // becomes 3.0.
        material->SetResourcePriority(3);
        EXPECT_EQ(material->SetTexture(8, bump.get(), 0.0f), 0);
        EXPECT_EQ(material->GetTexture(8), bump.get());
        EXPECT_EQ(bump->priority, 3.0f);
        ASSERT_NE(material->GetTextureDefinition(8), nullptr);
        EXPECT_STREQ(material->GetTextureDefinition(8)->fileName.c_str(), "bump.texture");
        // An empty reference keeps the old bump texture.
        EXPECT_EQ(material->SetTexture(8, nullptr, 0.0f), 3);
        EXPECT_EQ(material->GetTexture(8), bump.get());

        EXPECT_EQ(material->SetTexture(9, map.get(), 0.5f), second ? 0 : 3);
        EXPECT_EQ(material->GetTexture(9), second ? map.get() : nullptr);
        // 0 once every held texture is loaded; clearing the bump texture's loaded flag turns it to
        // 4.
        EXPECT_EQ(material->IsLoaded(), 0);
        bump->loaded = false;
        EXPECT_EQ(material->IsLoaded(), 4);
        bump->loaded = true;

        // A failed load keeps the texture held.
        EXPECT_EQ(material->SetTexture(8, nullptr, "missing.texture", 0.0f, ""), 3);
        EXPECT_EQ(material->GetTexture(8), bump.get());
        // Duplicating replaces slot 8 with a different texture object.
        EXPECT_EQ(material->DuplicateTexture(8), 0);
        EXPECT_NE(material->GetTexture(8), bump.get());

        // A clone holds the same slot 8 texture and compares equal in both directions.
        Held<Nimb::Material> copy(material->Clone());
        ASSERT_NE(copy.get(), nullptr);
        EXPECT_EQ(copy->GetTexture(8), material->GetTexture(8));
        EXPECT_TRUE(copy->IsEqual(material.get()));
        EXPECT_TRUE(material->IsEqual(copy.get()));
    }
    // A derived member's material may equal its base's, not the reverse.
    Held<Nimb::Material> plain(materialtest::Make("tbumptex")), env(materialtest::Make("tbumpenv"));
    EXPECT_TRUE(plain->IsEqual(env.get()));
    EXPECT_FALSE(env->IsEqual(plain.get()));
}

// One drawable chunk with a viewport, camera and state snapshot.
struct Scene {
    // camera is declared before viewport, so it is constructed before the viewport is given its
    // address.
    explicit Scene(Nimb::Material* material)
        : chunk(materialtest::SmallChunk(material)), viewport(&camera) {}
    Held<Nimb::GeometryChunk> chunk;
    Nimb::Camera camera;
    Nimb::ViewPort viewport;
    // Tests write a translation into it, as x at index 12 or z at index 14.
    Nimb::Matrix4 world;
};

TEST(BumpMaterial, NoLightsOnePass) {
    Nimb::Display& display = BumpDisplay();
    // core is the VelmarBumpMaterial view; the test stops if tbumptex is not one.
    Bump<Nimb::VelmarBumpMaterial> bump("tbumptex");
    ASSERT_NE(bump.core, nullptr);
    Held<Nimb::Texture> map(NewTexture("bump.texture")), base(NewTexture("base.texture"));
    ASSERT_EQ(bump.core->SetTexture(8, map.get(), 0), 0);
    ASSERT_EQ(bump.core->SetTexture(0, base.get(), 0), 0);
    // Red ambient 0.5 and blue emissive 0.1 give the register 1 values checked below.
    Nimb::DisplayMaterial colours;
    colours.ambient[0] = 0.5f;
    colours.emissive[2] = 0.1f;
    bump.core->SetDisplayMaterialProperties(colours);
    Scene scene(bump.core);
    const Nimb::Display::RenderState before = display.GetRenderState();
    display.ClearLog();
    const Nimb::LightList empty;
    const Nimb::LightList* const none = nullptr;
    // A null light list and an empty one must each give the same single parallel pass.
    for (const Nimb::LightList* lights : {none, &empty}) {
        const std::size_t mark = display.GetLog().size();
        const std::size_t draws = display.GetDraws().size();
        bump.core->RenderChunk(&display, &scene.viewport, scene.chunk.get(), lights, &scene.world,
                               0);
        // One pass: bind the two stages, set the model matrix, draw with the parallel program and
        // combiner, then undo the combiner and reset stages 1 and 2.
        const std::vector<std::string> golden = {"BindTexture(1)",
                                                 "BindTexture(0)",
                                                 "SetModelMatrix",
                                                 "EnableCombiner(VelmarBumpMat_ParallelLight)",
                                                 "Draw(VelmarBump_ParallelLight,0)",
                                                 "DisableCombiner",
                                                 "ResetTextureStage(1)",
                                                 "ResetTextureStage(2)"};
        EXPECT_EQ(LogSince(display, mark), golden);
        ASSERT_EQ(display.GetDraws().size(), draws + 1);
        const auto& registers = display.GetDraws().back().values.combinerRegisters;
        // With no light, LightDiff is black with alpha 1.
        EXPECT_EQ(registers[0], (Nimb::Color{0, 0, 0, 1})) << "LightDiff";
        // Register 1 is scene ambient times material ambient, plus emissive: 0.2 × 0.5 = 0.1 in
        // red, 0.4 + 0.1 = 0.5 in blue.
        EXPECT_FLOAT_EQ(registers[1].r, 0.2f * 0.5f);
        EXPECT_FLOAT_EQ(registers[1].g, 0.3f);
        EXPECT_FLOAT_EQ(registers[1].b, 0.4f + 0.1f);
        EXPECT_EQ(registers[1].a, 1.0f);
        // Specular is black with no light.
        EXPECT_EQ(registers[2], (Nimb::Color{0, 0, 0, 1})) << "Specular";
        EXPECT_EQ(display.GetRenderState(), before);
    }
    // Nothing without a viewport.
    const std::size_t mark = display.GetLog().size();
    // A null viewport must draw and log nothing.
    bump.core->RenderChunk(&display, nullptr, scene.chunk.get(), nullptr, &scene.world, 0);
    EXPECT_EQ(display.GetLog().size(), mark);
}

TEST(BumpMaterial, ParallelAndSpotLights) {
    Nimb::Display& display = BumpDisplay();
    // Fog mode 2 makes the spot pass's switch to fog 0 and back show in the log; it is reset to 0
    // at the end.
    display.SetFogMode(2);
    for (const char* type : {"tbumptex", "tbumpcoltex", "tbumpenv", "tbumpglosscol"}) {
        SCOPED_TRACE(type);
        Held<Nimb::Material> material(materialtest::Make(type));
        ASSERT_NE(material.get(), nullptr);
        Nimb::DisplayMaterial colours;
        colours.diffuse[0] = 0.5f;
        colours.diffuse[3] = 0.8f;
        colours.specular[0] = colours.specular[1] = colours.specular[2] = 0.5f;
        material->SetDisplayMaterialProperties(colours);
        Scene scene(material.get());
        // Model translation x = 5, which the object-space constants below subtract.
        scene.world[12] = 5;  // the model sits at x = 5
        Nimb::DisplayLight sun = materialtest::Light(Nimb::DisplayLight::kParallel, 1, 1, 1);
        sun.direction = {0, -1, 0};
        sun.specular = {1, 1, 1, 1};
        Nimb::DisplayLight spotA = materialtest::Light(Nimb::DisplayLight::kSpot, 0.5f, 0.5f, 0);
        Nimb::DisplayLight spotB = materialtest::Light(Nimb::DisplayLight::kSpot, 0, 0.5f, 0.5f);
        spotA.position = {5, 10, 0};
        spotA.specular = {0.2f, 0.2f, 0.2f, 1};
        Nimb::LightList lights;
        lights.Add(&sun);
        lights.Add(&spotA);
        // Two equal spots yield a single extra pass, so exactly two draws are made in all.
        lights.Add(&spotB);  // as bright as A: A lights the extra pass
        const Nimb::Display::RenderState before = display.GetRenderState();
        display.ClearLog();
        material->RenderChunk(&display, &scene.viewport, scene.chunk.get(), &lights, &scene.world,
                              0);
        EXPECT_EQ(display.GetRenderState(), before);
        // Only tbumptex's full log is compared; the other types are checked through their draws.
        if (std::string(type) == "tbumptex") {
            // Stages 0 and 1 are disabled because no textures are set. The spot pass is wrapped in
            // additive blend (4,1) with fog off, then blend (0 / 1,0) and fog 2 are restored.
            const std::vector<std::string> golden = {"DisableTextureStage(1)",
                                                     "DisableTextureStage(0)",
                                                     "SetModelMatrix",
                                                     "EnableCombiner(VelmarBumpMat_ParallelLight)",
                                                     "Draw(VelmarBump_ParallelLight,0)",
                                                     "DisableCombiner",
                                                     "SetAlphaBlendMode(1)",
                                                     "SetAlphaBlendFunction(4,1)",
                                                     "SetFogMode(0)",
                                                     "SetModelMatrix",
                                                     "EnableCombiner(VelmarBumpMat_ParallelLight)",
                                                     "Draw(VelmarBump_SpotLight,0)",
                                                     "DisableCombiner",
                                                     "SetAlphaBlendMode(0)",
                                                     "SetAlphaBlendFunction(1,0)",
                                                     "SetFogMode(2)",
                                                     "ResetTextureStage(1)",
                                                     "ResetTextureStage(2)"};
            EXPECT_EQ(display.GetLog(), golden);
        }
        const auto& draws = display.GetDraws();
        ASSERT_EQ(draws.size(), 2u);
        // Parallel pass: LightDiff = light x material diffuse, alpha the material's.
        const auto& first = draws[0].values.combinerRegisters;
        // Sun (1,1,1) times diffuse red 0.5 gives (0.5,1,1), and the alpha is the material's
        // diffuse alpha 0.8.
        EXPECT_EQ(first[0], (Nimb::Color{0.5f, 1, 1, 0.8f}));
        // Light specular 1 times material specular 0.5 gives 0.5 per channel.
        EXPECT_EQ(first[2], (Nimb::Color{0.5f, 0.5f, 0.5f, 0.75f})) << "Specular";
        EXPECT_FALSE(draws[0].state.blend);
        // Spot pass: additive, no fog, LightAmb off.
        const auto& second = draws[1].values.combinerRegisters;
        // Spot A (0.5,0.5,0) times diffuse (0.5,1,1) gives (0.25,0.5,0), with alpha 0.8.
        EXPECT_EQ(second[0], (Nimb::Color{0.25f, 0.5f, 0, 0.8f}));
        // LightAmb is black in the spot pass; only the parallel pass carries ambient.
        EXPECT_EQ(second[1], (Nimb::Color{0, 0, 0, 1}));
        const std::string name = type;
        // tbumpglosscol loads specular into register 3, the others into register 2.
        const int specular = name == "tbumpglosscol" ? 3 : 2;
        // Spot A specular 0.2 times material specular 0.5 gives 0.1.
        EXPECT_EQ(second[specular], (Nimb::Color{0.1f, 0.1f, 0.1f, 0.75f}));
        EXPECT_TRUE(draws[1].state.blend);
        EXPECT_EQ(draws[1].state.blendSource, 4);
        EXPECT_EQ(draws[1].state.blendDestination, 1);
        EXPECT_EQ(draws[1].state.fogMode, 0);

        // The locals in object space: the model at x = 5.
        auto* spotProgram = const_cast<Nimb::VertexProgram*>(draws[1].program);
        // Spot A at world (5,10,0) minus the model's x = 5 gives (0,10) in object space, in local
        // constant 5.
        const auto position = spotProgram->GetLocalConstant(5);
        EXPECT_FLOAT_EQ(position[0], 0);
        EXPECT_FLOAT_EQ(position[1], 10);
        // Local constant 6 of the spot program is expected to hold 0.5 and 1/20.
        const auto cone = spotProgram->GetLocalConstant(6);
        EXPECT_NEAR(cone[0], 0.5f, 1e-6);
        EXPECT_FLOAT_EQ(cone[1], 1 / 20.0f);
        auto* parallelProgram = const_cast<Nimb::VertexProgram*>(draws[0].program);
        // Translation leaves the sun direction (0,-1,0) unchanged in local constant 7.
        const auto direction = parallelProgram->GetLocalConstant(7);
        EXPECT_FLOAT_EQ(direction[1], -1);
        const auto camera = parallelProgram->GetLocalConstant(13);
        // Camera at world x = 0 lands at -5 in object space, in local constant 13.
        EXPECT_FLOAT_EQ(camera[0], -5) << "the camera at the origin, seen from the model";
    }
    display.SetFogMode(0);
}

TEST(BumpMaterial, EnvWithoutProviderClearsStageThree) {
    Nimb::Display& display = BumpDisplay();
    // Bump<> keeps the base Material type, so only material is used here.
    Bump<> env("tbumpenv");
    ASSERT_NE(env.material.get(), nullptr);
    Held<Nimb::Texture> cube(NewTexture("cube.texture"));
    // A cube texture in slot 9; no light list is passed.
    ASSERT_EQ(env.material->SetTexture(9, cube.get(), 1.0f), 0);
    Scene scene(env.material.get());
    const Nimb::Display::RenderState before = display.GetRenderState();
    display.ClearLog();
    env.material->RenderChunk(&display, &scene.viewport, scene.chunk.get(), nullptr, &scene.world,
                              0);
    // Without a provider, stage 3 is cleared before the draw and reset after, and stage 1 gets a
    // texture matrix that is reset last.
    const std::vector<std::string> golden = {"DisableTextureStage(1)",
                                             "DisableTextureStage(0)",
                                             "ClearTextureStage(3)",
                                             "SetModelMatrix",
                                             "SetTextureMatrix(1)",
                                             "EnableCombiner(VelmarBumpEnvMat_ParallelLight)",
                                             "Draw(VelmarBumpEnv_ParallelLight,0)",
                                             "DisableCombiner",
                                             "ResetTextureStage(3)",
                                             "ResetTextureStage(1)",
                                             "ResetTextureStage(2)",
                                             "ResetTextureMatrix(1)"};
    EXPECT_EQ(display.GetLog(), golden);
    ASSERT_EQ(display.GetDraws().size(), 1u);
    // Nothing is drawn from stage 3.
    EXPECT_EQ(display.GetDraws()[0].values.textures[3], nullptr);
    // The cube matrix through the view's rotation: a quarter turn about x.
    const Nimb::Matrix4& t = display.GetDraws()[0].state.stages[1].textureMatrix;
    // Entries 6 and 9 of the stage 1 matrix show the quarter turn about x.
    EXPECT_EQ(t[6], 1);
    EXPECT_EQ(t[9], -1);
    EXPECT_EQ(display.GetRenderState(), before);
    // A primitive range draws nothing for this member.
    const uint16_t indices[] = {0, 1, 2};
    // A one-triangle range must not add a draw for this member.
    env.material->RenderPrimitives(&display, &scene.viewport, scene.chunk.get(), nullptr,
                                   &scene.world, 3, indices, 1, Nimb::kPrimitiveTriangleList, 0);
    EXPECT_EQ(display.GetDraws().size(), 1u);
}

TEST(BumpMaterial, GlossDrawsNothingWhenFadedOut) {
    Nimb::Display& display = BumpDisplay();
    struct Row {
        float gloss;
        float rustAge;
        std::size_t draws;
    } rows[] = {{0, 0, 0}, {1, 0.5f, 0}, {1, 0.7f, 0}, {1, 0.25f, 2}, {0.8f, 0, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.gloss << " " << row.rustAge);
        Bump<> gloss("tbumpgloss");
        ASSERT_NE(gloss.material.get(), nullptr);
        Held<Nimb::Texture> map(NewTexture("gloss.texture"));
        ASSERT_EQ(gloss.material->SetTexture(9, map.get(), row.gloss), 0);
        Scene scene(gloss.material.get());
        // The rust age is read from the chunk's RustAge property, which only gloss chunks have.
        ASSERT_TRUE(scene.chunk->SetChunkProperty("RustAge", row.rustAge));
        Nimb::DisplayLight spot = materialtest::Light(Nimb::DisplayLight::kSpot, 1, 1, 1);
        Nimb::LightList lights;
        lights.Add(&spot);
        const Nimb::Color ambient = gloss.material->GetAmbientColor();
        const Nimb::Display::RenderState before = display.GetRenderState();
        display.ClearLog();
        gloss.material->RenderChunk(&display, &scene.viewport, scene.chunk.get(), &lights,
                                    &scene.world, 0);
        ASSERT_EQ(display.GetDraws().size(), row.draws);
        EXPECT_EQ(display.GetRenderState(), before);
        // Rendering must leave the material's ambient colour as it was.
        EXPECT_EQ(gloss.material->GetAmbientColor(), ambient);
        if (row.draws == 0)
            continue;
        // Row (1, 0.25) gives 0.5 and row (0.8, 0) gives 0.8 in every channel of register 2.
        const float lerp = row.gloss * (1 - 2 * row.rustAge);
        EXPECT_EQ(display.GetDraws()[0].values.combinerRegisters[2],
                  (Nimb::Color{lerp, lerp, lerp, lerp}));
        // The gloss spot pass blends with (1,1), where the other members used (4,1).
        EXPECT_EQ(display.GetDraws()[1].state.blendSource, 1) << "spot pass adds one and one";
        EXPECT_EQ(display.GetDraws()[1].state.blendDestination, 1);
    }
}

TEST(BumpMaterial, ChunksOfEachMember) {
    BumpDisplay();
    struct Row {
        const char* type;
        uint32_t vertexType;
        bool rustAge;
        bool sharedMode3;
    } rows[] = {{"tbumptex", Nimb::kVertexTypePNTA, false, false},
                {"tbumpenv", Nimb::kVertexTypePNTA, false, true},
                {"tbumpgloss", Nimb::kVertexTypePNTA, true, true},
                {"tbumpcoltex", Nimb::kVertexTypePCNTA, false, false},
                {"tbumpglosscol", Nimb::kVertexTypePCNTA, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        Held<Nimb::Material> material(materialtest::Make(row.type));
        // Separate normals plus shared is requested; the chunk drops the first and adds
        // kHintSharedCapable.
        Nimb::StandardChunkHint hint(2, 1);
        hint.bits = Nimb::kHintSeparateNormals | Nimb::kHintShared;
        Held<Nimb::GeometryChunk> chunk(
            material->CreateGeometryChunk(3, 1, 3, 0, Nimb::Material::kIndexedTriangleList, &hint));
        ASSERT_NE(chunk.get(), nullptr);
        EXPECT_EQ(chunk->GetVertexTypeID(), row.vertexType);
        EXPECT_EQ(hint.bits, Nimb::kHintShared | Nimb::kHintSharedCapable);
        EXPECT_TRUE(chunk->IsVertexDataDynamic());
        EXPECT_TRUE(chunk->IsIndexDataDynamic());
        // env, gloss and glosscol chunks report shared mode -3; tbumptex and tbumpcoltex report 0.
        EXPECT_EQ(chunk->GetVertexDataSharedMode(), row.sharedMode3 ? -3 : 0);
        // Starts at -1 so a read that writes 0 can be told from one that writes nothing.
        float age = -1;
        EXPECT_EQ(chunk->GetChunkProperty("RustAge", age), row.rustAge);
        // Gloss chunks start with rust age 0.
        if (row.rustAge) {
            EXPECT_EQ(age, 0.0f);
        }
    }
}

TEST(BumpMaterial, BatchDrawsParallelPassesThenSpotPasses) {
    Nimb::Display& display = BumpDisplay();
    Held<Nimb::Material> material(materialtest::Make("tbumptex"));
    Scene a(material.get()), b(material.get());
    Nimb::DisplayLight spot = materialtest::Light(Nimb::DisplayLight::kSpot, 1, 1, 1);
    Nimb::LightList lights;
    lights.Add(&spot);
    // Chunk a has a spot light and chunk b no lights.
    Nimb::GeometryChunk* chunks[] = {a.chunk.get(), b.chunk.get()};
    const Nimb::LightList* lightLists[] = {&lights, nullptr};
    const Nimb::Matrix4* matrices[] = {&a.world, &b.world};
    display.ClearLog();
    material->RenderNumChunks(&display, &a.viewport, chunks, lightLists, matrices, 2, 0);
    const auto& draws = display.GetDraws();
    // Both parallel passes come first, in chunk order, then the spot pass for chunk a only: three
    // draws.
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].program->GetName(), "VelmarBump_ParallelLight");
    EXPECT_EQ(draws[1].program->GetName(), "VelmarBump_ParallelLight");
    EXPECT_EQ(draws[1].chunk, b.chunk.get());
    EXPECT_EQ(draws[2].program->GetName(), "VelmarBump_SpotLight");
    EXPECT_EQ(draws[2].chunk, a.chunk.get());
}

TEST(BumpMaterial, SortedCacheDrawsARangeThroughTheMaterial) {
    Nimb::Display& display = BumpDisplay();
    Held<Nimb::Material> material(materialtest::Make("tbumptex"));
    Scene scene(material.get());
    // The chunk's first triangle is written as indices 0, 1, 2 so the cache has a range to sort.
    uint16_t* indices = scene.chunk->GetIndexArray();
    indices[0] = 0;
    indices[1] = 1;
    indices[2] = 2;
    auto* cache = new Nimb::VelmarAlphaBlendCache;
    // The chunk is placed at z = 100 for the cache's sort.
    const Nimb::Matrix4 at = [] {
        Nimb::Matrix4 m;
        m[14] = 100;
        return m;
    }();
    cache->Add(&display, &scene.viewport, material.get(), scene.chunk.get(), nullptr, &at);
    display.ClearLog();
    cache->RenderAll(&display, &scene.viewport);
    ASSERT_EQ(display.GetDraws().size(), 1u);
    // The cache draws the material's range of three indices, blended with depth writes off.
    EXPECT_EQ(display.GetDraws()[0].indexCount, 3u) << "the sorted range";
    EXPECT_TRUE(display.GetDraws()[0].state.blend);
    EXPECT_FALSE(display.GetDraws()[0].state.depthWrite);
    // After RenderAll, the display is back in the default render state.
    EXPECT_EQ(display.GetRenderState(), Nimb::Display::RenderState{});
    cache->Release();
}

}  // namespace
