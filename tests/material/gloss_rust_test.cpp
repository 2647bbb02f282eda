// The gloss-rust material: the gloss or rust layer by rust age, the colours
// and stage constants it draws with, and its four stage states.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "material/gloss_rust_material.h"
#include "mesh/geometry_chunk_formats.h"
#include "tests/material/material_test_support.h"

namespace {

using materialtest::Held;
using materialtest::Shared;

// The fixture makes a gloss-rust material, puts the reflection texture in slot 1 with the given
// gloss, and sets specular to 0.8 and ambient red to 0.5. If the cast fails, rust stays null, and
// every test asserts on that before going on.
struct GlossRust {
    explicit GlossRust(float gloss) : material(materialtest::Make("tglossrust")) {
        rust = dynamic_cast<Nimb::VelmarGlossRustMaterial*>(material.get());
        reflection = new Nimb::Texture("env.texture", &Shared().display);
        if (rust != nullptr) {
            (void)rust->SetTexture(1, reflection, gloss);
            Nimb::DisplayMaterial colours;
            colours.specular[0] = colours.specular[1] = colours.specular[2] = 0.8f;
            colours.specular[3] = 1;
            colours.ambient[0] = 0.5f;
            rust->SetDisplayMaterialProperties(colours);
        }
    }
    // The fixture holds one reference to the reflection texture and drops it here.
    ~GlossRust() { reflection->Release(); }
    GlossRust(const GlossRust&) = delete;
    GlossRust& operator=(const GlossRust&) = delete;

