// Fuzz target: arbitrary text as an asset config through the checker's
// container entry (build gate and legacy upgrade); no mesh exists, so every
// mesh-dependent conversion takes its no-mesh branch. Whatever comes out must
// write as text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tags/text_format.h"
#include "validation/container.h"
#include "validation/data_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        VETLib::DataManager::Create();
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
