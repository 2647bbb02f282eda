// Install paths: start-up layout on a temporary install, the local resource
// databases, path splitting, the registry and its handles.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assetdb/install_paths.h"
#include "assetdb/resource_database_registry.h"
#include "engine/kernel/file.h"
#include "foundation/data/results_log.h"
#include "platform/file_system.h"
#include "tags/soup.h"

namespace fs = std::filesystem;
using Path = Nimb::File::Path;

namespace {

// Fixture that builds a temporary install named "My Game" with a Data folder under a fresh temp
// root; UserData is only named here and is left for each test to create or replace. The install
// layout itself comes from SetInstallPath.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string dir;
        // make_temp_directory returns 0 on success and fills dir; ASSERT stops SetUp if it fails,
        // so no test runs without a root.
        ASSERT_EQ(platform::fs::make_temp_directory("f5-install-", dir), 0);
        root_ = dir;
        install_ = root_ / "My Game";
        userData_ = install_ / "UserData";
        fs::create_directories(install_ / "Data");
    }
    void TearDown() override {
        // Teardown closes the local databases before the registry purge, then clears the stored
        // install path and removes the root. The error_code keeps a failed removal from throwing.
        CloseLocalResourceDatabases();
        ResourceDatabaseRegistry::Instance().PurgeUnused();
        StoreInstallPath(Path());
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Creates any missing parent folders and writes one byte, so the path exists as a regular
    // file; the fatal-UserData test uses this to put a file where a folder belongs.
    static void Touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }

    fs::path root_, install_, userData_;
};

}  // namespace

TEST_F(InstallTest, StartUpLaysOutUserDataAndOpensTheLocalDatabases) {
    Touch(install_ / "prebuilt" / "settings" / "internet.txt");
    Touch(install_ / "prebuilt" / "settings" / "deep" / "x.txt");
    Touch(userData_ / "trash" / "old.txt");
    fs::create_directories(install_ / "scripts");
    Touch(install_ / "scripts" / "lib.gs");

    // The trailing slash is given on purpose: the check below shows the stored install path comes
    // back without it, and the UserData path is derived beneath it.
    ASSERT_TRUE(SetInstallPath(Path((install_.string() + "/").c_str())));
    EXPECT_STREQ(GetInstallPath().c_str(), install_.c_str());
    EXPECT_STREQ(GetUserDataPath().c_str(), userData_.c_str());
    // The write-access test leaves nothing behind.
    for (const auto& entry : fs::directory_iterator(userData_))
        EXPECT_EQ(entry.path().filename(), "trash") << entry.path();

    // After opening, every listed folder exists under UserData, trash is gone and its old.txt is
    // found in backups, prebuilt/settings is copied into settings with its nested folders, and the
    // "scripts:" prefix resolves into the install's scripts folder.
    OpenLocalResourceDatabases();
    for (const char* folder :
         {"cache", "cache/bookmarks", "cache/sessions", "cache/water", "backups", "local",
          "packages", "original", "editing", "settings", "libraries"})
        EXPECT_TRUE(fs::is_directory(userData_ / folder)) << folder;
    EXPECT_FALSE(fs::exists(userData_ / "trash"));
    EXPECT_TRUE(fs::exists(userData_ / "backups" / "old.txt"));
    EXPECT_TRUE(fs::exists(userData_ / "settings" / "internet.txt"));
    EXPECT_TRUE(fs::exists(userData_ / "settings" / "deep" / "x.txt"));
    EXPECT_EQ(Nimb::File::Exists("scripts:lib.gs"), Nimb::File::kOk);

    // Opened in a fixed order.
    ResourceDatabaseRegistry& registry = ResourceDatabaseRegistry::Instance();
    // The singleton registry may already hold databases from other tests, so the scan finds where
    // "data" sits and the eight names are checked from that index on.
    int first = 0;
    while (first < registry.Count() && registry.NameAt(first) != Nimb::PString("data"))
        ++first;
    const char* order[] = {"data",    "local",   "packages", "original",
                           "backups", "editing", "cache",    "settings"};
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(registry.NameAt(first + i).c_str(), order[i]);

    // Each local database is open once; a handle shares it.
    ResourceDatabaseHandle local;
    // A handle opening "local" shares the database OpenLocalResourceDatabases already opened, so
    // its use count is 2 rather than a second database being made.
    local.Open(Nimb::PString("local"));
    ASSERT_TRUE(local.IsOk());
    EXPECT_EQ(ResourceDatabaseRegistry::Instance().Uses(local.Get()), 2);
    // A file written after the database was opened is still found, so Exists looks at the folder
    // when it is called.
    Touch(userData_ / "local" / "asset" / "config.txt");
    EXPECT_TRUE(local.Get()->Exists("asset/config.txt"));
    local.Close();

    // A second start keeps what settings holds, and neither trash nor backups move.
    CloseLocalResourceDatabases();
    // Deleting internet.txt between the two starts shows the copy from prebuilt is not repeated on
    // the second open, and new.txt stays in trash.
    fs::remove(userData_ / "settings" / "internet.txt");
    Touch(userData_ / "trash" / "new.txt");
    OpenLocalResourceDatabases();
    EXPECT_FALSE(fs::exists(userData_ / "settings" / "internet.txt"));
    EXPECT_TRUE(fs::exists(userData_ / "trash" / "new.txt"));
}