    // A chunk of the material's own, with that rust age (none: negative).
    Nimb::GeometryChunk* Chunk(float age) {
        // The chunk is made for this material, and RustAge is set only for a non-negative age. The
        // caller owns the chunk that is returned.
        Nimb::GeometryChunk* chunk = materialtest::SmallChunk(rust);
        if (age >= 0) {
            EXPECT_TRUE(chunk->SetChunkProperty("RustAge", age));
        }
        return chunk;
    }
    bool Applied(int handleIndex) const {
        // The check looks for the log line that names the given handle, so it sees only what the
        // shared display logged since the last ClearLog.
        const std::string line =
            "ApplyTextureStageState(" + std::to_string(rust->GetHandles()[handleIndex]) + ")";
        const auto& log = Shared().display.GetLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    Held<Nimb::Material> material;
    Nimb::VelmarGlossRustMaterial* rust = nullptr;
    Nimb::Texture* reflection;
};

TEST(GlossRustMaterial, ChunksStartWithRustAgeZero) {
    GlossRust g(1.0f);
    // A chunk made for the material already carries RustAge 0 and shares its vertex data. The
    // material holds four stage handles.
    ASSERT_NE(g.rust, nullptr);
    Held<Nimb::GeometryChunk> chunk(materialtest::SmallChunk(g.rust));
    float age = -1;
    EXPECT_TRUE(chunk->GetChunkProperty("RustAge", age));
    EXPECT_EQ(age, 0.0f);
    EXPECT_TRUE(chunk->IsVertexDataShared());
    EXPECT_EQ(g.rust->GetHandleCount(), 4u);
}

TEST(GlossRustMaterial, GlossZeroTakesTheRustLayer) {
    Nimb::Display& display = Shared().display;
    GlossRust g(0.0f);
    ASSERT_NE(g.rust, nullptr);
    Held<Nimb::GeometryChunk> fresh(g.Chunk(0.0f));
    display.ClearLog();
    g.rust->RenderChunk(&display, nullptr, fresh.get(), nullptr, nullptr, 0);
    // With gloss 0, states 2 and 3 are applied and state 0 is not, and the chunk is still drawn
    // once.
    EXPECT_TRUE(g.Applied(2) && g.Applied(3)) << "the rust states";
    EXPECT_FALSE(g.Applied(0)) << "no gloss pass";
    EXPECT_EQ(display.GetDraws().size(), 1u);

    // The batch form draws only the chunks with rust age 0.5 and up.
    Held<Nimb::GeometryChunk> a(g.Chunk(0.4f)), b(g.Chunk(0.5f)), c(g.Chunk(0.9f));
    // Ages 0, 0.4, 0.5 and 0.9 go in. Only 0.5 and 0.9 are drawn, and in input order.
    Nimb::GeometryChunk* chunks[] = {fresh.get(), a.get(), b.get(), c.get()};
    display.ClearLog();
    g.rust->RenderNumChunks(&display, nullptr, chunks, nullptr, nullptr, 4, 0);
    ASSERT_EQ(display.GetDraws().size(), 2u);
    EXPECT_EQ(display.GetDraws()[0].chunk, b.get());
    EXPECT_EQ(display.GetDraws()[1].chunk, c.get());
}

TEST(GlossRustMaterial, RustAgeSetsSpecularAndConstant) {
    Nimb::Display& display = Shared().display;
    display.SetSceneAmbient({0.4f, 0.4f, 0.4f, 1});
    struct Row {
        float age;  // negative: no "RustAge" property
        float specular;
        float constantAlpha;
        bool rustPass;
    } rows[] = {
        {0.5f, 0.8f, 0.0f, true},  {1.0f, 0.4f, 1.0f, true},
        {0.75f, 0.6f, 0.5f, true}, {-1.0f, 0.8f, 1.0f, false},  // as rust age 0: the gloss pass
        {0.0f, 0.8f, 1.0f, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.age);
        GlossRust g(1.0f);
        ASSERT_NE(g.rust, nullptr);
        // A chunk made elsewhere carries no "RustAge" at all.
        Held<Nimb::GeometryChunk> chunk(row.age >= 0 ? g.Chunk(row.age)
                                                     : new Nimb::ChunkPNT(3, 1, 3, 0, 0));
        // The ChunkPNT row carries no RustAge property at all, and it is drawn like age 0, through
        // the gloss pass.
        Nimb::GeometryChunk* drawn = chunk.get();
        const Nimb::Color specular = g.rust->GetSpecularColor();
        display.ClearLog();
        g.rust->RenderChunk(&display, nullptr, drawn, nullptr, nullptr, 0);
        ASSERT_EQ(display.GetDraws().size(), 1u);
        const Nimb::Display::DrawValues& at = display.GetDraws()[0].values;
        EXPECT_FLOAT_EQ(at.materialSpecular.r, row.specular);
        EXPECT_EQ(at.materialAmbient, (Nimb::Color{1, 1, 1, 1})) << "ambient replaced while drawn";
        EXPECT_EQ(g.Applied(2), row.rustPass);
        if (row.rustPass) {
            EXPECT_FLOAT_EQ(at.stageConstants[0].a, row.constantAlpha);
            // With no lights passed, only scene ambient counts: 0.4 × 0.5 gives 0.2.
            EXPECT_FLOAT_EQ(at.stageConstants[1].r, 0.4f * 0.5f) << "scene + lights, times A";
        } else {
            EXPECT_FLOAT_EQ(at.stageConstants[0].r, 1.0f) << "gloss x (1 - 2r)";
        }
        // The drawn values are temporary, and the material's own specular and ambient colours are
        // unchanged after the render.
        EXPECT_EQ(g.rust->GetSpecularColor(), specular);
        EXPECT_FLOAT_EQ(g.rust->GetAmbientColor().r, 0.5f);
    }
}

TEST(GlossRustMaterial, NothingWithoutReflection) {
    Nimb::Display& display = Shared().display;
    Held<Nimb::Material> material(materialtest::Make("tglossrust"));
    Held<Nimb::GeometryChunk> chunk(materialtest::SmallChunk(material.get()));
    display.ClearLog();
    // With no reflection texture in slot 1, neither the single form nor the batch form logs
    // anything.
    material->RenderChunk(&display, nullptr, chunk.get(), nullptr, nullptr, 0);
    Nimb::GeometryChunk* chunks[] = {chunk.get()};
    material->RenderNumChunks(&display, nullptr, chunks, nullptr, nullptr, 1, 0);
    EXPECT_TRUE(display.GetLog().empty());
}

TEST(GlossRustMaterial, FailedThirdStateReleasesTheFirstTwo) {
    Nimb::Display display;
    Nimb::RenderKernel kernel(nullptr, 0);
    kernel.SetDisplay(&display);
    auto* plugin = new Nimb::VelmarGlossRustMaterialPlugin;
    // With no kernel, CreateResources fails before any state is created.
    EXPECT_FALSE(plugin->CreateResources(nullptr));
    EXPECT_EQ(display.GetStageStateCreations(), 0);

    // The plugin base makes its own state first; the gloss-rust states follow.
    display.failStageStateCreation = 1 + 3;
    // Creation 1 is the base's own state, so 1 + 3 fails the third gloss-rust state. The two made
    // just before it are released as base+1 and base+2, and only the base's state survives.
    EXPECT_FALSE(plugin->CreateResources(&kernel));
    EXPECT_EQ(plugin->GetStateCount(), 0u);
    const int base = plugin->GetBaseStageHandle();
    ASSERT_NE(base, 0);
    EXPECT_EQ(display.GetReleasedStates(), (std::vector<int>{base + 1, base + 2}));
    EXPECT_EQ(display.GetTextureStageStates().size(), 1u) << "only the base's state is left";
    // A material needs all four.
    display.failStageStateCreation = display.GetStageStateCreations() + 1;
    // Failing the next creation means CreateMaterial cannot get all four states, so it returns
    // null.
    EXPECT_EQ(plugin->CreateMaterial(&Shared().manager, &kernel), nullptr);

    // The next attempt makes all four.
    EXPECT_TRUE(plugin->CreateResources(&kernel));
    // Without an injected failure, the retry makes all four states, for five in total with the
    // base's.
    EXPECT_EQ(plugin->GetStateCount(), 4u);
    EXPECT_EQ(display.GetTextureStageStates().size(), 5u);
    plugin->ReleaseReference();
    // Dropping the plugin's reference releases all five states.
    EXPECT_TRUE(display.GetTextureStageStates().empty()) << "the plugin released everything";
}

}  // namespace
