// Fuzz target: the checker's container check and export over outside input
// on both sides: the bytes before a line "%%" are a definition file (kind.txt),
// the rest is the asset config. The asset folder does not exist, so no mesh loads.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "tags/text_format.h"
#include "validation/container.h"
#include "validation/data_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string folder = [] {
        std::string dir;
        if (platform::fs::make_temp_directory("fuzz-vet-", dir) != 0)
            return std::string();
        VETLib::DataManager::Create().SetDataFolder(dir + "/");
        return dir;
    }();
    if (folder.empty())
        return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find("\n%%\n");
    std::string_view definitions =
        cut == std::string_view::npos ? std::string_view() : input.substr(0, cut);
    std::string_view configText = cut == std::string_view::npos ? input : input.substr(cut + 4);
    {
        std::ofstream out(folder + "/kind.txt", std::ios::binary | std::ios::trunc);
        out.write(definitions.data(), std::streamsize(definitions.size()));
        if (!out)
            return 0;
    }
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    manager.ReleaseDefinitions();
    manager.LoadDefinitions();
    manager.OpenAssetFolder(Nimb::PString(), "/nonexistent-asset");
    manager.meshFailure = false;
    manager.aliasFlag = false;

    Soup config;
    ReadTextSoup(config, configText.data(), configText.size(), true);
    if (config.IsNull())
        return 0;
    {
        VETLib::Container root;
        root.Validate(config);
        Soup output;
        root.Export(output);
        (void)root.RunContainerRules();
        std::string text;
        WriteTextSoup(output, text);
    }
    manager.Errors().Clear();
    return 0;
}