TEST_F(InstallTest, DerivedPaths) {
    // StoreInstallPath sets the path directly, without the checks and layout of SetInstallPath;
    // with an empty path every derived getter below returns an empty path.
    StoreInstallPath(Path(install_.c_str()));
    EXPECT_EQ(fs::path(GetDaemonExePath().c_str()), install_ / "bin" / "VADDaemon.exe");
    EXPECT_EQ(fs::path(GetPluginFolderPath().c_str()), install_ / "bin" / "plugins");
    EXPECT_EQ(fs::path(GetAssetDatabaseFilePath().c_str()), userData_ / "assets.vdx");
    // KUID(12, 34, 2) gives the folder name "kuid2 12 34 2" under cache/libraries, and asking for
    // it creates cache/libraries, as the next check shows.
    const Path cache = GetAssetLibraryCachePath(KUID(12, 34, 2));
    EXPECT_EQ(fs::path(cache.c_str()), userData_ / "cache" / "libraries" / "kuid2 12 34 2");
    EXPECT_TRUE(fs::is_directory(userData_ / "cache" / "libraries"));
    StoreInstallPath(Path());
    EXPECT_TRUE(GetDaemonExePath().IsEmpty());
    EXPECT_TRUE(GetAssetDatabaseFilePath().IsEmpty());
    EXPECT_TRUE(GetAssetLibraryCachePath(KUID(12, 34, 2)).IsEmpty());
    // GetModuleFilePath returns true and fills a path that exists on disk.
    Path module;
    EXPECT_TRUE(GetModuleFilePath(module));
    EXPECT_TRUE(fs::exists(module.c_str()));
}

// EXPECT_EXIT runs the call in a child process; an empty install path makes SetInstallPath exit
// with code 1, and the message is matched against its error output as a regular expression.
TEST(InstallPathsTest, EmptyInstallPathIsFatal) {
    EXPECT_EXIT(SetInstallPath(Path()), ::testing::ExitedWithCode(1),
                "Unable to determine application installation path");
}

// Replacing the UserData folder with a file makes the write-access check fail whatever the
// permissions; the fatal message ends with the UserData path.
TEST_F(InstallTest, UnwritableUserDataIsFatal) {
    // A file where the folder belongs cannot be written into, even by root.
    Touch(userData_);
    const std::string expected =
        "Unable to acquire write access to UserData folder: " + userData_.string();
    EXPECT_EXIT(SetInstallPath(Path(install_.c_str())), ::testing::ExitedWithCode(1), expected);
}

