// The material framework: the type table, the plugins' registration and
// fallbacks, stage-state creation, binding by pass, equality across classes,
// the light-list and vector routines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/plugin.h"
#include "engine/vector_math.h"
#include "material/ground_base_material.h"
#include "material/material_support.h"
#include "material/one_texture_materials.h"
#include "tests/material/material_test_support.h"

namespace {

using materialtest::Held;
using materialtest::Shared;

// Each row pairs a type index with its short name and identifier text. The loop checks the
// engine's table row by row: the type name, a decorated suffix of "m." plus that name (for example
// "m.tmpfx"), the identifier's text round-tripping unchanged, and the identifier being valid.
TEST(MaterialTypes, TableAsListed) {
    struct Row {
        Nimb::MaterialTypeIndex index;
        const char* name;
        const char* id;
    } rows[] = {
        {Nimb::kTypeColorOneTexture, "tgroundonetex", "DA44C646-FC2D-4c53-B72D-198C105678FD"},
        {Nimb::kTypeOneTexNoAlpha, "tonetexnoalpha", "4BB6C98F-6FDF-4cb9-9CE2-7E40B2A78626"},
        {Nimb::kTypeGlossRust, "tglossrust", "AFCA4E1B-811A-56EE-89E4-CAB13F9B6712"},
        {Nimb::kTypeMultiPFX, "tmpfx", "643AFE90-426A-46EE-C19F-FFA0A471ABD7"},
        {Nimb::kTypeGroundBase, "groundbase", "C271BEBB-D17E-4ebe-9582-D531F1E23727"},
        {Nimb::kTypeNoFog, "nofogtex", "AB84944B-00A6-4a18-8BAF-4664E98075AA"},
        {Nimb::kTypeBumpEnv, "tbumpenv", "0ECEE41C-76E7-47fd-ADBB-0E938E809C03"},
        {Nimb::kTypeBump, "tbumptex", "E34011F3-C721-48ba-B3C0-19621E408CBD"},
        {Nimb::kTypeBumpGloss, "tbumpgloss", "F7478888-C721-48AB-B3C0-19621E66554E"},
        {Nimb::kTypeColorOneTextureVS, "tgroundonetexvs", "098CAC93-B655-4927-843A-EBA2B2E462B5"},
        {Nimb::kTypeBumpColor, "tbumpcoltex", "5664ACF0-6344-4f1a-8D9C-B9E4EF8413CF"},
        {Nimb::kTypeBumpGlossCol, "tbumpglosscol", "567CCE9E-0455-41b5-AEAC-7B1DAEE825E3"},
    };
    // Every type index must have exactly one row, so a type added to the engine without a row here
    // fails before the loop runs.
    ASSERT_EQ(std::size(rows), std::size_t(Nimb::kMaterialTypeCount));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Nimb::MaterialType& type = Nimb::GetMaterialType(row.index);
        EXPECT_STREQ(type.typeName.c_str(), row.name);
        EXPECT_EQ(std::string(type.decoratedSuffix.c_str()), std::string("m.") + row.name);
        EXPECT_EQ(type.id.Text(), row.id);
        EXPECT_TRUE(type.id.IsValid());
    }
    EXPECT_STREQ(Nimb::RustAgeName().c_str(), "RustAge");
    // The identifier's bytes do not depend on the letter case it is written in.
    EXPECT_EQ(Nimb::UId("da44c646-fc2d-4C53-b72d-198c105678fd"),
              Nimb::GetMaterialType(Nimb::kTypeColorOneTexture).id);
    // The first string is one character short of the full identifier, and the second has '+' where
    // a hyphen belongs. Both must be rejected.
    EXPECT_FALSE(Nimb::UId("DA44C646-FC2D-4c53-B72D-198C105678F").IsValid());
    EXPECT_FALSE(Nimb::UId("DA44C646+FC2D-4c53-B72D-198C105678FD").IsValid());
}

