// The multi-texture material: the second texture at index 12, equality,
// the declared vertex type its chunks share, and the plugin's two states.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/kernel/file.h"
#include "engine/resource.h"
#include "material/multi_pfx_material.h"
#include "platform/file_system.h"
#include "tests/material/material_test_support.h"

namespace {

using materialtest::Held;
using materialtest::Shared;
using Nimb::VelmarMultiPFXMaterial;

// Returns null when the material is not the multi-texture type, so the ASSERT_NE on the result
// doubles as a type check.
VelmarMultiPFXMaterial* AsMulti(Nimb::Material* m) {
    return dynamic_cast<VelmarMultiPFXMaterial*>(m);
}

TEST(MultiPFXMaterial, SecondTextureAtIndexTwelve) {
    Nimb::Display& display = Shared().display;
    Held<Nimb::Material> material(materialtest::Make("tmpfx"));
    VelmarMultiPFXMaterial* multi = AsMulti(material.get());
    ASSERT_NE(multi, nullptr);
    // IsLoaded is expected to report 4 while index 12 is empty and 0 once a texture is there.
    EXPECT_EQ(multi->IsLoaded(), 4) << "no second texture yet";

    Nimb::Texture* first = new Nimb::Texture("detail.texture", &display);
    // The priority is set before the texture is attached, and the texture is expected to take on
    // the material's 2.0.
    multi->SetResourcePriority(2.0f);
    EXPECT_EQ(multi->SetTexture(12, first, 0.5f), 0);
    EXPECT_EQ(multi->GetTexture(12), first);
    EXPECT_EQ(first->priority, 2.0f);
    ASSERT_NE(multi->GetTextureDefinition(12), nullptr);
    EXPECT_STREQ(multi->GetTextureDefinition(12)->fileName.c_str(), "detail.texture");
    // With a texture at index 12 the material now reports itself loaded.
    EXPECT_EQ(multi->IsLoaded(), 0);

    // A null texture changes nothing.
    EXPECT_EQ(multi->SetTexture(12, nullptr, 1.0f), 3);
    // A null texture returns 3 and leaves the earlier texture in place, unlike a failed lookup by
    // name, which empties the slot.
    EXPECT_EQ(multi->GetTexture(12), first);

    // Other indexes go to the one-texture base.
    EXPECT_EQ(multi->SetTexture(0, first, 1.0f), 0);
    // Index 0 is served by the one-texture base, which holds the same texture object as index 12.
    EXPECT_EQ(multi->GetTexture(0), first);

    // By name: an unknown name leaves index 12 empty; a known one loads.
    Nimb::Texture* known = new Nimb::Texture("known.texture", &display);
    Shared().manager.AddTexture(known);
    // The name is not known to the manager, so the call returns 3 and clears index 12. IsLoaded
    // then goes back to 4.
    EXPECT_EQ(multi->SetTexture(12, nullptr, "unknown.texture", 1.0f, ""), 3);
    EXPECT_EQ(multi->GetTexture(12), nullptr);
    EXPECT_EQ(multi->IsLoaded(), 4);
    // Found among the textures added to the shared manager, with no database given.
    EXPECT_EQ(multi->SetTexture(12, nullptr, "known.texture", 1.0f, ""), 0);
    EXPECT_EQ(multi->GetTexture(12), known);
    // Still -1 because no alpha hint has been cached yet.
    EXPECT_EQ(multi->GetAlphaHint(), -1);

    // Duplicating gives the material a copy of its own.
    EXPECT_EQ(multi->DuplicateTexture(12), 0);
    // After duplication, index 12 holds a different texture object carrying the same name.
    EXPECT_NE(multi->GetTexture(12), known);
    EXPECT_EQ(multi->GetTexture(12)->GetName(), "known.texture");
    // Drops the references the test created with new. The Held members release the materials when
    // the test ends.
    known->Release();
    first->Release();
}

TEST(MultiPFXMaterial, TexturesThroughTheDatabase) {
    // A texture the database holds loads; one it lacks leaves index 12 empty.
    std::string dir;
    // A fresh temporary directory holding a one-byte "wall.texture", so only that name can be
    // found.
    ASSERT_EQ(platform::fs::make_temp_directory("r1-tex-", dir), 0);
    std::ofstream(std::filesystem::path(dir) / "wall.texture") << "x";
    // Maps the name "multitex" to the directory, so a database opened under that name looks there.
    // The mapping is removed after the block, before the directory is deleted.
    ASSERT_TRUE(Nimb::File::Subst("multitex", (dir + "/").c_str(), true));
    {
        // Scoped so the database and the material are gone before the mapping and the files are
        // removed.
        Nimb::ResourceDatabase database(Nimb::PString("multitex"));
        Held<Nimb::Material> material(materialtest::Make("tmpfx"));
        EXPECT_EQ(material->SetTexture(12, &database, "wall.texture", 1.0f, ""), 0);
        ASSERT_NE(material->GetTexture(12), nullptr);
        EXPECT_EQ(material->GetTexture(12)->GetName(), "wall.texture");
        // A name the database lacks returns 3 and empties index 12, even though "wall.texture" was
        // loaded there before.
        EXPECT_EQ(material->SetTexture(12, &database, "none.texture", 1.0f, ""), 3);
        EXPECT_EQ(material->GetTexture(12), nullptr);
    }
    Nimb::File::Subst("multitex", nullptr, false);
    std::filesystem::remove_all(dir);
}

TEST(MultiPFXMaterial, EqualityNeedsTheSameSecondTexture) {
    Nimb::Display& display = Shared().display;
    Held<Nimb::Material> a(materialtest::Make("tmpfx"));
    Held<Nimb::Material> b(materialtest::Make("tmpfx"));
    Nimb::Texture* one = new Nimb::Texture("one.texture", &display);
    Nimb::Texture* two = new Nimb::Texture("two.texture", &display);
    ASSERT_EQ(a->SetTexture(12, one, 1.0f), 0);
    ASSERT_EQ(b->SetTexture(12, two, 1.0f), 0);
    // The two materials differ only in their index-12 texture, and that difference alone makes
    // them unequal.
    EXPECT_FALSE(a->IsEqual(b.get()));
    ASSERT_EQ(b->SetTexture(12, one, 1.0f), 0);
    EXPECT_TRUE(a->IsEqual(b.get()));

    // The clone is expected to hold the same texture pointer at index 12, not a copy, and to
    // compare equal to its source.
    Held<Nimb::Material> copy(a->Clone());
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_EQ(copy->GetTexture(12), one);
    EXPECT_TRUE(copy->IsEqual(a.get()));
    one->Release();
    two->Release();
}

TEST(MultiPFXMaterial, ChunksShareTheMaterialsVertexType) {
    Nimb::Display& display = Shared().display;
    Held<Nimb::Material> a(materialtest::Make("tmpfx"));
    Held<Nimb::Material> b(materialtest::Make("tmpfx"));
    // The count taken before any chunk exists, so the check after the chunks are made measures
    // only what these chunks registered.
    const std::size_t registered = display.GetNumRegisteredVertexTypes();
    Held<Nimb::GeometryChunk> a1(materialtest::SmallChunk(a.get()));
    Held<Nimb::GeometryChunk> a2(materialtest::SmallChunk(a.get()));
    Held<Nimb::GeometryChunk> b1(materialtest::SmallChunk(b.get()));
    ASSERT_NE(a1->GetDeclaredVertexType(), nullptr);
    EXPECT_EQ(a1->GetDeclaredVertexType(), a2->GetDeclaredVertexType());
    EXPECT_NE(a1->GetDeclaredVertexType(), b1->GetDeclaredVertexType());
    // Two new registrations for three chunks: one vertex type per material, reused by that
    // material's second chunk.
    EXPECT_EQ(display.GetNumRegisteredVertexTypes(), registered + 2);
    // Type 0 of the chunk carries id 99.
    EXPECT_EQ(a1->GetVertexType(0)->id, 99u);
    // Four items of types 1, 2, 15 and 16. The last is a copy of item 15, so the vertex stays 24
    // bytes.
    EXPECT_EQ(a1->GetVertexType(0)->size, 24u) << "the copied item adds no data";
    EXPECT_EQ(a1->GetVertexSize(), 24u);
    EXPECT_EQ(a1->GetVector3Array(Nimb::kItemNormal).stride, 12u) << "normals kept apart";
    // Chunks of this material are expected to report shared vertex data.
    EXPECT_TRUE(a1->IsVertexDataShared());

    const auto& items = a1->GetDeclaredVertexType()->GetItems();
    ASSERT_EQ(items.size(), 4u);
    const int types[] = {1, 2, 15, 16};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(items[i].itemType, types[i]) << i;
    EXPECT_EQ(items[3].copyOf, 15);
    EXPECT_EQ(items[0].semantic, 1);
}

TEST(MultiPFXMaterial, StagesMadeOnceAndBoundWhileDrawn) {
    // A private display, kernel and manager, so the stage-state counts and the log start empty and
    // the plugin's states do not touch the shared display.
    Nimb::Display display;
    display.SetNumTextureUnits(2);
    Nimb::RenderKernel kernel(nullptr, 0);
    kernel.SetDisplay(&display);
    Nimb::MaterialManager manager;
    manager.SetRenderKernel(&kernel);
    // Made directly rather than through registration, so this test owns it and drops it with
    // ReleaseReference.
    auto* plugin = new Nimb::VelmarMultiPFXMaterialPlugin;
    {
        // Without a kernel: a material whose stage pair holds zeros.
        Held<Nimb::Material> bare(plugin->CreateMaterial(&manager, nullptr));
        // Made without a kernel, so its stage pair is zero. Binding must then apply no stage
        // state; it only disables stage 1 and ends with SetTextureMatrix(1).
        ASSERT_NE(bare.get(), nullptr);
        bare->Bind(&display, nullptr, 0);
        const auto& log = display.GetLog();
        EXPECT_EQ(
            std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.rfind("ApplyTexture", 0) == 0; }),
            0);
        EXPECT_EQ(log.back(), "SetTextureMatrix(1)");
        EXPECT_NE(std::find(log.begin(), log.end(), "DisableTextureStage(1)"), log.end());
        bare->Unbind(&display, nullptr, 0);

