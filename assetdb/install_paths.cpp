// Start-up layout of UserData, the local resource databases and the paths
// derived from the install and UserData folders.
#include "assetdb/install_paths.h"

#include <array>
#include <string>

#include "assetdb/resource_database_registry.h"
#include "engine/kernel/file.h"
#include "foundation/data/file_utils.h"
#include "foundation/diagnostics/fatal_error.h"
#include "platform/executable_path.h"

namespace {

// The order is fixed: index 0 ("data") is opened from the install's "Data" folder, and each other
// name from the UserData folder of the same name. The eight entries match the eight slots.
constexpr std::array<const char*, 8> kLocalDatabases = {
    "data", "local", "packages", "original", "backups", "editing", "cache", "settings"};

// One database pointer per name in kLocalDatabases, filled by OpenLocalResourceDatabases and
// emptied by CloseLocalResourceDatabases.
std::array<VelmarResourceDatabase*, 8>& LocalSlots() {
    static std::array<VelmarResourceDatabase*, 8> slots{};
    return slots;
}

Nimb::File::Path Join(const Nimb::File::Path& base, const char* component) {
    Nimb::File::Path out(base);
    out.AddPath(component);
    return out;
}

// Both helpers give an empty path when their base is unset, so no derived path is ever relative to
// the current folder.
Nimb::File::Path UnderUserData(const char* component) {
    return GetUserDataPath().IsEmpty() ? Nimb::File::Path() : Join(GetUserDataPath(), component);
}

Nimb::File::Path UnderInstall(const char* component) {
    return GetInstallPath().IsEmpty() ? Nimb::File::Path() : Join(GetInstallPath(), component);
}

}  // namespace

// True only when a temporary path can be created and the following Rd on it returns kOk.
bool TestUserDataWriteAccess() {
    Nimb::File::Path probe;
    if (!CreateTemporaryFilePath(probe, Nimb::PString()))
        return false;
    return Nimb::File::Rd(probe.c_str()) == Nimb::File::kOk;
}

// An empty install path is fatal at once. UserData is created before the write test, so a missing
// folder is not mistaken for a read-only one.
bool SetInstallPath(const Nimb::File::Path& path) {
    StoreInstallPath(path);
    if (GetInstallPath().IsEmpty())
        VelmarFatalError("Unable to determine application installation path.");
    (void)Nimb::File::Md(GetUserDataPath().c_str());  // the write test below finds a failure
    if (!TestUserDataWriteAccess()) {
        // The folder's text is captured before the install path is cleared, so the message names
        // the folder that was tested.
        const std::string userData = GetUserDataPath().c_str();
        StoreInstallPath(Nimb::File::Path());
        VelmarFatalError("Unable to acquire write access to UserData folder: %s", userData.c_str());
    }
    return true;
}

// Order matters: folders are made first, then the databases are opened over them, then "scripts"
// and "libraries" are substituted, and finally the settings folder is seeded.
void OpenLocalResourceDatabases() {
    if (GetInstallPath().IsEmpty())
        return;
    // A folder that cannot be made shows as a failure where it is used.
    (void)Nimb::File::Md(UnderUserData("cache").c_str());
    // A leftover "trash" folder becomes "backups" only when no "backups" exists yet, so existing
    // backups are never replaced; otherwise "trash" stays where it is.
    const Nimb::File::Path trash = UnderUserData("trash");
    const Nimb::File::Path backups = UnderUserData("backups");
    if (Nimb::File::Exists(trash.c_str()) == Nimb::File::kOk &&
        Nimb::File::Exists(backups.c_str()) != Nimb::File::kOk)
        (void)Nimb::File::Rename(trash.c_str(),
                                 backups.c_str());  // else backups is made empty below
    (void)Nimb::File::Md(backups.c_str());
    // These subfolders depend on "cache" having been made just above.
    for (const char* sub : {"bookmarks", "sessions", "water"})
        (void)Nimb::File::Md(Join(UnderUserData("cache"), sub).c_str());
    for (const char* folder : {"local", "packages", "original", "editing", "settings"})
        (void)Nimb::File::Md(UnderUserData(folder).c_str());

    ResourceDatabaseRegistry& registry = ResourceDatabaseRegistry::Instance();
    auto& slots = LocalSlots();
    // For example, i = 0 opens "data" from install/Data, and i = 1 opens "local" from
    // UserData/local.
    for (std::size_t i = 0; i < kLocalDatabases.size(); ++i) {
        const Nimb::PString name(kLocalDatabases[i]);
        slots[i] =
            registry.Open(name, i == 0 ? UnderInstall("Data") : UnderUserData(kLocalDatabases[i]));
    }

    // Both targets are folders, so they are mounted as folders.
    Nimb::File::Subst("scripts", UnderInstall("scripts/").c_str(), true);
    const Nimb::File::Path libraries = UnderUserData("libraries/");
    (void)Nimb::File::Md(libraries.c_str());
    Nimb::File::Subst("libraries", libraries.c_str(), true);

    // Settings are copied from the install's prebuilt/settings only into an empty folder, so a
    // user's existing settings are never overwritten.
    const Nimb::File::Path settings = UnderUserData("settings");
    if (IsFolderEmpty(Nimb::PString(), settings))
        CopyPathRecursive(Nimb::PString(), Join(UnderInstall("prebuilt"), "settings"),
                          Nimb::PString(), settings, 0, nullptr);
}