TEST(SplitResourcePathTest, WindowsAndLinuxForms) {
    struct Case {
        const char* install;
        const char* path;
        const char* database;
        const char* rest;
        bool ok;
    } cases[] = {
        {"C:/Games/Sim/", "c:\\games\\sim\\userdata\\local\\abc\\config.txt", "local",
         "abc/config.txt", true},
        {"C:/Games/Sim/", "c:\\games\\sim\\userdata\\bookmarks\\x", "bookmarks", "x", false},
        {"C:/Games/Sim/", "c:\\games\\sim\\builtin\\pack1\\x", "builtin\\pack1", "x", true},
        {"C:/Games/Sim/", "c:\\games\\sim\\base\\b\\c.txt", "base", "b/c.txt", true},
        {"C:/Games/Sim/", "C:\\Games\\Sim\\Data\\d.txt", "data", "d.txt", true},
        {"C:/Games/Sim/", "d:\\elsewhere\\x", "", "", false},
        {"/home/Ann/My Game", "/home/Ann/My Game/UserData/Editing/Asset One/Config.txt", "editing",
         "Asset One/Config.txt", true},
        {"/home/Ann/My Game", "/home/Ann/My Game/builtin/Pack-A/Sub/X.tga", "builtin\\Pack-A",
         "Sub/X.tga", true},
        {"/home/Ann/My Game", "/home/Ann/My Game/UserData/../Data/x", "data", "x", true},
        {"/home/Ann/My Game", "/home/ann/other/x", "", "", false},
        {"", "/home/Ann/My Game/UserData/local/x", "", "", false},
    };
    // Each case stores its install path first; with an empty install path nothing splits and both
    // outputs come back empty.
    for (const Case& c : cases) {
        StoreInstallPath(Path(c.install));
        Nimb::PString name;
        Path path(c.path);
        EXPECT_EQ(SplitResourcePath(name, path), c.ok) << c.path;
        EXPECT_STREQ(name.c_str(), c.database) << c.path;
        EXPECT_STREQ(path.c_str(), c.rest) << c.path;
    }
    // When name already holds a database, the call returns true and leaves path exactly as given.
    StoreInstallPath(Path("/x"));
    Nimb::PString set("local");
    Path path("/anything");
    EXPECT_TRUE(SplitResourcePath(set, path));
    EXPECT_STREQ(path.c_str(), "/anything");
    StoreInstallPath(Path());
}

