// The asset validation entry.
#include "specs/asset_validation.h"

#include "assetdb/content_service.h"
#include "assetdb/install_paths.h"
#include "assetdb/interface_text.h"
#include "assetdb/request_codes.h"
#include "assetdb/resource_database_registry.h"
#include "assetdb/vad_request.h"
#include "engine/kernel/file.h"
#include "engine/kernel/sync.h"
#include "foundation/data/results_log.h"
#include "foundation/data/user_data_paths.h"
#include "validation/asset_entry.h"
#include "validation/container.h"
#include "validation/data_manager.h"

namespace {

constexpr int32_t kValidateAssetRequest = 38;

// Shared by RunAssetChecks and ValidateAssetConfigAtPath, so only one config check drives the data
// manager singleton at a time; the function-local static is built on first use.
Nimb::CriticalSection& CheckerLock() {
    static Nimb::CriticalSection lock;
    return lock;
}

// A database packed into "<folder>.na" is taken as valid unchecked, whatever
// its name: the resource system reads such a database from the archive, not
// from the folder, so the folder's files are not what the game would load.
bool IsPackedDatabase(const Nimb::PString& database) {
    // An empty name has no user-data folder to test, so it is never taken as packed.
    if (database.IsEmpty())
        return false;
    std::string folder = GetUserDataFolderPath(database).c_str();
    if (folder.empty())
        return false;
    std::string archive = folder + ".na";
    // A zero from Exists is read as the archive being present, the same reading every Exists call
    // in these files uses.
    return Nimb::File::Exists(archive.c_str()) == 0;
}

bool ReplyBool(int32_t code, VADBody& body, ResultsLog* log) {
    VADBody reply;
    if (!VADRequest(code, body, reply, log))
        return false;
    // ok starts false, so a reply that yields no bool answers false as well.
    bool ok = false;
    reply.ReadBool(ok, false);
    return ok;
}

// Appends '/' unless the folder already ends in either separator: "a/b" becomes "a/b/", while "a\"
// and the empty string stay as they are.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    return folder;
}

}  // namespace

bool VADValidateAsset(const std::string& folder, ResultsLog& log) {
    Nimb::PString database;
    Nimb::File::Path inside(folder.c_str());
    // SplitResourcePath fills database and leaves in inside the path within it; a folder it cannot
    // split is logged and fails without a request.
    if (!SplitResourcePath(database, inside)) {
        Nimb::String text;
        text.Setf("VADValidateAsset> unable to determine relative path for asset '%s'",
                  folder.c_str());
        log.AddMessage(ResultsLog::kError, VelmarPropertyRef(), text);
        return false;
    }
    if (IsPackedDatabase(database))
        return true;
    VADBody body;
    body.WritePString(database);
    body.WriteString(std::string_view(inside.c_str()));
    return ReplyBool(kValidateAssetRequest, body, &log);
}

void RunAssetChecks(ResultsLog& log, VETLib::Container& container, const std::string& configPath) {
    Nimb::SingleLock hold(&CheckerLock(), true);
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    // Textures are checked only when the config passes; the reload, cache release and flag resets
    // run either way, so the next run starts with meshFailure and runActive cleared.
    if (ValidateAssetConfig(manager.GetAssetFolderName(), configPath, log, &container))
        ValidateAssetTextures(container, log);
    manager.LoadDefinitions();
    manager.ReleaseCaches();
    manager.meshFailure = false;
    manager.runActive = false;
}

bool ValidateAssetConfigAtPath(ResultsLog& log, const std::string& folder) {
    Nimb::PString database;
    Nimb::File::Path inside(folder.c_str());
    if (!SplitResourcePath(database, inside))
        return false;
    // The packages database passes without any check, like a packed one.
    if (database.EqualsIgnoreCase("packages"))
        return true;
    if (IsPackedDatabase(database))
        return true;

    // Cached resources are released before the database is opened; every early return comes before
    // the open, and the handle is closed on the single way out below.
    ReleaseCachedResources();
    ResourceDatabaseHandle handle;
    handle.Open(database);

    Nimb::SingleLock hold(&CheckerLock(), true);
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    if (!manager.IsLoaded()) {
        manager.LoadData();
        manager.SetLoaded(true);
    }
    // Only the editing and base databases are checked with strictRun off.
    manager.strictRun =
        !(database.EqualsIgnoreCase("editing") || database.EqualsIgnoreCase("base"));
    // Only errors logged after this snapshot can make the result false.
    int32_t errors = log.GetErrorCount();

    bool result = false;
    const char* found = nullptr;
    // config.chump wins over config.txt when both exist.
    for (const char* name : {"config.chump", "config.txt"})
        if (Nimb::File::Exists((WithSlash(folder) + name).c_str()) == 0) {
            found = name;
            break;
        }
    if (found) {
        VETLib::Container container;
        manager.OpenAssetFolder(database, folder);
        manager.SetAssetPath(found);
        RunAssetChecks(log, container, WithSlash(folder) + found);
        // Because of the &&, the folder is reported to the daemon only when the checks logged no
        // new error.
        result = log.GetErrorCount() <= errors &&
                 VADCheckAssetFolder(database, Nimb::String(folder.c_str()), &log);
    } else {
        // With no config file, an error naming the folder is logged and the result stays false.
        std::vector<ResultField> fields = {
            {Nimb::PString("FILE_PATH"), Nimb::PString(folder.c_str())}};
        log.AddMessage(ResultsLog::kError, VelmarPropertyRef(),
                       GetInterfaceText(Nimb::PString("$vad_unable_read_config_at")), &fields);
    }
    handle.Close();
    return result;
}
