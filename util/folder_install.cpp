// Folder install and the keyword backup and import commands.
#include "util/folder_install.h"

#include <vector>

#include "assetdb/archive_requests.h"
#include "assetdb/asset_filter.h"
#include "assetdb/asset_requests.h"
#include "foundation/data/kuid.h"
#include "foundation/data/results_log.h"
#include "platform/file_system.h"
#include "tags/soup.h"
#include "util/command_table.h"
#include "util/tool_context.h"

namespace {

// A folder counts as an asset folder when it holds either of these files; both are looked for
// before any subfolder is opened.
const char* const kConfigNames[] = {"config.txt", "config.chump"};

// Returns how many asset folders were submitted; an asset folder is submitted whole and never
// searched further, so assets nested inside it are not found separately.
int32_t InstallBelow(const std::string& folder, ResultsLog& log, int32_t mode, bool& ok,
                     VADPromptHandler* handler, const std::atomic<bool>* cancel, int depth) {
    if (folder.empty())
        return 0;
    // Adds the slash only when missing, so "a" and "a/" both give "a/config.txt".
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (const char* name : kConfigNames) {
        if (platform::fs::is_file(prefix + name)) {
            VADInstallFromPath(Nimb::String(folder.c_str()), &log, mode, ok, handler);
            // Counts the submission whatever `ok` holds afterwards, so the total is of folders
            // submitted, not of installs that succeeded.
            return 1;
        }
    }
    // The start is depth 0, so a folder 64 levels down is still checked for a config file, but
    // nothing below it is listed.
    if (depth >= kInstallFolderDepth)
        return 0;
    std::vector<platform::fs::DirEntry> entries;
    // A folder that cannot be listed adds nothing and logs nothing.
    if (platform::fs::list_directory(folder, entries) != 0)
        return 0;
    int32_t count = 0;
    for (const platform::fs::DirEntry& entry : entries) {
        // A link may lead back up the tree.
        if (entry.is_directory && !entry.is_symlink)
            count += InstallBelow(prefix + entry.name, log, mode, ok, handler, cancel, depth + 1);
        // Each recursive level checks the flag too, so a set flag unwinds the whole walk once the
        // current entry returns.
        if (cancel && cancel->load())
            break;
    }
    return count;
}

}  // namespace

int32_t CommandInstallFromPath(const std::string& folder, ResultsLog& log, int32_t mode, bool& ok,
                               VADPromptHandler* handler, const std::atomic<bool>* cancel) {
    return InstallBelow(folder, log, mode, ok, handler, cancel, 0);
}

bool CommandBackupKeywords(const char* database, const std::string& path, const char* format) {
    // An empty filter group matches every asset, so the backup covers all assets the daemon
    // reports.
    VADFilterElementGroup everything;
    std::vector<KUID> found;
    VADFindAssets(&everything, found);
    Soup keywords;
    keywords.EnsureContainer();
    for (const KUID& kuid : found)
        keywords.SetNamedText(TagName::Intern(kuid.GetTagString().c_str()),
                              VADGetAssetKeywords(kuid).Text());
    // An empty database name is passed on as null, the same as no name.
    return keywords.SaveToFile(database && *database ? database : nullptr, path, format);
}

bool CommandImportKeywords(const char* database, const std::string& path, const char* format) {
    Soup keywords;
    // A load failure or an empty tree returns before any asset's keywords change.
    if (!keywords.LoadFromFile(database && *database ? database : nullptr, path, format) ||
        keywords.IsNull())
        return false;
    for (uint32_t i = 0, n = keywords.CountTags(); i < n; ++i) {
        const TagName name = keywords.GetIndexedTagName(i);
        KUID kuid;
        kuid.Parse(name.c_str(), false);
        VADSetAssetKeywords(kuid, Nimb::String(keywords.GetNamedText(name).c_str()));
    }
    return true;
}

int CommandInstallFromPathArgs(CommandArgs& a) {
    if (!a.HasSecond())
        return CommandError(a.log, "Missing input path parameter.");
    const Nimb::File::Path folder = ResolveArgumentPath(a.Entry(2));
    if (!platform::fs::exists(folder.c_str()))
        return PathError(a.log, "Invalid input path.", folder.c_str(), "does not exist.");
    bool ok = false;
    // Mode 0 and no prompt handler; success depends only on finding at least one asset folder.
    if (CommandInstallFromPath(folder.c_str(), a.log, 0, ok, nullptr) > 0)
        return 0;
    return CommandError(a.log, "No asset folder was found in \"$(file)\"", "FILE", folder.c_str());
}

int CommandBackupKeywordsArgs(CommandArgs& a) {
    const Nimb::File::Path path =
        ResolveArgumentPath(a.HasSecond() ? a.Entry(2) : "KeywordsBackup.dat");
    if (CommandBackupKeywords("", path.c_str(), "txt"))
        return 0;
    // When the daemon link failed, returns -1 without adding a message.
    return a.LinkFailed() ? -1
                          : CommandError(a.log, "Unable to write keyword file \"$(file)\"", "FILE",
                                         path.c_str());
}

int CommandImportKeywordsArgs(CommandArgs& a) {
    // Always reads this fixed name below the resolved folder; command arguments are not consulted.
    const Nimb::File::Path path = ResolveArgumentPath("KeywordsDump.dat");
    if (CommandImportKeywords(nullptr, path.c_str(), "txt"))
        return 0;
    return CommandError(a.log, "Unable to read keyword file \"$(file)\"", "FILE", path.c_str());
}