// Each slot is nulled after its use is given back, so no slot keeps a pointer to a released
// database.
void CloseLocalResourceDatabases() {
    ResourceDatabaseRegistry& registry = ResourceDatabaseRegistry::Instance();
    for (VelmarResourceDatabase*& slot : LocalSlots()) {
        registry.ReleaseUse(slot);
        slot = nullptr;
    }
    Nimb::File::Subst("scripts", nullptr, false);
    Nimb::File::Subst("libraries", nullptr, false);
}

// Empty or over-long executable paths are rejected before out is assigned.
bool GetModuleFilePath(Nimb::File::Path& out) {
    const std::string exe = platform::ExecutablePath();
    if (exe.empty() || exe.size() > Nimb::File::Path::MaxLength)
        return false;
    out = Nimb::File::Path(exe.c_str());
    return true;
}

Nimb::File::Path GetPluginFolderPath() { return UnderInstall("bin/plugins"); }

// Without an install path the empty path itself is returned; otherwise it is
// install/bin/VADDaemon.exe.
Nimb::File::Path GetDaemonExePath() {
    if (GetInstallPath().IsEmpty())
        return GetInstallPath();
    return Join(Join(GetInstallPath(), "bin"), "VADDaemon.exe");
}

Nimb::File::Path GetBuiltinFolderPath() { return UnderInstall("builtin"); }

Nimb::File::Path GetAssetDatabaseFilePath() { return UnderUserData("assets.vdx"); }

Nimb::File::Path GetCacheFolderPath() { return UnderUserData("cache"); }

// Empty without UserData, so that nothing is made relative to the current folder.
Nimb::File::Path GetLibraryCacheFolderPath() {
    Nimb::File::Path path = GetCacheFolderPath();
    if (!path.IsEmpty())
        path.AddPath("libraries");
    return path;
}

// Empty without UserData. The KUID's log string becomes the last component.
Nimb::File::Path GetAssetLibraryCachePath(const KUID& kuid) {
    Nimb::File::Path path = GetLibraryCacheFolderPath();
    if (path.IsEmpty())
        return path;
    (void)Nimb::File::Md(path.c_str());  // the cache file's own open reports a failure
    path.AddPath(kuid.GetLogString());
    return path;
}

// Without an install path, both outputs are emptied and the result is false even when a name was
// given.
bool SplitResourcePath(Nimb::PString& databaseName, Nimb::File::Path& path) {
    if (GetInstallPath().IsEmpty()) {
        databaseName.Destroy();
        path = Nimb::File::Path();
        return false;
    }
    if (!databaseName.IsEmpty())
        return true;
    Nimb::File::Path rest;
    // UserData is tested first, so a path below it never reaches the builtin or base/data tests.
    // For example, UserData/Local/a.tga gives name "local" and path "a.tga", and the result is
    // true only if IsUserDataFolderName accepts "local". The outputs are rewritten even when the
    // result is false. A path equal to UserData itself leaves rest empty and falls through.
    if (GetPathRelativeTo(GetUserDataPath(), path, rest) && !rest.IsEmpty()) {
        Nimb::File::Path first = rest.ExtractFirstPath();
        first.ToLower();
        path = rest;
        databaseName = Nimb::PString(first.c_str());
        return IsUserDataFolderName(databaseName);
    }
    if (GetPathRelativeTo(GetBuiltinFolderPath(), path, rest) && !rest.IsEmpty()) {
        // The folder's own name, case kept: it names a folder on disk.
        const Nimb::File::Path first = rest.ExtractFirstPath();
        path = rest;
        std::string name = "builtin\\";
        name += first.c_str();
        databaseName = Nimb::PString(name.c_str());
        return true;
    }
    static const Nimb::PString base("base");
    static const Nimb::PString data("data");
    // Unlike the two tests above, an empty rest is accepted here, so the Base or Data folder
    // itself maps to its database with an empty path.
    for (const Nimb::PString* name : {&base, &data}) {
        if (GetPathRelativeTo(GetUserDataFolderPath(*name), path, rest)) {
            path = rest;
            databaseName = *name;
            return true;
        }
    }
    databaseName.Destroy();
    path = Nimb::File::Path();
    return false;
}
