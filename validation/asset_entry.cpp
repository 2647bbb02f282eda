// The checker's entry for one asset: asset-level checks, the container
// check, then textures, export and container rules.
#include "validation/asset_entry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/author_cache.h"
#include "assetdb/interface_text.h"
#include "foundation/data/property.h"
#include "foundation/data/results_log.h"
#include "foundation/data/user_data_paths.h"
#include "tags/soup.h"
#include "tags/text_format.h"
#include "validation/container.h"
#include "validation/data_manager.h"

namespace {

// Builds above this one (x 100) were written for a newer checker.
constexpr int32_t kNewestBuild = 370;
// From this build on the KUID's user id must be one the database knows.
constexpr int32_t kUserIdCheckBuild = 290;

void AddForAsset(ResultsLog& log, int32_t severity, const KUID& kuid, const Nimb::PString& text) {
    // The log takes its own reference; ours goes with the ref.
    const VelmarPropertyRef property =
        VelmarPropertyRef::Adopt(new VelmarPropertyAssetID(Nimb::PString(), kuid));
    log.AddMessage(severity, property, Nimb::String(text.c_str()));
}

// An asset-level finding whose text is shown in the ANSI code page.
void AddAssetText(ResultsLog& log, int32_t severity, const KUID& kuid, const char* key) {
    const Nimb::PString text = InterfaceTextDB::Instance().GetString(Nimb::PString(key), true);
    AddForAsset(log, severity, kuid, ConvertUtf8ToAnsiString(text.c_str()));
}

// Errors and warnings of the collector, oldest first; plain messages stay out.
void CopyFindings(ResultsLog& log, const KUID& kuid) {
    VETLib::ErrorHandler& errors = VETLib::DataManager::Instance().Errors();
    for (const auto& record : errors.GetRecords())
        if (record && record->severity != VETLib::kSeverityMessage)
            AddForAsset(log, record->severity, kuid, record->text);
}

// The folder part of a path, without its last separator.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsAbsolute(const std::string& path) {
    return !path.empty() && (path[0] == '/' || path[0] == '\\');
}

}  // namespace

Nimb::PString ConvertUtf8ToAnsiString(const char* text) {
    if (!text)
        return Nimb::PString();
    const size_t length = std::strlen(text);
    std::vector<char> buffer(text, text + length + 1);
    buffer.push_back('\0');
    const int needed =
        ConvertCodePageInPlace(buffer.data(), buffer.size(), kCodePageUTF8, kCodePageACP);
    if (needed > 0) {
        // The first try left the buffer unchanged; the text must fit again.
        buffer.assign(std::max(size_t(needed), length) + 1, '\0');
        std::memcpy(buffer.data(), text, length);
        (void)ConvertCodePageInPlace(buffer.data(), buffer.size(), kCodePageUTF8, kCodePageACP);
    }
    return Nimb::PString(buffer.data());
}

bool ValidateAssetConfig(const Nimb::PString& database, const std::string& configPath,
                         ResultsLog& log, VETLib::Container* container) {
    std::unique_ptr<VETLib::Container> own;
    if (!container) {
        own = std::make_unique<VETLib::Container>();
        container = own.get();
    }
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    manager.LoadDefinitions();
    manager.OpenAssetFolder(database, FolderOf(configPath));
    manager.Errors().Clear();

    // An unreadable config leaves empty data: the container check then
    // reports what is missing.
    Soup config;
    std::string cutAt;
    if (!config.LoadFromFile(nullptr, configPath, "", false, &cutAt) || config.IsNull())
        config.EnsureContainer();
    const KUID kuid = config.GetNamedKUID("kuid", NULL_KUID);
    manager.SetAssetKUID(kuid);
    // What the reader dropped was never checked: an error says so.
    if (!cutAt.empty())
        AddForAsset(log, ResultsLog::kError, kuid,
                    Nimb::PString(("The tag " + cutAt + " is nested deeper than " +
                                   std::to_string(kMaxTagDepth) +
                                   " levels: it and the tags after it were not read.")
                                      .c_str()));
    const int32_t build = VETLib::BuildHundredths(config.GetNamedFloat("velmar-build", 1.3f));

    if (build > kNewestBuild) {
        AddAssetText(log, ResultsLog::kError, kuid, "$vet_future_asset");
        return false;
    }
    const Nimb::PString kind = config.GetNamedString("kind");
    if (kind.EqualsIgnoreCase("water")) {
        AddAssetText(log, ResultsLog::kWarning, kuid, "$vet_obsolete_water");
        return true;
    }
    if (kind.EqualsIgnoreCase("hueshop-skin")) {
        AddAssetText(log, ResultsLog::kWarning, kuid, "$vet_obsolete_hueshop");
        return true;
    }
    if (build >= kUserIdCheckBuild && kuid.userId >= 0 && !VADIsUserIdValid(kuid.userId)) {
        const Nimb::String text = GetInterfaceText(Nimb::PString("$vet_invalid_kuid_userid"));
        AddForAsset(log, ResultsLog::kError, kuid, Nimb::PString(text.Text()));
    }

    manager.LoadDefinitions();
    const bool result = container->Validate(config);
    CopyFindings(log, kuid);
    return result;
}

bool ValidateAssetTextures(VETLib::Container& container, ResultsLog& log) {
    const Soup& data = container.GetTagContainer();
    if (data.IsNull() || data.CountTags() == 0)
        return true;
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    manager.Errors().Clear();

    // The asset folder is kept as the caller named it: a path inside its
    // database, or (as the tool passes it) the folder's full path.
    std::string folder = manager.GetAssetPath();
    if (!IsAbsolute(folder)) {
        std::string base = GetUserDataFolderPath(manager.GetAssetFolderName()).c_str();
        if (!base.empty() && base.back() != '/')
            base += '/';
        folder = base + folder;
    }
    const bool textures = container.CheckTextures(folder, folder);

    // Only the export's result and findings count; its output is dropped.
    Soup scratch;
    const bool exported = container.Export(scratch);
    const bool rules = exported && container.RunContainerRules();

    CopyFindings(log, data.GetNamedKUID("kuid", NULL_KUID));
    return exported && rules && textures;
}
