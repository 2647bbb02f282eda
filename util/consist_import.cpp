// Consist list import.
#include "util/consist_import.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "assetdb/asset_filter.h"
#include "assetdb/asset_requests.h"
#include "assetdb/resource_database_registry.h"
#include "foundation/data/kuid.h"
#include "foundation/data/results_log.h"
#include "tags/soup.h"
#include "util/command_table.h"
#include "util/tool_context.h"

namespace {

constexpr float kConsistBuild = 3.1f;
constexpr int32_t kCreateArgument = 1;

// Appends the number in decimal to the stem: ("car-", 3) gives "car-3".
std::string Numbered(const char* stem, int n) { return stem + std::to_string(n); }

// A local, listed, non-obsolete consist whose name equals the train's.
bool ConsistExists(const Nimb::String& name) {
    VADFilterElementGroup group;
    group.Add(std::make_unique<VADFilterElementString>(VADFilterElementString::CategoryList,
                                                       Nimb::PString("CN")));
    group.Add(std::make_unique<VADFilterElementBool>(VADFilterElementBool::Local));
    group.Add(std::make_unique<VADFilterElementBool>(VADFilterElementBool::LocallyAvailable));
    group.Add(std::make_unique<VADFilterElementBool>(VADFilterElementBool::ListingPrivilege));
    group.AddNegated(std::make_unique<VADFilterElementBool>(VADFilterElementBool::Obsolete));
    std::vector<KUID> found;
    VADFindAssets(&group, found);
    for (const KUID& kuid : found)
        if (std::strcmp(VADGetAssetName(kuid).Text(), name.Text()) == 0)
            return true;
    return false;
}

// An invalid handle returns with nothing logged and no asset made. The database handle stays open
// from before the config is loaded until after it is saved, so the folder can be reached through
// the database's name; the commit comes after the close.
void WriteConsist(const Soup& train, const Nimb::String& name, ResultsLog& log) {
    VADAssetAccess handle = VADCreateAsset(NULL_KUID, Nimb::String(), kCreateArgument);
    if (!handle.IsValid())
        return;
    Nimb::PString database;
    Nimb::FilePath folder;
    handle.GetPath(database, folder);
    // Held so that the database's folder is reachable by its name.
    ResourceDatabaseHandle databaseHandle;
    databaseHandle.Open(database);
    // An empty database name becomes a null root, so the config path is then used on its own.
    const char* root = database.IsEmpty() ? nullptr : database.c_str();
    Nimb::FilePath configPath(folder);
    configPath.AddPath("config.txt");

    Soup config;
    config.LoadFromFile(root, configPath.c_str());
    // EnsureContainer makes the soup usable even when no config.txt could be loaded from the new
    // asset's folder.
    config.EnsureContainer();
    config.SetNamedText(TagName("kind"), "consist");
    config.SetNamedText(TagName("username"), name.Text());
    config.SetNamedFloat(TagName("velmar-build"), kConsistBuild);

    const Soup list = train.GetNamedSoup(TagName("list"));
    Soup cars;
    cars.EnsureContainer();
    std::set<KUID> distinct;  // user id, content id, version, each unsigned
    // Cars are read from car-0 upward and stop at the first missing number, so with car-0, car-1
    // and car-3 present, car-3 is never read. A missing num-N reads as 0 and a missing dir-N as
    // false.
    for (int j = 0;; ++j) {
        const std::string car = Numbered("car-", j);
        if (!list.HasNamedTag(TagName::Intern(car)))
            break;
        const KUID kuid = list.GetNamedKUID(TagName::Intern(car), NULL_KUID);
        Soup entry;
        entry.EnsureContainer();
        entry.SetNamedKUID(TagName("car-kuid"), kuid);
        entry.SetNamedInt(TagName("car-num"),
                          list.GetNamedInt(TagName::Intern(Numbered("num-", j)), 0));
        entry.SetNamedBool(TagName("car-dir"),
                           list.GetNamedBool(TagName::Intern(Numbered("dir-", j)), false));
        distinct.insert(kuid);
        cars.SetNamedSoup(TagName::Intern(car), entry);
    }
    config.SetNamedSoup(TagName("consist-list"), cars);
    Soup table;
    table.EnsureContainer();
    int index = 0;
    // The table is numbered 0, 1, ... in the set's order, one entry per distinct KUID: cars A, B,
    // A give entries 0 and 1 only.
    for (const KUID& kuid : distinct)
        table.SetNamedKUID(TagName::Intern(std::to_string(index++)), kuid);
    config.SetNamedSoup(TagName("kuid-table"), table);
    config.SaveToFile(root, configPath.c_str(), "txt");
    databaseHandle.Close();

    bool second = false;
    // The commit writes its messages to the caller's log; the flag it sets through `second` is not
    // read afterwards.
    VADCommitAsset(handle, 0, &log, second);
    handle.Release();
}

}  // namespace

int ImportConsistList(const std::string& path, ResultsLog& log) {
    Soup input;
    // A file that loads as a null soup is treated the same as one that cannot be loaded, and
    // FileProblem chooses the reason given.
    if (!input.LoadFromFile(nullptr, path) || input.IsNull())
        return PathError(log, "Invalid input path.", path,
                         FileProblem(path, "could not be read as a consist list."));
    // Trains are read from train-0 upward and stop at the first missing number. A train without
    // "name" or "list", or one whose name a local consist already has, is skipped, and the result
    // stays 0.
    for (int i = 0;; ++i) {
        const TagName trainName = TagName::Intern(Numbered("train-", i));
        if (!input.HasNamedTag(trainName))
            break;
        const Soup train = input.GetNamedSoup(trainName);
        if (!train.HasNamedTag(TagName("name")) || !train.HasNamedTag(TagName("list")))
            continue;
        const Nimb::String name(train.GetNamedText(TagName("name")).c_str());
        if (ConsistExists(name))
            continue;
        WriteConsist(train, name, log);
    }
    return 0;
}

int CommandImportConsists(CommandArgs& a) {
    if (!a.HasSecond())
        return CommandError(a.log, "Missing input path parameter.");
    // As typed: a path keeps its letter case.
    return ImportConsistList(ResolveArgumentPath(a.Entry(2)).c_str(), a.log);
}
