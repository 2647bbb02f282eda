// Fuzz target: the checker's entry for one asset over an outside config file
// (asset-level checks, container check, textures, export, container rules)
// with the definitions of the validation fixture. The input is the asset's
// config.txt; no daemon is linked, so every user id counts as known.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/data/results_log.h"
#include "platform/file_system.h"
#include "validation/asset_entry.h"
#include "validation/container.h"
#include "validation/data_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string folder = [] {
        std::string dir;
        if (platform::fs::make_temp_directory("fuzz-entry-", dir) != 0)
            return std::string();
        std::error_code error;
        std::filesystem::copy(std::string(VELMAR_TEST_DATA) + "/util/validate/VETData",
                              dir + "/VETData", std::filesystem::copy_options::recursive, error);
        std::filesystem::create_directories(dir + "/asset", error);
        if (error)
            return std::string();
        VETLib::DataManager::Create().SetDataFolder(dir + "/VETData/");
        return dir;
    }();
    if (folder.empty())
        return 0;
    const std::string config = folder + "/asset/config.txt";
    {
        std::ofstream out(config, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!out)
            return 0;
    }
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    ResultsLog log;
    {
        VETLib::Container container;
        if (ValidateAssetConfig(Nimb::PString(), config, log, &container))
            (void)ValidateAssetTextures(container, log);
    }
    manager.ReleaseCaches();
    manager.meshFailure = false;
    manager.aliasFlag = false;
    manager.Errors().Clear();
    return 0;
}
