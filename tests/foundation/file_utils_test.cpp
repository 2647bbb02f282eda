// File and path utilities: path keys and containment, guarded deletes,
// copies, temporary folders and backup thinning on a temporary install.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/data/file_utils.h"
#include "foundation/data/kuid_list.h"
#include "foundation/data/results_log.h"
#include "foundation/data/text_helpers.h"
#include "foundation/data/user_data_paths.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace fs = std::filesystem;

using FilePath = Nimb::File::Path;

namespace {

// A temporary folder holding "Game" as the install (UserData inside it)
// and "outside" beside it.
class TempInstall : public ::testing::Test {
protected:
    // Makes a fresh temporary root holding Game/UserData and a sibling outside folder, then stores
    // Game as the install path so every UserData lookup in the test resolves under this root.
    void SetUp() override {
        std::string dir;
        ASSERT_EQ(platform::fs::make_temp_directory("f5-files-", dir), 0);
        root_ = dir;
        install_ = root_ / "Game";
        userData_ = install_ / "UserData";
        outside_ = root_ / "outside";
        fs::create_directories(userData_);
        fs::create_directories(outside_);
        StoreInstallPath(FilePath(install_.c_str()));
    }
    void TearDown() override {
        // Clears the stored install path before removing the tree, so later tests see no install.
        // remove_all takes an error_code, so a failed cleanup does not throw.
        StoreInstallPath(FilePath());
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Creates any missing parent folders, then writes content; the temporary ofstream is closed at
    // the end of the statement.
    static void Touch(const fs::path& p, const std::string& content = "x") {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << content;
    }
    // P converts a std::filesystem path to the library path type through its native string.
    static FilePath P(const fs::path& p) { return FilePath(p.c_str()); }

    fs::path root_, install_, userData_, outside_;
};

}  // namespace

TEST(PathHelpersTest, KeysAndTests) {
    struct {
        const char* in;
        const char* key;
    } keys[] = {
        {"C:/Games/Sim/", "c:\\games\\sim"},
        {"/Home/U/Game//UserData/./x/../Y/", "\\home\\u\\game\\userdata\\y"},
        {"/", "\\"},
        {"", ""},
    };
    for (const auto& k : keys) {
        FilePath p(k.in);
        NormaliseFolderPath(p);
        EXPECT_STREQ(p.c_str(), k.key) << k.in;
    }

    // A bare drive root or a lone slash counts as not absolute, while a UNC share and any deeper
    // rooted path do.
    struct {
        const char* path;
        bool absolute;
    } absolute[] = {
        {"C:\\Temp\\x", true}, {"c:/x", true}, {"C:\\", false},  {"\\\\server\\share", true},
        {"/home/u", true},     {"/", false},   {"rel/x", false}, {"..\\x", false}};
    for (const auto& a : absolute)
        EXPECT_EQ(IsAbsolutePath(FilePath(a.path)), a.absolute) << a.path;

    // A texture name must end in ".texture.txt", dot included, compared case-insensitively; the
    // plain "texture.txt" fails.
    EXPECT_TRUE(IsTextureTxtName("wall.TEXTURE.TXT"));
    EXPECT_TRUE(IsTextureTxtName(".texture.txt"));
    EXPECT_FALSE(IsTextureTxtName("texture.txt"));
    // The pattern, with ? matching any one character, must match the start of the text
    // case-insensitively; a pattern longer than the text fails.
    EXPECT_TRUE(WildcardPrefixMatch("ab?", "ABCdef"));
    EXPECT_FALSE(WildcardPrefixMatch("abc", "ab"));
    // Dashes and dots become underscores and trailing spaces are trimmed, while inner spaces stay:
    // "a.b c  " gives "a_b c".
    EXPECT_STREQ(MakeSafeFileName("test-write-access").Text(), "test_write_access");
    EXPECT_STREQ(MakeSafeFileName("a.b c  ").Text(), "a_b c");
    // IsPowerOfTwo accepts 0 as well as 64.
    EXPECT_TRUE(IsPowerOfTwo(0));
    EXPECT_TRUE(IsPowerOfTwo(64));
    EXPECT_FALSE(IsPowerOfTwo(6));

    // The four bytes have no terminator. The call returns false and leaves a terminated "abc", so
    // the fourth byte is given up for the terminator.
    char full[4] = {'A', 'B', 'C', 'D'};
    EXPECT_FALSE(LowerCaseASCIIBuffer(full, 4));
    EXPECT_STREQ(full, "abc");
    Nimb::PString name("Traincar");
    EXPECT_TRUE(LowerCasePStringASCII(name));
    EXPECT_EQ(name, Nimb::PString("traincar"));

    // A given extension loses its leading dot. A null extension takes the text after the first dot
    // of the name, even across a separator, so "dir.d/file" yields "d/file". A null name returns
    // false.
    const char* ext = ".gse";
    EXPECT_TRUE(ResolveExtension(ext, "x.txt"));
    EXPECT_STREQ(ext, "gse");
    ext = nullptr;
    EXPECT_TRUE(ResolveExtension(ext, "dir.d/file"));
    EXPECT_STREQ(ext, "d/file");
    ext = nullptr;
    EXPECT_FALSE(ResolveExtension(ext, nullptr));

    // Only the first "%s" is replaced, giving "a <5> b %s"; ReplaceFirst returns false when the
    // search text is absent.
    Nimb::AnsiString text("a %s b %s");
    EXPECT_TRUE(ReplaceFirstFormatted("%s", text, "<%d>", 5));
    EXPECT_STREQ(text.Text(), "a <5> b %s");
    EXPECT_FALSE(ReplaceFirst("zz", text, "y"));
}

// Comparison is case-insensitive and accepts both separator styles. A prefix must end at a
// separator, so "c:\a" does not contain "c:\ab".
TEST(PathHelpersTest, RelativePathsForWindowsAndLinuxForms) {
    struct {
        const char* base;
        const char* path;
        bool ok;
        const char* remainder;  // null: left untouched
    } cases[] = {
        {"C:/Games/Sim", "c:\\games\\sim", true, ""},
        {"c:\\a", "c:\\ab", false, ""},
        {"c:\\games\\sim\\UserData", "c:\\games\\sim\\userdata\\local\\abc\\config.txt", true,
         "local/abc/config.txt"},
        {"/Home/U/Game/", "/home/u/game/Sub/File.TXT", true, "Sub/File.TXT"},
        {"/home/u/game", "/home/u/other/x", false, nullptr},
        {"/home/u/game", "/home/u/game/../game/x", true, "x"},
    };
    for (const auto& c : cases) {
        // rest starts as "untouched" to show which outcomes write it. The Windows-form failure
        // clears it, while the Linux-form failure leaves it alone.
        FilePath rest("untouched");
        EXPECT_EQ(GetPathRelativeTo(FilePath(c.base), FilePath(c.path), rest), c.ok) << c.path;
        EXPECT_STREQ(rest.c_str(), c.remainder ? c.remainder : "untouched") << c.path;
    }
    // An empty base fails and empties the remainder.
    FilePath rest("x");
    EXPECT_FALSE(GetPathRelativeTo(FilePath(), FilePath("/a"), rest));
    EXPECT_STREQ(rest.c_str(), "");
}

TEST_F(TempInstall, UserDataFoldersAndContainment) {
    // cache and settings resolve inside UserData, while data and base resolve to the Data and Base
    // folders directly in the install.
    EXPECT_EQ(fs::path(GetUserDataFolderPath(Nimb::PString("cache")).c_str()), userData_ / "cache");
    EXPECT_EQ(fs::path(GetUserDataFolderPath(Nimb::PString("settings")).c_str()),
              userData_ / "settings");
    EXPECT_EQ(fs::path(GetUserDataFolderPath(Nimb::PString("data")).c_str()), install_ / "Data");
    EXPECT_EQ(fs::path(GetUserDataFolderPath(Nimb::PString("base")).c_str()), install_ / "Base");

    // Containment ignores case ("USERDATA") and matches whole folder names, so UserDataX is
    // outside.
    EXPECT_TRUE(IsInsideUserData(P(userData_ / "local" / "x")));
    EXPECT_TRUE(IsInsideUserData(FilePath((install_.string() + "/USERDATA/x").c_str())));
    EXPECT_FALSE(IsInsideUserData(P(install_ / "UserDataX")));
    // With no install stored, nothing counts as inside UserData and folder lookups return an empty
    // path.
    StoreInstallPath(FilePath());
    EXPECT_FALSE(IsInsideUserData(P(userData_ / "local")));
    EXPECT_TRUE(GetUserDataFolderPath(Nimb::PString("cache")).IsEmpty());
}

TEST_F(TempInstall, DeletesStayInsideUserData) {
    const Nimb::PString none;
    Touch(userData_ / "local" / "file.txt");
    Touch(userData_ / "local" / "tree" / "a" / "b.txt");
    Touch(outside_ / "keep.txt");
    // The link inside UserData points outside, so a delete through it, in either spelling of its
    // name, must be refused.
    fs::create_directory_symlink(outside_, userData_ / "link");

    // A file goes through the file deletion once the tree deletion fails.
    EXPECT_TRUE(DeletePath(P(userData_ / "local" / "file.txt"), none));
    EXPECT_FALSE(fs::exists(userData_ / "local" / "file.txt"));
    // A relative name given with a folder key is resolved inside that UserData folder, and the
    // whole tree goes.
    EXPECT_TRUE(DeletePath(FilePath("tree"), Nimb::PString("local")));
    EXPECT_FALSE(fs::exists(userData_ / "local" / "tree"));

    const std::string ud = userData_.string();
    // An empty path, roots, a foreign absolute path and a relative path with no folder key are all
    // refused.
    const char* refused[] = {
        "", "C:\\", "/", "C:\\Temp\\x", "relative/keep.txt",
    };
    for (const char* path : refused)
        EXPECT_FALSE(DeletePath(FilePath(path), none)) << path;
    for (const std::string& path :
         {outside_.string(), ud + "/../../outside/keep.txt", ud + "/link/keep.txt",
          ud + "/LINK/keep.txt", ud + "/../../outside"})
        EXPECT_FALSE(DeletePath(FilePath(path.c_str()), none)) << path;
    // Relative names whose ".." climbs out of their folder are refused as well.
    EXPECT_FALSE(DeletePath(FilePath("../../../outside/keep.txt"), Nimb::PString("local")));
    EXPECT_FALSE(DeletePath(FilePath("../../outside"), Nimb::PString("backups")));
    EXPECT_TRUE(fs::exists(outside_ / "keep.txt"));

    {
        // Inside the scope, deletes outside UserData succeed. After the scope ends, the same
        // delete of a recreated keep.txt fails, showing the restriction is back.
        UnrestrictedDeleteScope unrestricted;
        EXPECT_TRUE(UnrestrictedDeletesAllowed());
        EXPECT_TRUE(DeletePath(P(outside_ / "keep.txt"), none));
    }
    EXPECT_FALSE(UnrestrictedDeletesAllowed());
    Touch(outside_ / "keep.txt");
    EXPECT_FALSE(DeletePath(P(outside_ / "keep.txt"), none));
    EXPECT_TRUE(fs::exists(outside_ / "keep.txt"));
}

// No spelling of the file-system root, nor of a folder that holds the
// install or UserData, is deleted, not even with the unrestricted scope.
// Each delete runs in a helper whose root is a scratch tree, so a guard that
// fails can only empty that tree.
TEST(DeleteGuardTest, NeverTheRootNorAboveTheInstall) {
    // box serves as the helper's root; files lists every file that must survive each refused
    // delete.
    std::string dir;
    ASSERT_EQ(platform::fs::make_temp_directory("delete-guard-", dir), 0);
    const fs::path box(dir);
    const char* files[] = {"sandbox-marker",
                           "keep.txt",
                           "x/keep.txt",
                           "a/keep.txt",
                           "a/Game/keep.txt",
                           "a/Game/Data/keep.txt",
                           "a/Game/UserData/local/keep.txt"};
    for (const char* f : files) {
        fs::create_directories((box / f).parent_path());
        std::ofstream(box / f) << "x";
    }
    // The link target /a lies in the helper's scratch root, so paths through up lead back above
    // UserData.
    fs::create_directory_symlink("/a", box / "a/Game/UserData/up");

    struct Row {
        const char* mode;
        const char* path;
        const char* folder;
    };
    // Each row gives the helper mode, the path and an optional folder key.
    const Row rows[] = {
        // The root, however it is spelt.
        {"unrestricted", "/", ""},
        {"unrestricted", "//", ""},
        {"unrestricted", "/.", ""},
        {"unrestricted", "/./", ""},
        {"unrestricted", "/x/..", ""},
        {"unrestricted", "\\", ""},
        {"unrestricted", "\\\\", ""},
        {"unrestricted", "\\\\\\\\", ""},
        {"unrestricted", "\\x\\..", ""},
        {"unrestricted", "/a/Game/UserData/../../..", ""},
        {"unrestricted", "/a/Game/UserData/up/..", ""},
        {"unrestricted", "C:\\..", ""},
        {"restricted", "//", ""},
        {"restricted", "/a/Game/UserData/../../..", ""},
        {"restricted", "/a/Game/UserData/up/..", ""},
        {"prune", "/", ""},
        {"prune", "//", ""},
        {"prune", "/.", ""},
        {"prune", "/x/..", ""},
        {"prune", "\\", ""},
        {"prune", "\\\\", ""},
        {"prune", "\\\\\\\\", ""},
        // Folders that hold the install or UserData.
        {"unrestricted", "/a", ""},
        {"unrestricted", "/a/Game", ""},
        {"unrestricted", "/a/Game/", ""},
        {"unrestricted", "/a/./Game/Data/..", ""},
        {"unrestricted", "\\a\\Game\\UserData\\..", ""},
        {"unrestricted", "/a/Game/UserData/up/Game", ""},
        {"restricted", "/a/Game/UserData/..", ""},
        {"restricted", "/a/Game/UserData/up/Game", ""},
        {"unrestricted", ".", ".."},
        {"restricted", "..", "data"},
    };
    const std::string helper = VELMAR_TEST_BIN_DIR "/delete_guard_helper";
    for (const Row& r : rows) {
        std::vector<std::string> args{helper, box.string(), r.mode, r.path};
        // An empty folder string is not passed at all.
        if (*r.folder)
            args.push_back(r.folder);
        platform::Process child;
        platform::ProcessStatus status;
        // Each row runs in its own process, and it must exit normally; a crash fails the test.
        ASSERT_TRUE(platform::StartProcess(args, {}, child)) << r.path;
        ASSERT_TRUE(child.Wait(-1, &status)) << r.path;
        ASSERT_TRUE(status.exited) << r.path;
        // A status of 77 makes the test remove box and skip, as the message reports, rather than
        // run without the sandbox.
        if (status.code == 77) {
            fs::remove_all(box);
            GTEST_SKIP() << "no sandbox on this machine";
        }
        // Every row must be refused with status 1, and all files are checked after each row, so a
        // partial delete is pinned to the row that caused it.
        EXPECT_EQ(status.code, 1) << r.mode << " " << r.path << " [" << r.folder << "]";
        for (const char* f : files)
            ASSERT_TRUE(fs::exists(box / f)) << r.mode << " " << r.path << " took " << f;
    }
    // The sandbox itself works: a folder inside UserData goes.
    platform::Process child;
    platform::ProcessStatus status;
    ASSERT_TRUE(platform::StartProcess(
        {helper, box.string(), "restricted", "/a/Game/UserData/local"}, {}, child));
    ASSERT_TRUE(child.Wait(-1, &status));
    EXPECT_EQ(status.code, 0);
    EXPECT_FALSE(fs::exists(box / "a/Game/UserData/local"));
    EXPECT_TRUE(fs::exists(box / "a/Game/keep.txt"));
    fs::remove_all(box);
}

TEST_F(TempInstall, CreatesRenamesAndTestsPaths) {
    const Nimb::PString none;
    EXPECT_TRUE(PathExists(none, FilePath("relative/never/there")));
    EXPECT_FALSE(PathExists(none, P(userData_ / "nothing")));
    // A bare relative path is refused, while nested absolute folders inside UserData are created
    // in one call.
    EXPECT_FALSE(CreateFolder(FilePath("relative"), none));
    EXPECT_TRUE(CreateFolder(P(userData_ / "a" / "b"), none));
    // IsFolderEmpty is false for a missing folder as well as for one with contents.
    EXPECT_TRUE(IsFolderEmpty(none, P(userData_ / "a" / "b")));
    EXPECT_FALSE(IsFolderEmpty(none, P(userData_ / "a")));
    EXPECT_FALSE(IsFolderEmpty(none, P(userData_ / "missing")));
    // With a folder key, names resolve under that UserData folder, both for creation and for each
    // end of a rename.
    EXPECT_TRUE(CreateFolder(FilePath("sub/deeper"), Nimb::PString("editing")));
    EXPECT_TRUE(fs::is_directory(userData_ / "editing" / "sub" / "deeper"));
    EXPECT_TRUE(RenamePath(FilePath("sub"), FilePath("moved"), Nimb::PString("editing")));
    EXPECT_TRUE(fs::is_directory(userData_ / "editing" / "moved" / "deeper"));
    EXPECT_FALSE(RenamePath(FilePath("rel"), P(userData_ / "x"), none));
    // Names given with a folder stay inside it.
    EXPECT_FALSE(CreateFolder(FilePath("../../../escape"), Nimb::PString("editing")));
    // Neither the escaping create nor the escaping rename acts, and the renamed folder stays where
    // it was.
    EXPECT_FALSE(fs::exists(root_ / "escape"));
    EXPECT_FALSE(RenamePath(FilePath("moved"), FilePath("../../../outside/moved"),
                            Nimb::PString("editing")));
    EXPECT_TRUE(fs::is_directory(userData_ / "editing" / "moved"));
}

TEST_F(TempInstall, CopiesTreesAndReportsFailures) {
    const Nimb::PString none;
    Touch(outside_ / "src" / "a.txt", "alpha");
    Touch(outside_ / "src" / ".hidden", "h");
    Touch(outside_ / "src" / ".dir" / "inner.txt", "inner");
    Touch(outside_ / "src" / "empty.bin", "");
    // kCopySkipDotFiles skips dot-named files but still copies a dot-named folder and its
    // contents; an empty file copies as zero bytes.
    EXPECT_TRUE(CopyPathRecursive(none, P(outside_ / "src"), none, P(userData_ / "dst"),
                                  kCopySkipDotFiles, nullptr));
    EXPECT_TRUE(fs::exists(userData_ / "dst" / "a.txt"));
    EXPECT_FALSE(fs::exists(userData_ / "dst" / ".hidden"));
    EXPECT_TRUE(fs::exists(userData_ / "dst" / ".dir" / "inner.txt"));
    EXPECT_EQ(fs::file_size(userData_ / "dst" / "empty.bin"), 0u);
    std::ifstream in(userData_ / "dst" / "a.txt");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "alpha");