TEST(MaterialTypes, RegistrationOrder) {
    // A registration must already have happened for the second RegisterMaterialPlugins call to
    // return 0. Shared() is called before reading anything.
    Shared();
    const Nimb::MaterialTypeIndex expected[] = {
        Nimb::kTypeBumpColor,         Nimb::kTypeBumpGlossCol,  Nimb::kTypeColorOneTexture,
        Nimb::kTypeColorOneTextureVS, Nimb::kTypeBumpGloss,     Nimb::kTypeBump,
        Nimb::kTypeBumpEnv,           Nimb::kTypeOneTexNoAlpha, Nimb::kTypeGlossRust,
        Nimb::kTypeMultiPFX,          Nimb::kTypeNoFog};
    // The eleven expected entries leave out kTypeGroundBase, which is in the twelve-row type table
    // but is never registered as a plugin.
    ASSERT_EQ(std::size(expected), Nimb::kPluginCount);
    for (std::size_t i = 0; i < Nimb::kPluginCount; ++i)
        EXPECT_EQ(Nimb::kPluginRegistrationOrder[i], expected[i]) << i;
    EXPECT_EQ(Nimb::RegisterMaterialPlugins(), 0u) << "a second call registers nothing";

    // The registry holds the engine's plain type, then the eleven plugins
    // in the export's order.
    const std::vector<std::string> names =
        Nimb::PluginBase::ListPluginTypes(Nimb::kMaterialTypeKind);
    // The plain "onetex" type comes first. The eleven names after it follow
    // kPluginRegistrationOrder exactly, each spelled as in the type table.
    const std::vector<std::string> wanted = {"onetex",        "tbumpcoltex",     "tbumpglosscol",
                                             "tgroundonetex", "tgroundonetexvs", "tbumpgloss",
                                             "tbumptex",      "tbumpenv",        "tonetexnoalpha",
                                             "tglossrust",    "tmpfx",           "nofogtex"};
    EXPECT_EQ(names, wanted);

    // Found by identifier as well, in any letter case.
    Nimb::PluginType* vs = Nimb::PluginBase::LookupPluginTypeById(
        Nimb::kMaterialTypeKind, "098cac93-b655-4927-843a-ebA2B2E462B5");
    // The identifier was passed partly in lower and partly in upper case, yet it still finds the
    // type. The reference the lookup hands back is released at the end.
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(vs->Name(), "tgroundonetexvs");
    vs->ReleaseReference();
}

TEST(MaterialTypes, UnsupportedTypesFallBack) {
    // Each row names a type, a way to strip the display further, and the type name IsSupported
    // must report as the fallback. The manager must then build a material of that fallback type.
    struct Row {
        const char* name;
        const char* type;
        void (*configure)(Nimb::Display&);
        const char* fallback;
    } rows[] = {
        {"VS without vertex programs", "tgroundonetexvs", [](Nimb::Display&) {}, "tgroundonetex"},
        {"gloss-rust without capability 1", "tglossrust", [](Nimb::Display&) {}, "onetex"},
        {"multi-texture with one texture unit", "tmpfx",
         [](Nimb::Display& d) { d.SetNumTextureUnits(1); }, "onetex"},
    };
    Shared();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh display for each row keeps one row's settings from leaking into the next. The
        // first two rows leave it untouched, and the third cuts it to one texture unit.
        Nimb::Display display;  // no capabilities
        row.configure(display);
        Nimb::PluginType* type =
            Nimb::PluginBase::LookupPluginType(Nimb::kMaterialTypeKind, row.type);
        auto* plugin = dynamic_cast<Nimb::MaterialPlugin*>(type);
        ASSERT_NE(plugin, nullptr);
        Nimb::PString fallback;
        EXPECT_FALSE(plugin->IsSupported(&display, fallback));
        EXPECT_STREQ(fallback.c_str(), row.fallback);
        plugin->ReleaseReference();

        // The manager substitutes the fallback type.
        Nimb::RenderKernel kernel(nullptr, 0);
        kernel.SetDisplay(&display);
        Nimb::MaterialManager manager;
        manager.SetRenderKernel(&kernel);
        Nimb::Material* material = nullptr;
        // The lookup uses the decorated name of the requested type and still reports kFound, even
        // though the material's own type name becomes the fallback.
        ASSERT_EQ(manager.Lookup(&material, (std::string("Wall.m.") + row.type).c_str()),
                  Nimb::MaterialManager::kFound);
        EXPECT_STREQ(material->GetTypeName().c_str(), row.fallback);
        material->Release();
    }
    // Supported where the capability is there.
    Nimb::PString fallback;
    Nimb::PluginType* vs =
        Nimb::PluginBase::LookupPluginType(Nimb::kMaterialTypeKind, "tgroundonetexvs");
    // The shared fixture's display passes the same check that the bare display failed in the first
    // row.
    EXPECT_TRUE(dynamic_cast<Nimb::MaterialPlugin*>(vs)->IsSupported(&Shared().display, fallback));
    vs->ReleaseReference();
}

