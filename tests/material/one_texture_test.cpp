// The one-texture family on the recording display: the call logs of the
// vertex-program and no-fog materials, the chunks each member builds, the
// hint handling, the alpha hint, and the display state that every render
// operation of every material leaves as it found it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "material/gloss_rust_material.h"
#include "material/multi_pfx_material.h"
#include "material/no_fog_material.h"
#include "material/one_texture_materials.h"
#include "material/vs_material.h"
#include "mesh/geometry_chunk_formats.h"
#include "tests/material/material_test_support.h"

namespace {

using materialtest::Held;
using materialtest::Shared;
using Lines = std::vector<std::string>;

// Formats one int into a 64-byte buffer to build expected log lines that hold runtime handles; for
// example, a handle of 3 gives "ApplyTextureStageState(3)".
std::string Line(const char* format, int value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A display state that differs from the defaults wherever a material may
// change it and is expected to put it back.
void PrepareState(Nimb::Display& display) {
    // These values reappear in the expected logs as the restore calls: blend off, blend function
    // (5,6), fog 2, cull 1, alpha test on and color material 0.
    display.SetAlphaBlendMode(false);
    display.SetAlphaBlendFunction(5, 6);
    display.SetFogMode(2);
    display.SetAlphaTestMode(true);
    display.SetDepthWriteMode(true);
    display.SetCullMode(1);
    display.SetColorMaterialMode(0);
    display.SetSceneAmbient({0.2f, 0.2f, 0.2f, 1});
}

// A camera with a moved view and a model matrix other than the default. The camera is declared
// before the viewport, so it is built first; the viewport is given its address.
struct Scene {
    Scene() : viewport(&camera) {
        Nimb::Matrix4 view;
        view[12] = 1;  // a camera off the origin
        camera.SetViewTransform(view);
        matrix[13] = 2;
    }
    Nimb::Camera camera;
    Nimb::ViewPort viewport;
    Nimb::Matrix4 matrix;
};

TEST(VSMaterial, OnePassWithoutSpotLightTwoWithOne) {
    Nimb::Display& display = Shared().display;
    Held<Nimb::Material> material(materialtest::Make("tgroundonetexvs"));
    auto* vs = dynamic_cast<Nimb::VelmarColorOneTextureVSMaterial*>(material.get());
    ASSERT_NE(vs, nullptr);
    // The handle of the stage state the plugin created. It is nonzero only if creation succeeded,
    // and it goes into the expected ApplyTextureStageState line.
    const int h = vs->GetStageHandle();
    ASSERT_NE(h, 0);
    Held<Nimb::GeometryChunk> chunk(materialtest::SmallChunk(vs));
    Scene scene;
    PrepareState(display);
    // The snapshot that every render call must restore exactly.
    const Nimb::Display::RenderState before = display.GetRenderState();

    // The calls expected before drawing and after it. SetDepthWriteMode(1) appears in both,
    // because PrepareState already turned depth writes on.
    const Lines set = {"DisableTextureStage(0)", Line("ApplyTextureStageState(%d)", h),
                       "SetAlphaTestMode(0)", "SetDepthWriteMode(1)", "SetColorMaterialMode(5)"};
    const Lines clear = {"ResetTextureStage(0)", "SetAlphaTestMode(1)", "SetDepthWriteMode(1)",
                         "SetColorMaterialMode(0)"};
    // The parallel pass issues two SetModelMatrix calls before its one draw.
    const Lines parallel = {"SetModelMatrix", "SetModelMatrix",
                            "Draw(VelmarColOneTex_ParallelLight,0)"};
    auto join = [](std::initializer_list<Lines> parts) {
        Lines all;
        for (const Lines& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };

    // No light list, then one without a spot light: one pass.
    Nimb::DisplayLight sun = materialtest::Light(Nimb::DisplayLight::kParallel, 1, 1, 1);
    Nimb::LightList noSpot;
    noSpot.Add(&sun);
    // A null light list and a list with only a parallel light must produce the identical one-pass
    // log.
    for (const Nimb::LightList* lights : {static_cast<const Nimb::LightList*>(nullptr),
                                          static_cast<const Nimb::LightList*>(&noSpot)}) {
        // Marking the log length makes each iteration compare only its own lines.
        std::size_t mark = display.GetLog().size();
        vs->RenderChunk(&display, &scene.viewport, chunk.get(), lights, &scene.matrix, 0);
        EXPECT_EQ(materialtest::LogSince(display, mark), join({set, parallel, clear}));
        EXPECT_EQ(display.GetRenderState(), before);
    }

    // With a spot light: the additive second pass, without fog.
    Nimb::DisplayLight spot = materialtest::Light(Nimb::DisplayLight::kSpot, 1, 0.5f, 0.5f);
    Nimb::LightList lights;
    lights.Add(&sun);
    lights.Add(&spot);
    // ClearLog also empties the recorded draws, since exactly two are expected below after the
    // earlier passes drew twice.
    display.ClearLog();
    vs->RenderChunk(&display, &scene.viewport, chunk.get(), &lights, &scene.matrix, 0);
    // The spot pass turns on additive blending (4,1) and fog off, draws, then restores blend off,
    // (5,6) and fog 2 from PrepareState before the clear lines.
    const Lines spotPass = {"SetAlphaBlendMode(1)",
                            "SetAlphaBlendFunction(4,1)",
                            "SetFogMode(0)",
                            "SetModelMatrix",
                            "Draw(VelmarColOneTex_SpotLight,0)",
                            "SetAlphaBlendMode(0)",
                            "SetAlphaBlendFunction(5,6)",
                            "SetFogMode(2)"};
    EXPECT_EQ(display.GetLog(), join({set, parallel, spotPass, clear}));
    ASSERT_EQ(display.GetDraws().size(), 2u);
    // Each recorded draw keeps the render state at draw time, so the second draw shows the blend
    // and fog values of the spot pass.
    const Nimb::Display::Draw& second = display.GetDraws()[1];
    EXPECT_TRUE(second.state.blend);
    EXPECT_EQ(second.state.blendSource, 4);
    EXPECT_EQ(second.state.blendDestination, 1);
    EXPECT_EQ(second.state.fogMode, 0);
    EXPECT_EQ(display.GetRenderState(), before);

    // The spot constants: cos of the angle, the inverse radius.
    const auto params = vs->GetSpotProgram()->GetLocalConstant(6);
    EXPECT_NEAR(params[0], 0.5f, 1e-6f);
    EXPECT_NEAR(params[1], 1 / 20.0f, 1e-7f);

    // The batch form: all parallel passes first, then the spot passes.
    Nimb::GeometryChunk* chunks[] = {chunk.get(), chunk.get()};
    const Nimb::LightList* lists[] = {&lights, &noSpot};
    const Nimb::Matrix4* matrices[] = {&scene.matrix, &scene.matrix};
    display.ClearLog();
    // One list has a spot light and one does not, so the batch gives two parallel draws and then
    // one spot draw, three in all, with the spot program last.
    vs->RenderNumChunks(&display, &scene.viewport, chunks, lists, matrices, 2, 0);
    ASSERT_EQ(display.GetDraws().size(), 3u);
    EXPECT_EQ(display.GetDraws()[2].program, vs->GetSpotProgram());
    EXPECT_EQ(display.GetRenderState(), before);
}

TEST(VSMaterial, AmbientTermOnlyWithoutParallelLight) {
    Nimb::Display& display = Shared().display;
    Held<Nimb::Material> material(materialtest::Make("tgroundonetexvs"));
    auto* vs = dynamic_cast<Nimb::VelmarColorOneTextureVSMaterial*>(material.get());
    ASSERT_NE(vs, nullptr);
    Nimb::DisplayMaterial colours;
    // Material ambient of 0.5 in each channel and an emissive red of 0.1, so the channels of the
    // ambient term differ.
    colours.ambient[0] = colours.ambient[1] = colours.ambient[2] = 0.5f;
    colours.emissive[0] = 0.1f;
    vs->SetDisplayMaterialProperties(colours);
    Held<Nimb::GeometryChunk> chunk(materialtest::SmallChunk(vs));
    Scene scene;
    PrepareState(display);
    Nimb::DisplayLight spot = materialtest::Light(Nimb::DisplayLight::kSpot, 1, 1, 1);
    Nimb::LightList lights;
    lights.Add(&spot);
    // With only a spot light in the list, the parallel program gets a zero direction (constant 7)
    // and a colour of all ones (constant 4).
    vs->RenderChunk(&display, &scene.viewport, chunk.get(), &lights, &scene.matrix, 0);
    const Nimb::VertexProgram* program = vs->GetParallelProgram();
    EXPECT_EQ(program->GetLocalConstant(7), (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(program->GetLocalConstant(4), (std::array<float, 4>{1, 1, 1, 1}));
    // Scene ambient 0.2 only (the spot light's ambient is not summed).
    const auto ambient = program->GetLocalConstant(8);
    // Material ambient times scene ambient plus emissive: red 0.5 * 0.2 + 0.1 = 0.2, green 0.5 *
    // 0.2 = 0.1, and alpha 1.
    EXPECT_NEAR(ambient[0], 0.5f * 0.2f + 0.1f, 1e-6f);
    EXPECT_NEAR(ambient[1], 0.5f * 0.2f, 1e-6f);
    EXPECT_EQ(ambient[3], 1.0f);

    // A parallel light sets the colour and the object-space direction.
    Nimb::DisplayLight sun = materialtest::Light(Nimb::DisplayLight::kParallel, 0.5f, 1, 1);
    lights.Add(&sun);
    vs->RenderChunk(&display, &scene.viewport, chunk.get(), &lights, &scene.matrix, 0);
    // The sun's diffuse (0.5, 1, 1) goes into constant 4 with alpha 1, and its direction (0, 0,
    // -1) comes out unchanged in constant 7.
    EXPECT_EQ(program->GetLocalConstant(4), (std::array<float, 4>{0.5f, 1, 1, 1}));
    EXPECT_EQ(program->GetLocalConstant(7), (std::array<float, 4>{0, 0, -1, 0}));
}

TEST(VSMaterial, ProgramsAndTheirFailure) {
    Nimb::Display& display = Shared().display;
    Held<Nimb::Material> material(materialtest::Make("tgroundonetexvs"));
    Nimb::VertexProgramManager* programs = display.GetVertexProgramManager();
    // Making the material registers the program text under the group. It holds the parallel
    // program's name, a SpotLight conditional and a common API section.
    const std::string* text = programs->FindText(Nimb::kVSProgramGroup);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text->find("VelmarColOneTex_ParallelLight"), std::string::npos);
    EXPECT_NE(text->find("%ifdef SpotLight"), std::string::npos);
    EXPECT_NE(text->find("API(common)"), std::string::npos);

    // A failing spot-light program: no material, both references dropped.
    Nimb::Display own;
    // A display with vertex programs enabled but no gloss-rust capability, kept apart so its
    // program registrations can be counted.
    own.SetCapability(Nimb::kCapabilityVertexPrograms, true);
    // Registering the spot-light program by this name is made to fail.
    own.GetVertexProgramManager()->failNames.insert(Nimb::kVSSpotLightProgram);
    Nimb::RenderKernel kernel(nullptr, 0);
    kernel.SetDisplay(&own);
    auto* plugin = new Nimb::VelmarColorOneTextureVSMaterialPlugin;
    EXPECT_EQ(plugin->CreateMaterial(&Shared().manager, &kernel), nullptr);
    // After the failure the plugin holds neither program, even though the parallel one comes
    // before the spot one.
    EXPECT_EQ(plugin->GetParallelProgram(), nullptr);
    EXPECT_EQ(plugin->GetSpotProgram(), nullptr);
    // With no kernel, creation returns null as well.
    EXPECT_EQ(plugin->CreateMaterial(&Shared().manager, nullptr), nullptr);
    own.GetVertexProgramManager()->failNames.clear();
    Held<Nimb::Material> made(plugin->CreateMaterial(&Shared().manager, &kernel));
    EXPECT_NE(made.get(), nullptr);
    // Once the failure is cleared, the display is expected to show exactly two registrations.
    EXPECT_EQ(own.GetVertexProgramManager()->Registrations(), 2);
    plugin->ReleaseReference();
}

TEST(VSMaterial, HintLosesOptionBitZero) {
    Held<Nimb::Material> material(materialtest::Make("tgroundonetexvs"));
    // Bit 0 is always cleared from the hint. When bit 1 is set, bit 2 is set too (0x3 becomes
    // 0x6), and only then is the vertex data shared and dynamic. The vertex size stays 48 in every
    // row.
    struct Row {
        uint32_t bits;
        uint32_t after;
        bool shared;
    } rows[] = {{0x1, 0x0, false}, {0x3, 0x6, true}, {0x6, 0x6, true}, {0x0, 0x0, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bits);
        Nimb::GeometryChunkCreateHint hint;
        hint.validMask = Nimb::GeometryChunkCreateHint::kOptionsValid;
        hint.bits = row.bits;
        Held<Nimb::GeometryChunk> chunk(
            material->CreateGeometryChunk(3, 1, 3, 0, Nimb::Material::kIndexedTriangleList, &hint));
        ASSERT_NE(chunk.get(), nullptr);
        EXPECT_EQ(hint.bits, row.after);
        EXPECT_EQ(chunk->GetVertexSize(), 48u);
        EXPECT_EQ(chunk->IsVertexDataShared(), row.shared);
        // Shared and dynamic go together in every row.
        EXPECT_EQ(chunk->IsVertexDataDynamic(), row.shared) << "usage 2 is dynamic when shared";
    }
}

TEST(NoFogMaterial, BlendingAndCulling) {
    Nimb::Display& display = Shared().display;
    Held<Nimb::Material> material(materialtest::Make("nofogtex"));
    ASSERT_NE(dynamic_cast<Nimb::VelmarNoFogMaterial*>(material.get()), nullptr);
    // Safe to treat as the one-texture base, because the dynamic_cast above confirmed the no-fog
    // type.
    const int h = static_cast<Nimb::OneTextureMaterial*>(material.get())->GetStageHandle();
    ASSERT_NE(h, 0);
    // A blend function of (2,3) differs from PrepareState's (5,6), so both the set and the restore
    // show up in the log.
    material->SetBlendFunction(2, 3);
    PrepareState(display);
    // Blending starts on, so the restore in Unbind appears as SetAlphaBlendMode(1).
    display.SetAlphaBlendMode(true);
    const Nimb::Display::RenderState before = display.GetRenderState();

    // Two-sided, blending: the whole exchange.
    material->SetFlags(Nimb::Material::kTwoSided);
    display.ClearLog();
    material->Bind(&display, nullptr, 0);
    EXPECT_EQ(display.GetRenderState().cullMode, 0);
    EXPECT_EQ(display.GetRenderState().fogMode, 0);
    material->Unbind(&display, nullptr, 0);
    // Bind sets fog, cull, stage 0, blend function, blend mode and the stage state in that order.
    // Unbind restores fog, cull, blend mode and blend function, then resets stage 0.
    const Lines expected = {"SetFogMode(0)",          "SetCullMode(0)",
                            "DisableTextureStage(0)", "SetAlphaBlendFunction(2,3)",
                            "SetAlphaBlendMode(1)",   Line("ApplyTextureStageState(%d)", h),
                            "SetFogMode(2)",          "SetCullMode(1)",
                            "SetAlphaBlendMode(1)",   "SetAlphaBlendFunction(5,6)",
                            "ResetTextureStage(0)"};
    EXPECT_EQ(display.GetLog(), expected);
    EXPECT_EQ(display.GetRenderState(), before);

    // No blending: the blend state is left alone both ways.
    material->SetFlags(Nimb::Material::kNoBlending);
    display.ClearLog();
    material->Bind(&display, nullptr, 0);
    EXPECT_EQ(display.GetRenderState().cullMode, 1);
    material->Unbind(&display, nullptr, 0);
    for (const std::string& line : display.GetLog())
        EXPECT_EQ(line.find("SetAlphaBlend"), std::string::npos) << line;
    EXPECT_EQ(display.GetRenderState(), before);

    // Clone copies the settings and the texture.
    Nimb::Texture* texture = new Nimb::Texture("rock.texture", &display);
    EXPECT_EQ(material->SetTexture(0, texture, 1.0f), 0);
    Held<Nimb::Material> copy(material->Clone());
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_EQ(copy->GetTexture(0), texture);
    // The copy's flags must equal kNoBlending exactly.
    EXPECT_EQ(copy->GetFlags(), Nimb::Material::kNoBlending);
    EXPECT_TRUE(copy->IsEqual(material.get()));
    texture->Release();
}

TEST(OneTexNoAlphaMaterial, ChunkFormatFollowsTheHint) {
    Held<Nimb::Material> material(materialtest::Make("tonetexnoalpha"));
    ASSERT_NE(dynamic_cast<Nimb::VelmarOneTexNoAlphaMaterial*>(material.get()), nullptr);
    // The 24-byte format with separate, shared normals is chosen only when validMask has bit 0 and
    // bits has bit 0. Every other row, including no hint, gives 32 bytes interleaved.
    struct Row {
        const char* name;
        bool hint;
        uint32_t valid;
        uint32_t bits;
        uint32_t size;
        bool separateNormals;
    } rows[] = {
        {"no hint", false, 0, 0, 32, false},
        {"valid, bit 0", true, 1, 0x1, 24, true},
        {"valid, bit 0 clear", true, 1, 0x0, 32, false},
        {"bit 0 but not valid", true, 0, 0x1, 32, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Nimb::GeometryChunkCreateHint hint;
        hint.validMask = row.valid;
        hint.bits = row.bits;
        Held<Nimb::GeometryChunk> chunk(material->CreateGeometryChunk(
            4, 2, 6, 0, Nimb::Material::kIndexedTriangleList, row.hint ? &hint : nullptr));
        ASSERT_NE(chunk.get(), nullptr);
        EXPECT_EQ(chunk->GetVertexSize(), row.size);
        EXPECT_EQ(chunk->GetVector3Array(Nimb::kItemNormal).stride,
                  row.separateNormals ? 12u : row.size);
        EXPECT_EQ(chunk->IsVertexDataShared(), row.separateNormals);
    }
}

TEST(OneTexNoAlphaMaterial, AlphaHintIsZero) {
    Nimb::Texture* texture = new Nimb::Texture("glass.texture", &Shared().display);
    // The texture claims alpha, so only a material that ignores texture alpha can cache 0.
    texture->hasAlpha = true;
    Held<Nimb::Material> opaque(materialtest::Make("tonetexnoalpha"));
    Held<Nimb::Material> colour(materialtest::Make("tgroundonetex"));
    // Before CacheAlphaHint the hint is -1 for both materials. After it, the no-alpha type gives 0
    // despite the texture, and the colour type gives 1.
    for (Nimb::Material* m : {opaque.get(), colour.get()}) {
        ASSERT_EQ(m->SetTexture(0, texture, 1.0f), 0);
        EXPECT_EQ(m->GetAlphaHint(), -1);
        m->CacheAlphaHint();
    }
    EXPECT_EQ(opaque->GetAlphaHint(), 0);
    EXPECT_EQ(colour->GetAlphaHint(), 1);
    texture->Release();
}

TEST(MaterialRendering, StateAfterEveryRenderOperationAsBefore) {
    Nimb::Display& display = Shared().display;
    Nimb::Texture* texture = new Nimb::Texture("base.texture", &display);
    Nimb::Texture* second = new Nimb::Texture("second.texture", &display);
    Scene scene;
    Nimb::DisplayLight sun = materialtest::Light(Nimb::DisplayLight::kParallel, 1, 1, 1);
    Nimb::DisplayLight spot = materialtest::Light(Nimb::DisplayLight::kSpot, 1, 1, 1);
    Nimb::LightList lights;
    lights.Add(&sun);
    lights.Add(&spot);
    // Seven types by two rust ages by four option values make 56 combinations, each rendered three
    // ways against the same snapshot.
    for (const char* type : {"onetex", "tgroundonetex", "tonetexnoalpha", "tgroundonetexvs",
                             "nofogtex", "tglossrust", "tmpfx"}) {
        for (float rustAge : {0.0f, 0.75f}) {
            for (uint8_t options : {0, 1, 2, 3}) {
                SCOPED_TRACE(std::string(type) + " rust " + std::to_string(rustAge) + " options " +
                             std::to_string(options));
                Held<Nimb::Material> material(materialtest::Make(type));
                ASSERT_NE(material.get(), nullptr);
                // Only index 0 must succeed. Indexes 1 and 12 are used only by some types, so
                // their results are ignored.
                ASSERT_EQ(material->SetTexture(0, texture, 1), 0);
                (void)material->SetTexture(1, second, 0.5f);   // gloss-rust's reflection
                (void)material->SetTexture(12, second, 1.0f);  // the multi-texture's second
                // Options reach reflective materials only. The second texture's kind follows bit 0
                // of the options, so both kinds are exercised.
                if (auto* reflective = dynamic_cast<Nimb::ReflectiveMaterial*>(material.get()))
                    reflective->SetOptions(options);
                second->kind = options & 1;
                // RustAge is added and set on every chunk with the results ignored. The render
                // paths that read it then see both 0 and 0.75.
                Held<Nimb::GeometryChunk> chunk(materialtest::SmallChunk(material.get()));
                ASSERT_NE(chunk.get(), nullptr);
                (void)chunk->AddChunkProperty("RustAge");
                (void)chunk->SetChunkProperty("RustAge", rustAge);
                PrepareState(display);
                const Nimb::Display::RenderState before = display.GetRenderState();
                // Render calls may change the material's ambient and specular colours while
                // drawing, but they must restore them as well as the display state.
                const Nimb::Color ambient = material->GetAmbientColor();
                const Nimb::Color specular = material->GetSpecularColor();
                auto check = [&](const char* operation) {
                    EXPECT_EQ(display.GetRenderState(), before) << operation;
                    EXPECT_EQ(material->GetAmbientColor(), ambient) << operation;
                    EXPECT_EQ(material->GetSpecularColor(), specular) << operation;
                };
                const std::size_t draws = display.GetDraws().size();
                material->RenderChunk(&display, &scene.viewport, chunk.get(), &lights,
                                      &scene.matrix, 0);
                check("RenderChunk");
                // One triangle made from the chunk's three vertices.
                const uint16_t indices[] = {0, 1, 2};
                material->RenderPrimitives(&display, &scene.viewport, chunk.get(), &lights,
                                           &scene.matrix, 3, indices, 1, 0, 0);
                check("RenderPrimitives");
                Nimb::GeometryChunk* chunks[] = {chunk.get(), chunk.get()};
                // The second chunk has no light list, so the batch path must also handle a null
                // list.
                const Nimb::LightList* lists[] = {&lights, nullptr};
                const Nimb::Matrix4* matrices[] = {&scene.matrix, &scene.matrix};
                material->RenderNumChunks(&display, &scene.viewport, chunks, lists, matrices, 2, 0);
                check("RenderNumChunks");
                // Compared with the count taken before the three calls, so at least one of them
                // must have drawn.
                EXPECT_GT(display.GetDraws().size(), draws) << "something was drawn";
            }
        }
    }
    texture->Release();
    second->Release();
}

}  // namespace