        for (int i = 0; i < 5; ++i) {
            Held<Nimb::Material> made(plugin->CreateMaterial(&manager, &kernel));
            ASSERT_NE(made.get(), nullptr);
        }
        // Five materials made with the kernel, yet only two stage states were created: the plugin
        // makes its pair once and every later material reuses it.
        EXPECT_EQ(display.GetStageStateCreations(), 2);
        const auto& pair = plugin->GetStagePair();
        // at() throws when a handle is not among the display's states, so an unknown handle fails
        // the test as well as a wrong stage.
        EXPECT_EQ(display.GetTextureStageStates().at(pair[0]).stage, 0);
        EXPECT_EQ(display.GetTextureStageStates().at(pair[1]).stage, 1);

        // Bound: both states applied, the second texture on stage 1.
        Held<Nimb::Material> made(plugin->CreateMaterial(&manager, &kernel));
        Nimb::Texture* second = new Nimb::Texture("second.texture", &display);
        ASSERT_EQ(made->SetTexture(12, second, 1.0f), 0);
        made->Bind(&display, nullptr, 0);
        // While bound, stage 0 carries the first state of the pair and stage 1 the second, with
        // the index-12 texture drawn on unit 1.
        EXPECT_EQ(display.GetRenderState().stages[0].appliedState, pair[0]);
        EXPECT_EQ(display.GetRenderState().stages[1].appliedState, pair[1]);
        EXPECT_EQ(display.GetDrawValues().textures[1], second);
        EXPECT_TRUE(display.GetRenderState().stages[1].hasTextureMatrix);
        made->Unbind(&display, nullptr, 0);
        // Unbind must return the whole render state to the display defaults, since this display
        // was never prepared otherwise.
        EXPECT_EQ(display.GetRenderState(), Nimb::Display::RenderState{});
        second->Release();
    }
    // Dropping the plugin's reference is expected to release both stage states, leaving the
    // display's table empty.
    plugin->ReleaseReference();
    EXPECT_TRUE(display.GetTextureStageStates().empty());

    // A failure on stage 1 gives back the stage-0 state.
    Nimb::Display failing;
    // With this set to 2, the stage-1 creation fails after the stage-0 state was made.
    failing.failStageStateCreation = 2;
    Nimb::RenderKernel kernel2(nullptr, 0);
    kernel2.SetDisplay(&failing);
    plugin = new Nimb::VelmarMultiPFXMaterialPlugin;
    // Creation fails as a whole: no material is made, the stage-0 state (handle 1) is released,
    // and the pair is left at 0.
    EXPECT_EQ(plugin->CreateMaterial(&manager, &kernel2), nullptr);
    EXPECT_EQ(failing.GetReleasedStates(), std::vector<int>{1});
    EXPECT_EQ(plugin->GetStagePair()[0], 0);
    plugin->ReleaseReference();
}

}  // namespace