TEST(MaterialManager, NamesTypesAndNullMaterials) {
    Nimb::MaterialManager& manager = Shared().manager;
    Nimb::Material* a = nullptr;
    Nimb::Material* b = nullptr;
    ASSERT_EQ(manager.Lookup(&a, "Wall.m.tgroundonetex"), Nimb::MaterialManager::kFound);
    ASSERT_EQ(manager.Lookup(&b, "Wall.m.tgroundonetex"), Nimb::MaterialManager::kFound);
    // Both lookups of one decorated name return the same pointer, yet each lookup is matched by
    // its own Release below.
    EXPECT_EQ(a, b) << "one instance per decorated name";
    EXPECT_NE(dynamic_cast<Nimb::VelmarColorOneTextureMaterial*>(a), nullptr);
    EXPECT_NE(a->GetPlugin(), nullptr);
    a->Release();
    b->Release();

    Nimb::Material* none = nullptr;
    // An unknown type suffix, and a name with no ".m." part at all, both give kUnknown.
    EXPECT_EQ(manager.Lookup(&none, "Wall.m.nosuchtype"), Nimb::MaterialManager::kUnknown);
    EXPECT_EQ(manager.Lookup(&none, "Wall"), Nimb::MaterialManager::kUnknown);

    // A plugin that cannot make its material: the null material stands in.
    Nimb::VertexProgramManager* programs = Shared().display.GetVertexProgramManager();
    Nimb::Display display;
    display.SetCapability(Nimb::kCapabilityVertexPrograms, true);
    display.hasProgramManager = false;
    Nimb::RenderKernel kernel(nullptr, 0);
    kernel.SetDisplay(&display);
    Nimb::MaterialManager local;
    local.SetRenderKernel(&kernel);
    ASSERT_EQ(local.Lookup(&none, "Wall.m.tgroundonetexvs"), Nimb::MaterialManager::kFound);
    EXPECT_NE(dynamic_cast<Nimb::NullMaterial*>(none), nullptr);
    EXPECT_STREQ(none->GetTypeName().c_str(), "tgroundonetexvs");
    none->Release();
    ASSERT_NE(programs, nullptr);
}

// A colour one-texture plugin of the test's own, dropped at the end.
struct OwnPlugin {
    // The plugin is built directly rather than taken from the registry, so its stage handle and
    // remembered display start untouched by other tests. The destructor drops the one reference.
    OwnPlugin() : plugin(new Nimb::VelmarColorOneTextureMaterialPlugin) {}
    ~OwnPlugin() { plugin->ReleaseReference(); }
    // Copying is deleted because two copies would each release the same plugin.
    OwnPlugin(const OwnPlugin&) = delete;
    OwnPlugin& operator=(const OwnPlugin&) = delete;
    Nimb::VelmarColorOneTextureMaterialPlugin* plugin;
};