    // A missing source adds exactly one error to the log, naming the full source path after
    // "Unable to open source file: ".
    ResultsLog log;
    const FilePath missing = P(outside_ / "missing.txt");
    EXPECT_FALSE(CopyFileWithReport(none, missing, none, P(userData_ / "m.txt"), 0, &log));
    ASSERT_EQ(log.GetMessageCount(), 1u);
    EXPECT_EQ(log.GetMessage(0).severity, ResultsLog::kError);
    EXPECT_EQ(std::string(log.GetMessage(0).text.Text()),
              "Unable to open source file: " + std::string(missing.c_str()));
    EXPECT_FALSE(CopyPathRecursive(none, missing, none, P(userData_ / "m.txt"), 0, &log));

    // A target named inside a data folder may not leave it.
    ASSERT_TRUE(Nimb::File::Subst("f5copy", (userData_.string() + "/local/").c_str(), true));
    fs::create_directories(userData_ / "local");
    const Nimb::PString mount("f5copy");
    EXPECT_TRUE(CopyFileWithReport(none, P(outside_ / "src" / "a.txt"), mount, FilePath("in.txt"),
                                   0, nullptr));
    EXPECT_TRUE(fs::exists(userData_ / "local" / "in.txt"));
    EXPECT_FALSE(CopyFileWithReport(none, P(outside_ / "src" / "a.txt"), mount,
                                    FilePath("../../../outside/evil.txt"), 0, nullptr));
    EXPECT_FALSE(fs::exists(outside_ / "evil.txt"));
    Nimb::File::Subst("f5copy", nullptr, false);

