// Fuzz target: arbitrary text as an asset config through the checker's
// container entry (build gate and legacy upgrade), in an asset folder whose
// meshes carry the attachment points the conversions look for (the seeds
// name them); whatever comes out must write as text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tags/text_format.h"
#include "tests/validation/checker_engine.h"
#include "validation/container.h"
#include "validation/data_manager.h"

namespace {

std::string folder;

void RemoveFolder() { std::filesystem::remove_all(folder); }

bool Prepare() {
    if (platform::fs::make_temp_directory("fuzz-legacy-", folder) != 0)
        return false;
    std::atexit(RemoveFolder);
    const std::string asset = folder + "/asset/";
    const struct {
        const char* file;
        std::vector<std::string> points;
    } meshes[] = {
        {"shed.im", {"a.name0", "a.name1"}},
        {"xing/xing.im", {"a.road0a", "a.road0b", "a.track0a", "a.track0b"}},
        {"outer/outer.im", {"a.otrack0a", "a.otrack0b", "a.otrack1a", "a.otrack1b"}},
        {"inner/inner.im", {"a.itrack0a", "a.itrack0b"}},
    };
    for (const auto& mesh : meshes)
        checker_test::WriteBytes(asset + mesh.file, checker_test::ImWithPoints(mesh.points));
    std::ofstream(asset + "xing/anim.kin") << "key frames";
    // The engine lives as long as the process: the material plugins keep
    // the display and caches they first met.
    static auto* engine = new checker_test::CheckerEngine;
    VETLib::DataManager& manager = VETLib::DataManager::Create();
    engine->Attach(manager);
    manager.OpenAssetFolder(Nimb::PString(), asset);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Prepare();
    if (!ready)
        abort();
    Soup config;
    ReadTextSoup(config, reinterpret_cast<const char*>(data), size, true);
    if (config.IsNull())
        return 0;
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    {
        VETLib::Container container;
        container.Validate(config);
    }
    manager.Errors().Clear();
    manager.ReleaseCaches();
    manager.meshFailure = false;
    manager.aliasFlag = false;
    std::string text;
    WriteTextSoup(config, text);
    return 0;
}
