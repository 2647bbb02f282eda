// The material type table and the registration of the material plugins.
#include "material/material_types.h"

#include <new>
#include <string>

#include "engine/material.h"
#include "material/bump_material.h"
#include "material/gloss_rust_material.h"
#include "material/multi_pfx_material.h"
#include "material/no_fog_material.h"
#include "material/one_texture_base.h"
#include "material/one_texture_materials.h"
#include "material/vs_material.h"

namespace Nimb {

namespace {

// Holds the text of one type; kTypeTexts is indexed by MaterialTypeIndex, so its rows must stay in
// the enum's order.
struct TypeText {
    const char* name;
    const char* id;
};

// Identifiers keep their letter case as written.
constexpr TypeText kTypeTexts[kMaterialTypeCount] = {
    {"tgroundonetex", "DA44C646-FC2D-4c53-B72D-198C105678FD"},
    {"tonetexnoalpha", "4BB6C98F-6FDF-4cb9-9CE2-7E40B2A78626"},
    {"tglossrust", "AFCA4E1B-811A-56EE-89E4-CAB13F9B6712"},
    {"tmpfx", "643AFE90-426A-46EE-C19F-FFA0A471ABD7"},
    {"groundbase", "C271BEBB-D17E-4ebe-9582-D531F1E23727"},
    {"nofogtex", "AB84944B-00A6-4a18-8BAF-4664E98075AA"},
    {"tbumpenv", "0ECEE41C-76E7-47fd-ADBB-0E938E809C03"},
    {"tbumptex", "E34011F3-C721-48ba-B3C0-19621E408CBD"},
    {"tbumpgloss", "F7478888-C721-48AB-B3C0-19621E66554E"},
    {"tgroundonetexvs", "098CAC93-B655-4927-843A-EBA2B2E462B5"},
    {"tbumpcoltex", "5664ACF0-6344-4f1a-8D9C-B9E4EF8413CF"},
    {"tbumpglosscol", "567CCE9E-0455-41b5-AEAC-7B1DAEE825E3"},
};

// Each maker returns null when allocation fails; the caller drops the pointer, because the plugin
// system owns the plugin once it is made.
MaterialPlugin* NewColorOneTexture() {
    return new (std::nothrow) VelmarColorOneTextureMaterialPlugin;
}
MaterialPlugin* NewColorOneTextureVS() {
    return new (std::nothrow) VelmarColorOneTextureVSMaterialPlugin;
}
MaterialPlugin* NewOneTexNoAlpha() { return new (std::nothrow) VelmarOneTexNoAlphaMaterialPlugin; }
MaterialPlugin* NewGlossRust() { return new (std::nothrow) VelmarGlossRustMaterialPlugin; }
MaterialPlugin* NewMultiPFX() { return new (std::nothrow) VelmarMultiPFXMaterialPlugin; }
MaterialPlugin* NewNoFog() { return new (std::nothrow) VelmarNoFogMaterialPlugin; }
MaterialPlugin* NewBump() { return new (std::nothrow) VelmarBumpMaterialPlugin; }
MaterialPlugin* NewBumpEnv() { return new (std::nothrow) VelmarBumpEnvMaterialPlugin; }
MaterialPlugin* NewBumpGloss() { return new (std::nothrow) VelmarBumpGlossMaterialPlugin; }
MaterialPlugin* NewBumpColor() { return new (std::nothrow) VelmarBumpColorMaterialPlugin; }
MaterialPlugin* NewBumpGlossCol() { return new (std::nothrow) VelmarBumpGlossColMaterialPlugin; }

// The plugin of each type that has one.
struct PluginMaker {
    MaterialTypeIndex type;
    MaterialPlugin* (*make)();
};
// kTypeGroundBase has no maker, so no plugin of that type is made here. The order of this list
// does not matter, because the registration loop follows kPluginRegistrationOrder.
constexpr PluginMaker kMakers[] = {
    {kTypeColorOneTexture, NewColorOneTexture},
    {kTypeColorOneTextureVS, NewColorOneTextureVS},
    {kTypeOneTexNoAlpha, NewOneTexNoAlpha},
    {kTypeGlossRust, NewGlossRust},
    {kTypeMultiPFX, NewMultiPFX},
    {kTypeNoFog, NewNoFog},
    {kTypeBump, NewBump},
    {kTypeBumpEnv, NewBumpEnv},
    {kTypeBumpGloss, NewBumpGloss},
    {kTypeBumpColor, NewBumpColor},
    {kTypeBumpGlossCol, NewBumpGlossCol},
};

}  // namespace

const MaterialType* MaterialTypes() {
    // Built once and kept for the process: the plugins hold these names.
    static const MaterialType* types = [] {
        auto* table = new MaterialType[kMaterialTypeCount];
        for (int i = 0; i < kMaterialTypeCount; ++i) {
            table[i].typeName = kTypeTexts[i].name;
            // The temporary string lives to the end of the full expression, so its text is still
            // alive when it reaches the PString assignment; for "tmpfx" the suffix is "m.tmpfx".
            table[i].decoratedSuffix = (std::string("m.") + kTypeTexts[i].name).c_str();
            table[i].id = UId(kTypeTexts[i].id);
        }
        return table;
    }();
    return types;
}

const PString& RustAgeName() {
    // The name is made on the heap and never destroyed, so the reference stays valid even while
    // other static objects are torn down.
    static const PString* name = new PString("RustAge");
    return *name;
}

// This order differs from table order: kTypeBumpColor, index 10, is registered first and
// kTypeNoFog last.
const MaterialTypeIndex kPluginRegistrationOrder[kPluginCount] = {
    kTypeBumpColor, kTypeBumpGlossCol, kTypeColorOneTexture, kTypeColorOneTextureVS,
    kTypeBumpGloss, kTypeBump,         kTypeBumpEnv,         kTypeOneTexNoAlpha,
    kTypeGlossRust, kTypeMultiPFX,     kTypeNoFog,
};

std::size_t RegisterMaterialPlugins() {
    static bool done = false;
    if (done)
        return 0;
    // The flag is set before any plugin is made, so a nested call made during construction also
    // returns 0.
    done = true;
    // The engine registers its own plain type before any program plugin.
    new (std::nothrow) PlainOneTextureMaterialPlugin;
    // A plugin that cannot be allocated is left out; the others still come.
    std::size_t registered = 0;
    // For each type in order, all eleven makers are scanned. A maker that returns null adds
    // nothing, and the count never includes the plain plugin made above.
    for (MaterialTypeIndex type : kPluginRegistrationOrder)
        for (const PluginMaker& maker : kMakers)
            if (maker.type == type && maker.make() != nullptr)
                ++registered;
    return registered;
}

}  // namespace Nimb
