// The plugin export: the engine finds NimbGetPlugins by name and the registry
// then holds the program's material plugins and resource types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/material.h"
#include "engine/os.h"
#include "engine/resource_type.h"
#include "material/material_types.h"
#include "mesh/mesh_resource.h"
#include "platform/process.h"
#include "texture/compress_ascii_resource.h"
#include "validation/data_manager.h"

// Declared with C linkage so the test can call the exported entry directly by its unmangled name.
extern "C" void NimbGetPlugins();

namespace {

// The expected facts for one resource type. isClass checks the dynamic class of a resource the
// type creates, since the class cannot be read back from the type itself.
struct TypeRow {
    const char* name;
    const char* id;
    std::size_t size;  // of the type's resource class
    bool (*isClass)(Nimb::Resource*);
};

// One instantiation per class gives the table a plain function pointer for each row.
template <class R>
bool Is(Nimb::Resource* resource) {
    return dynamic_cast<R*>(resource) != nullptr;
}

}  // namespace

TEST(PluginExport, TheEngineLoadsThePluginsThroughTheExport) {
    // Nothing may be registered before Init, so the lists checked below come from starting the OS
    // object alone.
    ASSERT_TRUE(Nimb::PluginBase::ListPluginTypes(Nimb::kMaterialTypeKind).empty());
    // Starting the engine's OS object loads the program's plugins.
    Nimb::OS os("VelmarUtil", "-NullRender");
    ASSERT_TRUE(os.Init());

    // The engine's own plain type, then the eleven plugins in the export's order.
    const std::vector<std::pair<std::string, std::string>> materials = {
        {"onetex", "3F0B9C52-8E14-4A7D-B6C1-52D9E0A4F713"},
        {"tbumpcoltex", "5664ACF0-6344-4f1a-8D9C-B9E4EF8413CF"},
        {"tbumpglosscol", "567CCE9E-0455-41b5-AEAC-7B1DAEE825E3"},
        {"tgroundonetex", "DA44C646-FC2D-4c53-B72D-198C105678FD"},
        {"tgroundonetexvs", "098CAC93-B655-4927-843A-EBA2B2E462B5"},
        {"tbumpgloss", "F7478888-C721-48AB-B3C0-19621E66554E"},
        {"tbumptex", "E34011F3-C721-48ba-B3C0-19621E408CBD"},
        {"tbumpenv", "0ECEE41C-76E7-47fd-ADBB-0E938E809C03"},
        {"tonetexnoalpha", "4BB6C98F-6FDF-4cb9-9CE2-7E40B2A78626"},
        {"tglossrust", "AFCA4E1B-811A-56EE-89E4-CAB13F9B6712"},
        {"tmpfx", "643AFE90-426A-46EE-C19F-FFA0A471ABD7"},
        {"nofogtex", "AB84944B-00A6-4a18-8BAF-4664E98075AA"},
    };
    std::vector<std::string> names;
    for (const auto& m : materials)
        names.push_back(m.first);
    // The expected order is onetex first, then the plugins in the order the list above gives.
    EXPECT_EQ(Nimb::PluginBase::ListPluginTypes(Nimb::kMaterialTypeKind), names);
    for (const auto& [name, id] : materials) {
        SCOPED_TRACE(name);
        PluginTypeRef plugin(Nimb::kMaterialTypeKind, name.c_str());
        ASSERT_NE(plugin.Get(), nullptr);
        EXPECT_EQ(plugin.Get()->TypeId(), id);
        EXPECT_NE(dynamic_cast<Nimb::MaterialPlugin*>(plugin.Get()), nullptr);
    }

    // "lm.txt" and "lm" share one type id and one resource class.
    const TypeRow types[] = {
        {"im", "B9E68EA1-56A3-4a6d-9D5D-C5C020F944E6", sizeof(Velmar::VelmarIndexedMeshResource),
         Is<Velmar::VelmarIndexedMeshResource>},
        {"pm", "2E8739F0-412F-48c2-9F71-912B659C58B6",
         sizeof(Velmar::VelmarProgressiveMeshResource), Is<Velmar::VelmarProgressiveMeshResource>},
        {"lm.txt", "8FCC40D7-8BDD-4d14-B528-65692F5DF710",
         sizeof(Velmar::VelmarIndexedMeshLODResource), Is<Velmar::VelmarIndexedMeshLODResource>},
        {"lm", "8FCC40D7-8BDD-4d14-B528-65692F5DF710", sizeof(Velmar::VelmarIndexedMeshLODResource),
         Is<Velmar::VelmarIndexedMeshLODResource>},
        {"convert-tex.txt", "A6805E60-4C54-1278-1111-00010251467D", sizeof(CompressAsciiResource),
         Is<CompressAsciiResource>},
    };
    // After the engine's bitmap type, in the export's order.
    EXPECT_EQ(Nimb::PluginBase::ListPluginTypes(Nimb::kResourceTypeKind),
              (std::vector<std::string>{"bmp", "im", "pm", "lm.txt", "lm", "convert-tex.txt"}));
    for (const TypeRow& row : types) {
        SCOPED_TRACE(row.name);
        // The type found here is released with ReleaseReference at the end of each pass, and each
        // created resource with Release.
        Nimb::ResourceTypeBase* type = Nimb::ResourceTypeBase::FindByExtension(row.name);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->GetUId().Text(), row.id);
        EXPECT_EQ(type->GetBaseUId().Text(), Nimb::kResourceTypeKind);
        EXPECT_EQ(type->Kind(), Nimb::kResourceTypeKind);
        // The type must report the size of the class it creates.
        EXPECT_EQ(type->GetObjectSize(), row.size);
        const std::string file = std::string("walls/brick.") + row.name;
        Nimb::Resource* resource = type->Create(Nimb::PString(file.c_str()), nullptr);
        ASSERT_NE(resource, nullptr);
        EXPECT_TRUE(row.isClass(resource));
        resource->Release();
        type->ReleaseReference();
    }
    // A longer extension wins over a shorter one.
    Nimb::ResourceTypeBase* lod = Nimb::ResourceTypeBase::FindForName("cars/loco.lm.txt");
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(lod->GetExtension(), "lm.txt");
    lod->ReleaseReference();

    // The engine asks once per process; a second load or a direct call
    // registers nothing more.
    EXPECT_TRUE(Nimb::PluginBase::LoadModulePlugins()) << "the test program exports the entry";
    NimbGetPlugins();
    EXPECT_EQ(Nimb::PluginBase::ListPluginTypes(Nimb::kResourceTypeKind).size(), 6u);
    EXPECT_EQ(Nimb::PluginBase::ListPluginTypes(Nimb::kMaterialTypeKind), names);
    EXPECT_EQ(Nimb::RegisterMaterialPlugins(), 0u);
}