// Only the lower-case known names and "builtin\\" followed by one plain folder name are openable;
// "Local", an empty or ".." folder, a nested or slashed folder, a drive colon, bare "builtin" and
// climbing paths are refused, and so is "bookmarks" even though it splits.
TEST(ResourceDatabaseNameTest, OnlyKnownNamesAndPlainBuiltinFolders) {
    struct {
        const char* name;
        bool openable;
    } cases[] = {
        {"local", true},          {"data", true},           {"base", true},
        {"settings", true},       {"builtin\\pack1", true}, {"bookmarks", false},
        {"Local", false},         {"builtin\\", false},     {"builtin\\..", false},
        {"builtin\\a\\b", false}, {"builtin\\a/b", false},  {"builtin\\c:x", false},
        {"../../etc", false},     {"/etc", false},          {"builtin", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsOpenableResourceDatabaseName(Nimb::PString(c.name)), c.openable) << c.name;
}

TEST_F(InstallTest, HandlesShareDatabasesAndRefuseOutsideNames) {
    StoreInstallPath(Path(install_.c_str()));
    fs::create_directories(install_ / "builtin" / "pack1");
    // An empty name counts as success yet holds no database and reports an empty name.
    ResourceDatabaseHandle empty;
    empty.Open(Nimb::PString());
    EXPECT_TRUE(empty.IsOk());
    EXPECT_EQ(empty.Get(), nullptr);
    EXPECT_STREQ(empty.GetName().c_str(), "");

    ResourceDatabaseHandle a, b;
    a.Open(Nimb::PString("builtin\\pack1"));
    ASSERT_TRUE(a.IsOk());
    // Copy assignment and self-assignment leave two uses in all, one for a and one for b.
    b = a;
    b = b;
    EXPECT_EQ(ResourceDatabaseRegistry::Instance().Uses(a.Get()), 2);
    {
        // Copy construction adds a use and the copy's destruction takes it back, while b still
        // reports its name afterwards.
        ResourceDatabaseHandle c(a);
        EXPECT_EQ(ResourceDatabaseRegistry::Instance().Uses(a.Get()), 3);
    }
    EXPECT_STREQ(b.GetName().c_str(), "builtin\\pack1");

    // A refused name leaves the handle not ok with no database, and a second refused name keeps it
    // so.
    ResourceDatabaseHandle refused;
    refused.Open(Nimb::PString("../outside"));
    EXPECT_FALSE(refused.IsOk());
    EXPECT_EQ(refused.Get(), nullptr);
    refused.Open(Nimb::PString("bookmarks"));
    EXPECT_FALSE(refused.IsOk());
}

TEST_F(InstallTest, RegistrySharesCountsAndPurgesWhenFull) {
    // A registry of its own rather than Instance(), so its counts start from nothing.
    ResourceDatabaseRegistry registry;
    const Path folder((root_ / "db").c_str());
    auto name = [](int i) { return Nimb::PString(("regtest" + std::to_string(i)).c_str()); };

    VelmarResourceDatabase* local = registry.Open(name(0), folder);
    // Opening the same name again returns the same pointer and adds a use.
    EXPECT_EQ(registry.Open(name(0), folder), local);
    EXPECT_EQ(registry.Uses(local), 2);
    registry.ReleaseUse(local);
    registry.ReleaseUse(local);
    EXPECT_EQ(registry.Uses(local), 0);
    // With its uses at zero the entry is still kept: reopening returns the same pointer with one
    // use.
    EXPECT_EQ(registry.Open(name(0), folder), local);
    // AddUse with null and ReleaseUse with a pointer the registry never made are called to show
    // the registry stays usable; the counts below still add up.
    registry.AddUse(nullptr);
    registry.ReleaseUse(reinterpret_cast<VelmarResourceDatabase*>(&registry));

    std::vector<VelmarResourceDatabase*> dbs{local};
    // Fills the registry to kCapacity entries; the check below shows that is 256.
    for (int i = 1; i < ResourceDatabaseRegistry::kCapacity; ++i)
        dbs.push_back(registry.Open(name(i), folder));
    EXPECT_EQ(registry.Count(), 256);
    // Full of databases in use: nothing is made.
    EXPECT_EQ(registry.Open(name(999), folder), nullptr);
    EXPECT_EQ(registry.Count(), 256);

    // Releasing three entries drops them to zero uses; the next Open purges all unused entries
    // before adding, so 256 - 3 + 1 = 254, and dbs[254] keeps its one use and pointer.
    for (int i : {3, 100, 255})
        registry.ReleaseUse(dbs[i]);
    VelmarResourceDatabase* fresh = registry.Open(name(1000), folder);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(registry.Count(), 254);
    EXPECT_EQ(registry.Uses(dbs[254]), 1);
    EXPECT_EQ(registry.Open(name(254), folder), dbs[254]);
}

// A database whose folder path has a sibling file ending in ".na" is an archive; the plain folder
// has none and still finds files inside it.
TEST_F(InstallTest, ArchiveFilesMarkArchiveDatabases) {
    Touch(root_ / "packed.na");
    fs::create_directories(root_ / "plain");
    VelmarResourceDatabase packed(Nimb::PString("archivetest"), Path((root_ / "packed").c_str()));
    VelmarResourceDatabase plain(Nimb::PString("foldertest"), Path((root_ / "plain").c_str()));
    EXPECT_TRUE(packed.IsArchive());
    EXPECT_FALSE(plain.IsArchive());
    Touch(root_ / "plain" / "f.txt");
    EXPECT_TRUE(plain.Exists("f.txt"));
}

// The upper-case $(FILEPATH) placeholder is filled from the soup's lower-case "filepath" text when
// the message is added.
TEST(ResultsLogFieldsTest, FieldsComeFromASoup) {
    Soup fields;
    fields.EnsureContainer();
    fields.SetNamedText(TagName::Intern("filepath"), "C:\\x.txt");
    ResultsLog log;
    log.AddMessage(ResultsLog::kError, VelmarPropertyRef(),
                   "Unable to read source file: $(FILEPATH)", &fields);
    EXPECT_STREQ(log.GetMessage(0).text.Text(), "Unable to read source file: C:\\x.txt");
}
