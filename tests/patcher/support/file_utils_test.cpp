// File-system utilities: directories, read-only files, renames, listings,
// old-file sweeps and generated names.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "patcher/support/file_utils.h"
#include "patcher/support/paths.h"
#include "patcher/support/text_encoding.h"
#include "test_util.h"

namespace {

using testutil::ScratchDir;
using testutil::Wide;
namespace stdfs = std::filesystem;

// An existing folder, with or without a trailing slash, counts as success. A file in the way fails
// with errno EEXIST, and an empty path fails.
TEST(FileUtils, MakeDirectory) {
    ScratchDir dir;
    testutil::WriteFile(dir.path() / "file", "x");
    EXPECT_TRUE(MakeDirectory(dir.wide()));
    EXPECT_TRUE(MakeDirectory(dir.wide() + u"/"));
    errno = 0;
    EXPECT_FALSE(MakeDirectory(dir.wide("file")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(MakeDirectory(u""));

    // Backslashes separate too; missing parents are made.
    EXPECT_TRUE(MakeDirectory(dir.wide() + u"\\a\\b\\c\\"));
    EXPECT_TRUE(stdfs::is_directory(dir.path() / "a" / "b" / "c"));
    // The wide form keeps characters the narrow calls would lose.
    EXPECT_TRUE(MakeDirectory(dir.wide() + u"/caf\u00E9"));
    EXPECT_TRUE(stdfs::is_directory(dir.path() / "caf\xC3\xA9"));  // UTF-8 on disk
    EXPECT_TRUE(BorinUtil::IsDirectory(dir.wide() + u"/caf\u00E9"));
    EXPECT_FALSE(BorinUtil::IsDirectory(dir.wide("missing")));
    EXPECT_FALSE(BorinUtil::IsDirectory(dir.wide("file")));

    // A file in the way of a parent stops the climb.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(MakeDirectory(dir.wide("file") + u"/sub"));
    testing::internal::GetCapturedStdout();
}

TEST(FileUtils, QueriesAndReadOnly) {
    ScratchDir dir;
    testutil::WriteFile(dir.path() / "f.txt", "hello");
    // size starts non-zero so the test can see a failed query reset it to 0.
    uint64_t size = 1;
    int64_t time = 0;
    EXPECT_EQ(BorinUtil::GetFileSize(dir.wide("f.txt"), size), BORINRESULT_OK);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(BorinUtil::GetFileModificationTime(dir.wide("f.txt"), time), BORINRESULT_OK);
    EXPECT_GT(time, 1600000000);
    EXPECT_EQ(BorinUtil::GetFileSize(dir.wide("none"), size), BORINRESULT_IO_ERROR);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(BorinUtil::GetFileModificationTime(dir.wide("none"), time), BORINRESULT_IO_ERROR);
    EXPECT_EQ(time, 0);

    EXPECT_TRUE(BorinUtil::FileExists(dir.wide("f.txt")));
    // FileExists is also true for a folder.
    EXPECT_TRUE(BorinUtil::FileExists(dir.wide()));
    EXPECT_FALSE(BorinUtil::FileExists(dir.wide("none")));

    // Setting or clearing read-only a second time still succeeds. RemoveFile refuses a read-only
    // file, and the file stays.
    EXPECT_TRUE(BorinUtil::SetReadOnly(dir.wide("f.txt")));
    EXPECT_TRUE(BorinUtil::SetReadOnly(dir.wide("f.txt")));
    EXPECT_FALSE(BorinUtil::RemoveFile(dir.wide("f.txt")));
    EXPECT_TRUE(stdfs::exists(dir.path() / "f.txt"));
    EXPECT_TRUE(BorinUtil::ClearReadOnly(dir.wide("f.txt")));
    EXPECT_TRUE(BorinUtil::ClearReadOnly(dir.wide("f.txt")));
    EXPECT_FALSE(BorinUtil::SetReadOnly(dir.wide("none")));
    EXPECT_TRUE(BorinUtil::RemoveFile(dir.wide("f.txt")));
    // Removing an already removed file, or an empty path, returns false.
    EXPECT_FALSE(BorinUtil::RemoveFile(dir.wide("f.txt")));
    EXPECT_FALSE(BorinUtil::RemoveFile(u""));
}

// RenameFile refuses an existing target and leaves both files as they were. It also refuses while
// the source is held open, and it accepts a backslash before the new name.
TEST(FileUtils, RenameNeverReplacesNorTakesAHeldFile) {
    ScratchDir dir;
    testutil::WriteFile(dir.path() / "a", "A");
    testutil::WriteFile(dir.path() / "b", "B");
    EXPECT_FALSE(BorinUtil::RenameFile(dir.wide("a"), dir.wide("b")));
    EXPECT_EQ(testutil::ReadFile(dir.path() / "a"), "A");
    EXPECT_EQ(testutil::ReadFile(dir.path() / "b"), "B");

    {
        std::FILE* held = std::fopen(dir.str("a").c_str(), "rb");
        ASSERT_TRUE(held);
        EXPECT_FALSE(BorinUtil::RenameFile(dir.wide("a"), dir.wide("c")));
        std::fclose(held);
    }
    EXPECT_FALSE(stdfs::exists(dir.path() / "c"));

    EXPECT_TRUE(BorinUtil::RenameFile(dir.wide("a"), dir.wide() + u"\\c"));
    EXPECT_EQ(testutil::ReadFile(dir.path() / "c"), "A");
    EXPECT_FALSE(BorinUtil::RenameFile(dir.wide("missing"), dir.wide("d")));
}

// Nested folders and files go, and a symlink to another folder is removed without touching that
// folder's content. A read-only file inside makes the call fail and stays on disk.
TEST(FileUtils, RemoveDirectoryTree) {
    ScratchDir dir;
    ScratchDir outside;
    testutil::WriteFile(outside.path() / "keep", "k");
    stdfs::create_directories(dir.path() / "t" / "sub" / "deep");
    testutil::WriteFile(dir.path() / "t" / "sub" / "deep" / "x", "x");
    testutil::WriteFile(dir.path() / "t" / "y", "y");
    stdfs::create_directory_symlink(outside.path(), dir.path() / "t" / "link");
    EXPECT_TRUE(BorinUtil::RemoveDirectoryTree(dir.wide("t")));
    EXPECT_FALSE(stdfs::exists(dir.path() / "t"));
    EXPECT_TRUE(stdfs::exists(outside.path() / "keep"));  // the link went, not its target

    stdfs::create_directories(dir.path() / "r" / "sub");
    testutil::WriteFile(dir.path() / "r" / "sub" / "ro", "r");
    testutil::WriteFile(dir.path() / "r" / "w", "w");
    ASSERT_TRUE(BorinUtil::SetReadOnly(dir.wide("r/sub/ro")));
    EXPECT_FALSE(BorinUtil::RemoveDirectoryTree(dir.wide("r")));
    EXPECT_TRUE(stdfs::exists(dir.path() / "r" / "sub" / "ro"));
    EXPECT_FALSE(BorinUtil::RemoveDirectoryTree(u""));
}

TEST(FileUtils, ListDirectory) {
    ScratchDir dir;
    // The set starts with a stale entry to show it is emptied even when the folder is missing.
    std::set<std::u16string> entries = {u"stale"};
    EXPECT_EQ(BorinUtil::ListDirectory(dir.wide("missing"), entries), BORINRESULT_NOT_FOUND);
    EXPECT_TRUE(entries.empty());

    stdfs::create_directory(dir.path() / "data");
    testutil::WriteFile(dir.path() / "readme.txt", "");
    testutil::WriteFile(dir.path() / "\xE2\x80\x9Cq\xE2\x80\x9D",
                        "");  // typographic quotes in UTF-8
    // Entries come back as full paths joined with backslashes onto the given folder without its
    // trailing slash, folders included. UTF-8 names on disk come back as UTF-16 characters.
    EXPECT_EQ(BorinUtil::ListDirectory(dir.wide() + u"/", entries), BORINRESULT_OK);
    std::u16string base = dir.wide();
    BorinUtil::NormalizePathSeparators(base, u'\\');
    std::set<std::u16string> expected = {base + u"\\data", base + u"\\readme.txt",
                                         base + u"\\\u201Cq\u201D"};
    EXPECT_EQ(entries, expected);
}

// Four entries are set two hours in the past. With a limit of 3600, the callback is called for
// old1 and old2 only: not for "new", the read-only "ro", or the folder "olddir". Paths reach the
// callback joined with "/".
TEST(FileUtils, DeleteOldFiles) {
    ScratchDir dir;
    for (const char* n : {"old1", "old2", "new", "ro"})
        testutil::WriteFile(dir.path() / n, n);
    stdfs::create_directory(dir.path() / "olddir");
    auto past = stdfs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const char* n : {"old1", "old2", "ro", "olddir"})
        stdfs::last_write_time(dir.path() / n, past);
    ASSERT_TRUE(BorinUtil::SetReadOnly(dir.wide("ro")));

    std::set<std::string> seen;
    EXPECT_TRUE(BorinUtil::DeleteOldFiles(dir.str(), 3600, [&](const std::string& p) {
        seen.insert(p);
        return true;
    }));
    EXPECT_EQ(seen, (std::set<std::string>{dir.str() + "/old1", dir.str() + "/old2"}));

    int calls = 0;
    // A callback returning false stops the sweep after its first call and makes the result false.
    EXPECT_FALSE(BorinUtil::DeleteOldFiles(dir.str(), 3600,
                                           [&](const std::string&) { return ++calls, false; }));
    EXPECT_EQ(calls, 1);
    // A missing folder yields true.
    EXPECT_TRUE(
        BorinUtil::DeleteOldFiles(dir.str("missing"), 0, [](const std::string&) { return false; }));
}

TEST(FileUtils, GeneratedNames) {
    // Each call appends "/file" and a counter to the base. Offset 11 is the length of
    // "C:\tmp/file", so what follows is the number, and two calls differ by 1.
    std::u16string a = BorinUtil::MakeUniqueFileName(u"C:\\tmp");
    std::u16string b = BorinUtil::MakeUniqueFileName(u"C:\\tmp");
    ASSERT_TRUE(a.starts_with(u"C:\\tmp/file"));
    EXPECT_EQ(WideToInt(b.substr(11)) - WideToInt(a.substr(11)), 1);

    // The tag uses only letters, digits, spaces, hyphens and underscores, and holds at least one
    // space.
    std::string tag = BorinUtil::MakeMachineTag();
    EXPECT_EQ(
        tag.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -_"),
        std::string::npos)
        << tag;
    EXPECT_NE(tag.find(' '), std::string::npos);

    ScratchDir dir;
    // A new log file holds a single CRLF. Creating it again, or in a missing folder, fails.
    EXPECT_TRUE(BorinUtil::CreateNewLogFile(dir.wide("log.txt")));
    EXPECT_EQ(testutil::ReadFile(dir.path() / "log.txt"), "\r\n");
    EXPECT_FALSE(BorinUtil::CreateNewLogFile(dir.wide("log.txt")));
    EXPECT_FALSE(BorinUtil::CreateNewLogFile(dir.wide("no/such/dir.txt")));
}

}  // namespace