TEST(MaterialFramework, CreateResourcesOnceAndOnlyWithAKernel) {
    Nimb::Display first, second;
    Nimb::RenderKernel kernel1(nullptr, 0), kernel2(nullptr, 0);
    kernel1.SetDisplay(&first);
    kernel2.SetDisplay(&second);
    {
        OwnPlugin own;
        // With no kernel nothing is created: the handle stays 0 and no display is remembered.
        own.plugin->CreateResources(nullptr);
        EXPECT_EQ(own.plugin->GetStageHandle(), 0);
        EXPECT_EQ(own.plugin->GetStateDisplay(), nullptr);

        own.plugin->CreateResources(&kernel1);
        const int handle = own.plugin->GetStageHandle();
        EXPECT_NE(handle, 0);
        // The creation count on the first display is taken between two calls with the same kernel.
        // The second call must reuse the handle without creating again.
        const int made = first.GetStageStateCreations();
        own.plugin->CreateResources(&kernel1);
        EXPECT_EQ(own.plugin->GetStageHandle(), handle);
        EXPECT_EQ(first.GetStageStateCreations(), made) << "made once";
        const auto& state = first.GetTextureStageStates().at(handle);
        EXPECT_EQ(state.stage, 0);
        // Only stage 0 is programmed. Its colour and alpha arguments are compared whole against
        // the expected values.
        EXPECT_EQ(state.color, Nimb::TextureArgs(0, 2, Nimb::kModeColor, 1, {0, 0, 0}, {0, 0, 2},
                                                 {0, 3, 3}, {0, 3, 3}));
        EXPECT_EQ(state.alpha, Nimb::TextureArgs(0, 1, Nimb::kModeAlpha, 1, {0, 1, 0}, {0, 1, 2},
                                                 {0, 3, 3}, {0, 3, 3}));

        // The remembered display is the latest; the handle stays.
        own.plugin->CreateResources(&kernel2);
        // A call through a second kernel replaces the remembered display but creates nothing
        // there. The second display's count stays 0, and the handle is still the one made on the
        // first.
        EXPECT_EQ(own.plugin->GetStateDisplay(), &second);
        EXPECT_EQ(own.plugin->GetStageHandle(), handle);
        EXPECT_EQ(second.GetStageStateCreations(), 0);
    }
    // A state that failed leaves handle 0 and the material is made anyway.
    Nimb::Display failing;
    failing.failStageStateCreation = 2;  // the base's state is the first
    Nimb::RenderKernel kernel3(nullptr, 0);
    kernel3.SetDisplay(&failing);
    Nimb::MaterialManager manager;
    manager.SetRenderKernel(&kernel3);
    OwnPlugin own;
    // CreateMaterial goes through the plugin's resource creation. With the second creation
    // failing, the material still comes back, and both it and the plugin carry handle 0.
    Held<Nimb::Material> material(own.plugin->CreateMaterial(&manager, &kernel3));
    ASSERT_NE(material.get(), nullptr);
    EXPECT_EQ(own.plugin->GetStageHandle(), 0);
    EXPECT_EQ(static_cast<Nimb::OneTextureMaterial*>(material.get())->GetStageHandle(), 0);
}

TEST(MaterialFramework, BindAndUnbindOnlyForPassZero) {
    // For each type, passes 1 and 2 must leave the log unchanged. Pass 0 must add at least one
    // entry, and unbinding pass 0 must restore the render state captured just before the bind.
    Nimb::Display& display = Shared().display;
    for (const char* type : {"tgroundonetex", "tonetexnoalpha", "tgroundonetexvs", "tmpfx",
                             "nofogtex", "tglossrust"}) {
        SCOPED_TRACE(type);
        Held<Nimb::Material> material(materialtest::Make(type));
        ASSERT_NE(material.get(), nullptr);
        // The log length is marked rather than cleared, so only entries added by these calls are
        // counted.
        const std::size_t mark = display.GetLog().size();
        material->Bind(&display, nullptr, 1);
        material->Unbind(&display, nullptr, 1);
        material->Bind(&display, nullptr, 2);
        EXPECT_EQ(display.GetLog().size(), mark) << "pass 1 and up change nothing";
        const Nimb::Display::RenderState before = display.GetRenderState();
        material->Bind(&display, nullptr, 0);
        EXPECT_GT(display.GetLog().size(), mark);
        material->Unbind(&display, nullptr, 0);
        EXPECT_EQ(display.GetRenderState(), before);
    }
}

