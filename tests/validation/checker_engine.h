// What the checker's mesh loading needs in a test: the runtime with this
// thread as its main thread, the mesh resource types, the material plugins
// and an engine (resource system, display, render kernel with a material
// manager) attached to the data manager; and writers of small mesh files.
#pragma once

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/display.h"
#include "engine/material.h"
#include "engine/os.h"
#include "engine/resource.h"
#include "foundation/workers/worker_pool.h"
#include "material/material_types.h"
#include "mesh/mesh_resource.h"
#include "tests/mesh/im_writer.h"
#include "tests/mesh/lm_writer.h"
#include "validation/data_manager.h"

namespace checker_test {

class CheckerEngine {
public:
    CheckerEngine() {
        InitialiseApplication("checker-test");
        static const bool registered = [] {
            (void)Velmar::RegisterMeshResourceTypes();  // kept for the process
            (void)Nimb::RegisterMaterialPlugins();
            return true;
        }();
        (void)registered;
        kernel.SetDisplay(&display);
        kernel.SetMaterialManager(&materials);
        materials.SetRenderKernel(&kernel);
    }
    CheckerEngine(const CheckerEngine&) = delete;
    CheckerEngine& operator=(const CheckerEngine&) = delete;

    void Attach(VETLib::DataManager& manager) {
        manager.AttachToEngine(&resources, &kernel, nullptr, nullptr);
    }

    Nimb::ResourceSystem resources;
    Nimb::Display display;
    Nimb::MaterialManager materials;
    Nimb::RenderKernel kernel{nullptr, 0};
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An "im" mesh of one chunk whose material is the engine's one-texture type,
// with the attachment points named.
inline std::vector<uint8_t> ImWithPoints(const std::vector<std::string>& points,
                                         uint32_t indices = 3) {
    meshtest::ImSpec spec;
    meshtest::ChunkSpec chunk;
    chunk.matl.name = "body.m.onetex";
    chunk.geom.indices = indices;
    chunk.geom.faces = indices / 3;
    spec.chunks.push_back(chunk);
    if (!points.empty())
        spec.trailer = meshtest::Atch(points);
    return meshtest::WriteIm(spec);
}

// Rewrites every ".im" file below folder that is not a mesh file yet (a list
// of attachment-point names, one a line) as a real mesh with those points.
inline void ConvertPointLists(const std::string& folder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::string ext = entry.path().extension().string();
        for (char& c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".im")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<std::string> names;
        std::string first;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (first.empty())
                first = line;
            if (!line.empty())
                names.push_back(line);
        }
        in.close();
        if (first.rfind("NIRF", 0) == 0)
            continue;
        WriteBytes(entry.path().string(), ImWithPoints(names));
    }
}

}  // namespace checker_test
