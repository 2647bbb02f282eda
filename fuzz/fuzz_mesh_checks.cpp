// Fuzz target: the checker's mesh loading over outside bytes. The first byte
// picks the form ("im", "lm" or a texture description beside a fixed mesh);
// the rest is the file. The checks must report, never crash or leak, and the
// checker's registry and scene must be empty again after the asset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "tests/mesh/im_writer.h"
#include "tests/validation/checker_engine.h"
#include "validation/container.h"
#include "validation/data_manager.h"
#include "validation/mesh_data.h"

namespace {

std::string folder;

void RemoveFolder() { std::filesystem::remove_all(folder); }

void WriteFile(const std::string& name, std::string_view bytes) {
    std::ofstream(folder + "/asset/" + name, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

bool Prepare() {
    if (platform::fs::make_temp_directory("fuzz-mesh-checks-", folder) != 0)
        return false;
    std::atexit(RemoveFolder);
    // A mesh whose one material names the texture description the input fills.
    meshtest::ImSpec spec;
    meshtest::ChunkSpec chunk;
    chunk.matl.name = "m.m.onetex";
    chunk.matl.textures = {{0, "t.texture"}};
    spec.chunks.push_back(chunk);
    checker_test::WriteBytes(folder + "/asset/textured.im", meshtest::WriteIm(spec));
    // The engine lives as long as the process: the material plugins keep
    // the display and caches they first met.
    static auto* engine = new checker_test::CheckerEngine;
    VETLib::DataManager& manager = VETLib::DataManager::Create();
    engine->Attach(manager);
    manager.OpenAssetFolder(Nimb::PString(), folder + "/asset");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Prepare();
    if (!ready)
        abort();
    if (size == 0)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* name = "m.im";
    switch (data[0] % 3) {
    case 0:
        WriteFile(name, bytes);
        break;
    case 1:
        name = "m.lm";
        WriteFile(name, bytes);
        break;
    default:
        name = "textured.im";
        WriteFile("t.texture.txt", bytes);
        break;
    }
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    {
        VETLib::Container root;
        VETLib::Container owner;
        owner.parent = &root;
        (void)manager.LoadMeshForContainer(name, &owner);
        (void)manager.LoadMeshForContainer("anim.kin", &owner);
        owner.parent = nullptr;
    }
    manager.ReleaseCaches();
    if (manager.MeshCount() != 0 || manager.GetSceneRoot()->GetNumChildren() != 0)
        abort();
    manager.meshFailure = false;
    manager.Errors().Clear();
    return 0;
}