TEST(MaterialFramework, EqualityAcrossClasses) {
    // Equality is checked per class and is not symmetric. A one-texture material differs from the
    // no-alpha, no-fog and multi-texture ones, in whichever direction that is tested here.
    Held<Nimb::Material> colour(materialtest::Make("tgroundonetex"));
    Held<Nimb::Material> colour2(materialtest::Make("tgroundonetex"));
    Held<Nimb::Material> opaque(materialtest::Make("tonetexnoalpha"));
    Held<Nimb::Material> noFog(materialtest::Make("nofogtex"));
    Held<Nimb::Material> multi(materialtest::Make("tmpfx"));
    EXPECT_TRUE(colour->IsEqual(colour2.get()));
    EXPECT_FALSE(colour->IsEqual(opaque.get()));
    EXPECT_FALSE(colour->IsEqual(noFog.get()));
    EXPECT_FALSE(noFog->IsEqual(colour.get()));
    EXPECT_FALSE(multi->IsEqual(colour.get()));

    // A ground-base material compares the fields of a derived one.
    Nimb::VelmarGroundBaseMaterial ground(Nimb::GetMaterialType(Nimb::kTypeGroundBase).typeName,
                                          &Shared().manager, nullptr, nullptr, nullptr);
    // The ground base is built directly, with no kernel or plugin pointers. It is then compared
    // against the colour material viewed as its ground-base part.
    auto* derived = static_cast<Nimb::VelmarGroundBaseMaterial*>(colour.get());
    // The derived material's stage handle is cleared first, so that only the depth-write and
    // alpha-test settings are left to tell the two apart.
    derived->SetStageHandle(0);
    EXPECT_TRUE(ground.IsEqual(derived));
    // The comparison holds in one direction only: the derived class's IsEqual rejects the base.
    EXPECT_FALSE(derived->IsEqual(&ground)) << "the base is not a colour one-texture material";
    derived->SetDepthWrite(false);
    EXPECT_FALSE(ground.IsEqual(derived));
    // Depth write is restored first, so the failure that follows is caused by alpha test alone.
    derived->SetDepthWrite(true);
    derived->SetAlphaTest(true);
    EXPECT_FALSE(ground.IsEqual(derived));
}

TEST(MaterialFramework, CloneCopiesTheOneTextureState) {
    Held<Nimb::Material> colour(materialtest::Make("tgroundonetex"));
    auto* ground = static_cast<Nimb::VelmarGroundBaseMaterial*>(colour.get());
    // The texture is made here and released at the end of the test, after the first copy has gone
    // out of scope.
    Nimb::Texture* texture = new Nimb::Texture("wall.texture", &Shared().display);
    // SetTexture returns 0 when slot 0 accepts the texture with 1.0f as its third argument.
    ASSERT_EQ(colour->SetTexture(0, texture, 1.0f), 0);
    colour->SetBlendFunction(2, 3);
    {
        Held<Nimb::Material> copy(colour->Clone());
        ASSERT_NE(copy.get(), nullptr);
        EXPECT_NE(copy.get(), colour.get());
        // The copy points at the same texture object, not at a new texture.
        EXPECT_EQ(copy->GetTexture(0), texture);
        EXPECT_EQ(copy->GetBlendSource(), 2);
        EXPECT_TRUE(copy->IsEqual(colour.get()));
    }
    // The derived classes leave the ground-base settings at their defaults.
    ground->SetDepthWrite(false);
    // The original's depth write was switched off, but the copy comes back with depth write on.
    // The two therefore no longer compare equal.
    Held<Nimb::Material> copy(colour->Clone());
    EXPECT_TRUE(static_cast<Nimb::VelmarGroundBaseMaterial*>(copy.get())->GetDepthWrite());
    EXPECT_FALSE(copy->IsEqual(colour.get()));
    texture->Release();
}