    // A target that is a file cannot receive a folder.
    Touch(userData_ / "plain");
    // Copying a folder onto an existing file fails.
    EXPECT_FALSE(
        CopyPathRecursive(none, P(outside_ / "src"), none, P(userData_ / "plain"), 0, nullptr));
}

TEST_F(TempInstall, TemporaryFolders) {
    const Nimb::PString none;
    FilePath first, second;
    // The first temporary folder gets the fixed name test_write_accesstmp in UserData. Once that
    // exists, the next is named "temp-", then at least eight lowercase letters or digits, ending
    // in ".tmp".
    ASSERT_TRUE(CreateTemporaryFilePath(first, none));
    EXPECT_EQ(fs::path(first.c_str()), userData_ / "test_write_accesstmp");
    EXPECT_TRUE(fs::is_directory(first.c_str()));
    ASSERT_TRUE(CreateTemporaryFilePath(second, none));
    const std::string name = fs::path(second.c_str()).filename().string();
    EXPECT_EQ(name.rfind("temp-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
    for (char c : name.substr(5, 8))
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << name;
    EXPECT_TRUE(fs::is_directory(second.c_str()));
}

TEST_F(TempInstall, ThinsTheOldestDatedBackups) {
    // Only date-named folders count toward keep, and notes is never removed. With keep 2, the
    // oldest of three dates, 2011-12-31, goes; keep 1 then removes 2012-01-05.
    for (const char* name : {"2012-01-05", "2012-03-01", "2011-12-31", "notes"})
        fs::create_directories(userData_ / "backups" / name);
    // The newest `keep` dated folders stay; other entries are not counted.
    EXPECT_TRUE(ThinBackupsFolder(2));
    EXPECT_FALSE(fs::exists(userData_ / "backups" / "2011-12-31"));
    EXPECT_TRUE(fs::exists(userData_ / "backups" / "2012-01-05"));
    EXPECT_TRUE(ThinBackupsFolder(1));
    EXPECT_FALSE(fs::exists(userData_ / "backups" / "2012-01-05"));
    EXPECT_TRUE(fs::exists(userData_ / "backups" / "2012-03-01"));
    EXPECT_TRUE(fs::exists(userData_ / "backups" / "notes"));
    // Read as (12, 1, 5), the oldest: the deletion names 12-01-05 and misses it.
    fs::create_directories(userData_ / "backups" / "12-1-5");
    EXPECT_TRUE(ThinBackupsFolder(1));
    EXPECT_TRUE(fs::exists(userData_ / "backups" / "12-1-5"));
    EXPECT_TRUE(fs::exists(userData_ / "backups" / "2012-03-01"));
}

// NULL_KUID and repeats are skipped and first-insertion order is kept: four inputs leave two
// entries, (1,2) then (3,4).
TEST(KUIDListTest, AddsUniqueNonNullKUIDsInOrder) {
    KUIDList list;
    for (const KUID& k : {KUID(1, 2, 0), NULL_KUID, KUID(3, 4, 0), KUID(1, 2, 0)})
        AddUniqueKUID(k, list);
    ASSERT_EQ(list.Count(), 2);
    auto it = list.Begin();
    EXPECT_EQ(*it, KUID(1, 2, 0));
    it.Next();
    EXPECT_EQ(*it, KUID(3, 4, 0));
}
