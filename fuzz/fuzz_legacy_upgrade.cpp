// Fuzz target: arbitrary text as an asset config through the checker's
// container entry (build gate and legacy upgrade) with a mesh loader that
// reports every attachment point; whatever comes out must write as text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tags/text_format.h"
#include "validation/container.h"
#include "validation/data_manager.h"
#include "validation/mesh_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        VETLib::DataManager::Create();
        MeshData::SetLoaders(
            [](const std::string&, std::vector<std::string>& points) {
                for (const char* p :
                     {"a.name0", "a.name1", "a.otrack0a", "a.otrack0b", "a.itrack0a", "a.itrack0b",
                      "a.road0a", "a.road0b", "a.track0a", "a.track0b"})
                    points.push_back(p);
                return true;
            },
            [](const std::string&) { return true; });
        return true;
    }();
    (void)ready;
    Soup config;
    ReadTextSoup(config, reinterpret_cast<const char*>(data), size, true);
    if (config.IsNull())
        return 0;
    VETLib::DataManager::Instance().OpenAssetFolder(Nimb::PString(), "/nonexistent-asset");
    VETLib::Container container;
    container.Validate(config);
    VETLib::DataManager::Instance().Errors().Clear();
    std::string text;
    WriteTextSoup(config, text);
    return 0;
}
