// Fuzzes the text LOD description reader: every input is a description in a
// resource folder that holds three small level meshes (a.im, b.im, c.im, with
// attachment points, one marked ":Cull", and bone influences) and a text
// geometry file (d.imtxt), read by
// LoadLodText; a description that loads is completed, written as an "lm"
// file, read back, and given a skinned LOD instance.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/display.h"
#include "engine/kernel/file.h"
#include "engine/nirf.h"
#include "engine/os.h"
#include "engine/resource.h"
#include "fuzz/mesh_fuzz_materials.h"
#include "mesh/lod_mesh_definition.h"
#include "mesh/lod_mesh_instance.h"
#include "platform/file_system.h"
#include "tests/mesh/im_writer.h"

namespace {

std::string folder;

void RemoveFolder() { std::filesystem::remove_all(folder); }

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> LevelMesh(uint32_t vertices) {
    meshtest::ImSpec spec;
    meshtest::ChunkSpec chunk;
    chunk.geom.vertices = vertices;
    spec.chunks.push_back(chunk);
    spec.trailer = meshtest::Infl({{"root", "", {{0, 2}}}, {"arm", "root", {{0, 1}}, 2}});
    const auto atch = meshtest::Atch({"aLamp:Cull", "pFront"});
    spec.trailer.insert(spec.trailer.end(), atch.begin(), atch.end());
    return meshtest::WriteIm(spec);
}

bool Prepare() {
    if (platform::fs::make_temp_directory("fuzz-lod-text-", folder) != 0)
        return false;
    std::atexit(RemoveFolder);
    WriteBytes(folder + "/a.im", LevelMesh(3));
    WriteBytes(folder + "/b.im", LevelMesh(4));
    WriteBytes(folder + "/c.im", LevelMesh(5));
    std::error_code error;
    std::filesystem::copy_file(
        std::string(VELMAR_TEST_DATA) + "/fuzz/fuzz_mesh_imtxt/two_chunks.imtxt",
        folder + "/d.imtxt", error);
    return Nimb::File::Subst("fuzzlod", (folder + "/").c_str(), true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Prepare();
    if (!ready)
        abort();
    std::ofstream(folder + "/car.lm.txt", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));

    Nimb::Display display;
    meshfuzz::Manager manager;
    Nimb::RenderKernel kernel(nullptr, 0);
    kernel.SetDisplay(&display);
    Nimb::ResourceDatabase db(Nimb::PString("fuzzlod"));
    auto* resource = new Nimb::Resource("car.lm.txt", &db);
    {
        Velmar::VelmarIndexedMeshLODDefinition text;
        if (text.LoadLodText(&display, &manager, resource, "car.lm.txt", 0xFFFFFFFF) == 0) {
            Nimb::NIRFFile out;
            if (!out.Open(nullptr, (folder + "/car.lm").c_str(), Nimb::NIRFFile::kCreateFlags))
                abort();
            if (text.Save(out) != 0 || !out.Close())
                abort();
            (void)text.CompleteLoad(&display);
            Velmar::VelmarDynamicIndexedMeshLODInstance moving(&kernel);
            moving.InitFromResource(resource, &text);
            moving.SetLODValue(1000);
            moving.UpdateSkin(1);
            moving.Render(&display, nullptr, Nimb::Matrix4());

            // What the writer made reads back with the same levels.
            Velmar::VelmarIndexedMeshLODDefinition back;
            if (back.OpenFile(resource, "car.lm") != 0 ||
                back.Load(&display, &manager, resource, "car.lm", 0) != 0 ||
                back.GetLevelCount() != text.GetLevelCount() ||
                back.GetDistances() != text.GetDistances())
                abort();
        }
    }
    resource->Release();
    return 0;
}