TEST(MaterialFramework, StrongestLightAndAmbientSum) {
    // Light's first argument is the light type that StrongestLight and AmbientSum filter on; the
    // other three are the colour.
    Nimb::DisplayLight a = materialtest::Light(3, 0.5f, 0.5f, 0.5f);
    Nimb::DisplayLight b = materialtest::Light(3, 0.5f, 0.5f, 0.5f);  // as bright as a
    Nimb::DisplayLight spot = materialtest::Light(2, 1, 1, 1);
    Nimb::DisplayLight brighter = materialtest::Light(3, 1, 0.5f, 0.5f);
    Nimb::LightList lights;
    lights.Add(&spot);
    lights.Add(&a);
    lights.Add(&b);
    // A tie keeps the light added first, and a type-2 query finds spot even though it sits ahead
    // of the type-3 lights.
    EXPECT_EQ(Nimb::StrongestLight(&lights, 3), &a) << "the first of equal lights";
    EXPECT_EQ(Nimb::StrongestLight(&lights, 2), &spot);
    EXPECT_EQ(Nimb::StrongestLight(nullptr, 3), nullptr);
    // Past the first block of 13.
    std::vector<Nimb::DisplayLight> filler(12, materialtest::Light(0, 0, 0, 0));
    for (auto& light : filler)
        lights.Add(&light);
    lights.Add(&brighter);
    EXPECT_EQ(Nimb::StrongestLight(&lights, 3), &brighter);

    Nimb::Display display;
    // Scene ambient 0.2 rises to 0.3 when only a is counted, and to 0.4 when the every-type form
    // also counts spot. Alpha stays at 1.
    display.SetSceneAmbient({0.2f, 0.2f, 0.2f, 1});
    Nimb::LightList few;
    few.Add(&a);     // type 3: counted
    few.Add(&spot);  // type 2: counted only by the every-type form
    const Nimb::Color some = Nimb::AmbientSum(&display, &few, false);
    EXPECT_FLOAT_EQ(some.r, 0.3f);
    EXPECT_FLOAT_EQ(some.a, 1.0f);
    EXPECT_FLOAT_EQ(Nimb::AmbientSum(&display, &few, true).r, 0.4f);
}

TEST(VectorMath, MatrixFromValuesAndLength) {
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = float(i + 1);
    // m[1] is 5, the fifth value, and m[4] is 2. The values are therefore read row by row and
    // stored transposed.
    const Nimb::Matrix4 m = Nimb::MatrixFromValues(values);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[1], 5);
    EXPECT_EQ(m[2], 9);
    EXPECT_EQ(m[3], 13);
    EXPECT_EQ(m[4], 2);

    EXPECT_NEAR(Nimb::VectorLength({3, 4, 0}), 5.0f, 0.01f);
    EXPECT_EQ(Nimb::VectorLength({0, 0, 0}), 0.0f);

    // Inverse, product, point transform and the eye position.
    Nimb::Matrix4 t;
    // A translation by (1, 2, 3) is held in elements 12 to 14. Multiplying by its inverse must
    // give the identity to within 1e-6.
    t[12] = 1;
    t[13] = 2;
    t[14] = 3;
    Nimb::Matrix4 inverse;
    ASSERT_TRUE(t.Invert(inverse));
    Nimb::Matrix4 product;
    Nimb::Matrix4Multiply(t, inverse, product);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product[i], Nimb::Matrix4::Identity()[i], 1e-6f) << i;
    const Nimb::Vector3 p = Nimb::TransformPoint({1, 1, 1}, t);
    // The point (1, 1, 1) moved by (1, 2, 3) gives (2, 3, 4). The eye in object space is the
    // negated translation, (-1, -2, -3).
    EXPECT_EQ(p, (Nimb::Vector3{2, 3, 4}));
    EXPECT_EQ(Nimb::EyeInObjectSpace(t), (Nimb::Vector3{-1, -2, -3}));
    Nimb::Matrix4 singular;
    // An all-zero matrix cannot be inverted, so Invert returns false.
    singular.m.fill(0);
    EXPECT_FALSE(singular.Invert(inverse));

    // Clamping limits each channel to the range 0 to 1. The product multiplies channel by channel,
    // alpha included, so 4 × 0.5 gives 2.
    const Nimb::Color c = Nimb::ColorClamp({-1, 0.5f, 2, 1});
    EXPECT_EQ(c, (Nimb::Color{0, 0.5f, 1, 1}));
    EXPECT_EQ(Nimb::ColorProduct({1, 2, 3, 4}, {2, 2, 2, 0.5f}), (Nimb::Color{2, 4, 6, 2}));
}

}  // namespace
