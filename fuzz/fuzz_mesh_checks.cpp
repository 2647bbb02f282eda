// Fuzz target: the checker's mesh loading over outside bytes. The first byte
// picks the form ("im", "lm" or a texture description beside a fixed mesh);
// the rest is the file. The checks must report, never crash or leak, and the
// checker's registry and scene must be empty again after the asset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/display.h"
#include "engine/material.h"
#include "engine/os.h"
#include "engine/resource.h"
#include "material/material_types.h"
#include "mesh/mesh_resource.h"
#include "platform/file_system.h"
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

// A one-chunk "im" mesh whose material names the texture "t.texture".
std::string TexturedMesh() {
    std::string b;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(char(v >> (8 * i)));
    };
    auto f32 = [&](float f) {
        uint32_t v;
        static_assert(sizeof v == sizeof f);
        std::memcpy(&v, &f, 4);
        u32(v);
    };
    auto str = [&](const std::string& s) {
        u32(uint32_t(s.size()));
        b += s;
        b.append((4 - s.size() % 4) % 4, '\0');
    };
    auto open = [&](const char* tag) {
        b.append(tag, 4);
        u32(0);
        return b.size() - 4;
    };
    auto close = [&](size_t at) {
        const uint32_t size = uint32_t(b.size() - (at + 4));
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = char(size >> (8 * i));
    };
    b += "NIRF";
    u32(0);
    b += "IDXM";
    size_t at = open("INFO");
    u32(100);
    for (float f : {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 1.f})
        f32(f);
    u32(1);
    close(at);
    const size_t chunk = open("CHNK");
    u32(100);
    u32(0);
    at = open("MATL");
    u32(103);
    str("m.m.onetex");
    u32(0);
    u32(0);
    f32(1);
    for (int i = 0; i < 13; ++i)
        f32(1);
    u32(1);
    u32(0);
    str("t.texture");
    f32(1);
    close(at);
    at = open("GEOM");
    u32(101);
    u32(4);
    f32(0);
    for (uint32_t n : {3u, 1u, 3u, 0u})
        u32(n);
    for (int v = 0; v < 3; ++v)
        for (int i = 0; i < 5; ++i)
            f32(float(v + i));
    for (int i = 0; i < 3; ++i)
        b.append({char(i), '\0'});
    for (int v = 0; v < 9; ++v)
        f32(0);
    close(at);
    close(chunk);
    const uint32_t body = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i)
        b[4 + size_t(i)] = char(body >> (8 * i));
    return b;
}

// The engine lives as long as the process: the material plugins keep the
// display and caches they first met.
struct Engine {
    Nimb::ResourceSystem resources;
    Nimb::Display display;
    Nimb::MaterialManager materials;
    Nimb::RenderKernel kernel{nullptr, 0};
};

bool Prepare() {
    if (platform::fs::make_temp_directory("fuzz-mesh-checks-", folder) != 0)
        return false;
    std::atexit(RemoveFolder);
    std::filesystem::create_directories(folder + "/asset");
    // Held for the life of the process.
    (void)Velmar::RegisterMeshResourceTypes();
    (void)Nimb::RegisterMaterialPlugins();
    static Engine* engine = new Engine;
    engine->kernel.SetDisplay(&engine->display);
    engine->kernel.SetMaterialManager(&engine->materials);
    engine->materials.SetRenderKernel(&engine->kernel);
    VETLib::DataManager& manager = VETLib::DataManager::Create();
    manager.AttachToEngine(&engine->resources, &engine->kernel, nullptr, nullptr);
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
        WriteFile(name, TexturedMesh());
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