// The tool's start-up order: the OS object loads the plugins, then the
// checker preloads a material of every type it may meet.
TEST(PluginExport, TheCheckerPreloadFindsEveryTypeAfterTheEngineStarts) {
    Nimb::OS os("VelmarUtil", "-NullRender");
    ASSERT_TRUE(os.Init());
    // A render kernel must exist and be set for the tool before the checker can preload its
    // materials; it is unset again after they are released.
    Nimb::RenderKernel kernel(nullptr, 8.0f);
    ASSERT_TRUE(kernel.Init(&os, nullptr));
    Nimb::SetToolRenderKernel(&kernel);
    PreloadCheckerMaterials();
    const CheckerMaterialState& state = CheckerMaterials();
    // Every one of the 14 slots must hold a material; a null slot names its material in the
    // failure message.
    EXPECT_EQ(state.materials.size(), 14u);
    for (size_t i = 0; i < state.materials.size(); ++i)
        EXPECT_NE(state.materials[i], nullptr) << state.materialNames[i];
    EXPECT_EQ(state.caches.size(), 3u);
    ReleaseCheckerMaterials();
    Nimb::SetToolRenderKernel(nullptr);
}

// The program itself exports the entry under its plain name.
TEST(PluginExport, VelmarUtilExportsTheEntry) {
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    // Lets "nm" be found on the search path rather than needing a full path.
    options.searchPath = true;
    platform::Process nm;
    if (!platform::StartProcess(
            {"nm", "-D", "--defined-only", std::string(VELMAR_BIN_DIR) + "/VelmarUtil"}, options,
            nm))
        GTEST_SKIP() << "no nm to read the dynamic symbol table";
    std::string output;
    char buffer[4096];
    // Reads the whole output before waiting, so nm cannot stall on a full output pipe.
    for (long n; (n = nm.ReadOutput(buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    platform::ProcessStatus status;
    ASSERT_TRUE(nm.Wait(60000, &status));
    // An exit code of 127 is treated like a failure to start nm: the test is skipped rather than
    // failed.
    if (status.exited && status.code == 127)
        GTEST_SKIP() << "no nm to read the dynamic symbol table";
    // In nm output, " T " marks a symbol defined in the text section.
    EXPECT_NE(output.find(" T NimbGetPlugins\n"), std::string::npos) << output.substr(0, 2000);
}
