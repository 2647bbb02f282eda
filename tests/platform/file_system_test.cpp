// Tests of the file-system services on a private temporary folder.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = platform::fs;

namespace {

// Each test gets a folder of its own from make_temp_directory. TearDown removes it with
// remove_tree whether the test passed or not.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(fs::make_temp_directory("fstest", root_), 0); }
    void TearDown() override { (void)fs::remove_tree(root_); }  // scratch clean-up

    std::string At(const std::string& rel) const { return root_ + "/" + rel; }

    // An ASSERT inside this void helper ends only the helper, not the calling test.
    void Touch(const std::string& rel, const std::string& text = "x") {
        int fd = fs::open(At(rel), fs::kWrite | fs::kCreate | fs::kTruncate);
        ASSERT_GE(fd, 0) << rel;
        ASSERT_EQ(fs::write(fd, text.data(), text.size()), static_cast<int64_t>(text.size()));
        EXPECT_EQ(fs::close(fd), 0);
    }

    std::string root_;
};

TEST_F(FileSystemTest, ReadWriteSeekWithLargeOffsets) {
    int fd = fs::open(At("big"), fs::kRead | fs::kWrite | fs::kCreate);
    ASSERT_GE(fd, 0);
    // 5 GiB + 3 = 5368709123 does not fit in 32 bits. Writing there leaves a file of far+2 bytes
    // whose earlier part was never written.
    const int64_t far = (int64_t{5} << 30) + 3;  // beyond 32 bits
    ASSERT_EQ(fs::seek(fd, far, fs::Whence::kSet), far);
    ASSERT_EQ(fs::write(fd, "ab", 2), 2);
    EXPECT_EQ(fs::size(fd), far + 2);
    EXPECT_EQ(fs::sync(fd), 0);
    char buf[4] = {};
    // Four bytes are asked for but only two remain before the end. A short count is the result,
    // not an error.
    EXPECT_EQ(fs::read_at(fd, buf, 4, static_cast<uint64_t>(far)), 2);  // short at the end
    EXPECT_EQ(std::string(buf, 2), "ab");
    // Seeking -1 from the end lands on far+1, the 'b'.
    ASSERT_EQ(fs::seek(fd, -1, fs::Whence::kEnd), far + 1);
    EXPECT_EQ(fs::read(fd, buf, 4), 1);
    EXPECT_EQ(buf[0], 'b');
    EXPECT_EQ(fs::close(fd), 0);

    // On failure open returns -1 and stores the errno value through the optional third argument.
    int err = 0;
    EXPECT_EQ(fs::open(At("missing"), fs::kRead, &err), -1);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(fs::open(root_, fs::kRead, &err), -1) << "a folder is not a file";
    EXPECT_EQ(err, EISDIR);
    EXPECT_EQ(fs::open(At("big"), fs::kWrite | fs::kCreate | fs::kExclusive, &err), -1);
    EXPECT_EQ(err, EEXIST);
}

TEST_F(FileSystemTest, FoldersAndTrees) {
    // Without the recursive flag a missing parent gives ENOENT. With it, every level is created,
    // and a folder that already exists counts as success.
    EXPECT_EQ(fs::make_directory(At("a/b/c"), false), ENOENT);
    ASSERT_EQ(fs::make_directory(At("a/b/c"), true), 0);
    EXPECT_EQ(fs::make_directory(At("a/b/c"), true), 0) << "existing folder is success";
    EXPECT_TRUE(fs::is_directory(At("a/b")));
    Touch("a/b/c/f.txt");
    EXPECT_NE(fs::make_directory(At("a/b/c/f.txt/d"), true), 0);
    EXPECT_TRUE(fs::is_file(At("a/b/c/f.txt")));
    // The folder services return the errno value itself, not -1.
    EXPECT_EQ(fs::remove_directory(At("a/b")), ENOTEMPTY);
    EXPECT_EQ(fs::unlink(At("a/b")), EISDIR);

    // A link inside the tree to a folder outside it: the link goes, the
    // folder it points at stays.
    ASSERT_EQ(fs::make_directory(At("outside"), false), 0);
    Touch("outside/keep");
    ASSERT_EQ(::symlink(At("outside").c_str(), At("a/b/link").c_str()), 0);
    // remove_tree deletes the link itself and does not follow it into the folder outside.
    ASSERT_EQ(fs::remove_tree(At("a")), 0);
    EXPECT_FALSE(fs::exists(At("a")));
    EXPECT_TRUE(fs::is_file(At("outside/keep")));
    EXPECT_EQ(fs::remove_tree(At("a")), ENOENT);

    Touch("plain");
    EXPECT_EQ(fs::remove_tree(At("plain")), 0) << "a file is a tree of one";
    EXPECT_EQ(fs::access_error(At("plain")), ENOENT);
}

// With the third argument true, rename refuses an existing target with EEXIST and leaves the
// source in place. The default call replaces the target, so "two" ends up with the one byte
// written as "one".
TEST_F(FileSystemTest, RenameAndListing) {
    Touch("one", "1");
    Touch("two", "2");
    EXPECT_EQ(fs::rename(At("one"), At("two"), true), EEXIST);
    EXPECT_TRUE(fs::exists(At("one")));
    EXPECT_EQ(fs::rename(At("one"), At("three"), true), 0);
    EXPECT_EQ(fs::rename(At("three"), At("two")), 0);
    fs::Stat st;
    ASSERT_EQ(fs::stat(At("two"), st), 0);
    EXPECT_EQ(st.size, 1u);
    ASSERT_EQ(fs::make_directory(At("sub"), false), 0);

    std::vector<fs::DirEntry> entries;
    ASSERT_EQ(fs::list_directory(root_, entries), 0);
    // Sorted because the test does not rely on the order of the listing. Exactly two entries are
    // expected, so "." and ".." are not listed.
    std::sort(entries.begin(), entries.end(),
              [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "sub");
    EXPECT_TRUE(entries[0].is_directory);
    EXPECT_EQ(entries[1].name, "two");
    EXPECT_FALSE(entries[1].is_directory);
    EXPECT_EQ(fs::list_directory(At("nothing"), entries), ENOENT);
}

// Links and ".." are resolved before comparing, and a path whose tail does not exist yet counts as
// inside. A link to a folder outside counts as outside, and so does a dangling link. Comparison is
// by whole components, so a sibling such as "rootx" is outside.
TEST_F(FileSystemTest, InsideRootTable) {
    ASSERT_EQ(fs::make_directory(At("root/sub"), true), 0);
    ASSERT_EQ(fs::make_directory(At("other"), false), 0);
    ASSERT_EQ(::symlink(At("other").c_str(), At("root/escape").c_str()), 0);
    ASSERT_EQ(::symlink(At("other/none").c_str(), At("root/dangling").c_str()), 0);
    ASSERT_EQ(::symlink(At("root/sub").c_str(), At("root/inner").c_str()), 0);
    const std::string r = At("root");
    struct Case {
        std::string path;
        bool inside;
    } cases[] = {
        {r, true},
        {r + "/sub", true},
        {r + "/new/deeper/file", true},
        {r + "/sub/../sub/x", true},
        {r + "/inner/x", true},
        {r + "/../other", false},
        {r + "/new/../../other", false},
        {r + "/escape/x", false},
        {r + "/dangling", false},
        {"/etc/passwd", false},
        {r + "x", false},  // a sibling whose name begins with the root's
    };
    for (const Case& c : cases)
        EXPECT_EQ(fs::is_inside(r, c.path), c.inside) << c.path;
}

// TMPDIR points at the test folder only for the two calls. It is restored before any check, so a
// failing assertion cannot leave it pointing at a folder that TearDown removes.
TEST_F(FileSystemTest, TempFoldersAndFreeSpace) {
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    ASSERT_EQ(::setenv("TMPDIR", root_.c_str(), 1), 0);
    std::string a, b;
    EXPECT_EQ(fs::make_temp_directory("p", a), 0);
    EXPECT_EQ(fs::make_temp_directory("p", b), 0);
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_NE(a, b);
    // Names start with the prefix and a dash, and the folder is created with mode 0700. A prefix
    // containing '/' is rejected.
    EXPECT_EQ(a.rfind(root_ + "/p-", 0), 0u) << a;
    fs::Stat st;
    ASSERT_EQ(fs::stat(a, st), 0);
    EXPECT_TRUE(st.is_directory);
    EXPECT_EQ(st.mode, 0700u);
    EXPECT_NE(fs::make_temp_directory("a/b", a), 0);

    uint64_t free = 0;
    EXPECT_EQ(fs::free_space(root_, free), 0);
    EXPECT_GT(free, 0u);
    EXPECT_EQ(fs::free_space(At("missing"), free), ENOENT);
}

// Each call appends eight characters and then the suffix. So a name is the base plus 8 plus 2 for
// ".t", and two calls give different names.
TEST_F(FileSystemTest, UniqueFilesAreNewAndOurs) {
    std::string a, b;
    int fa = fs::create_unique_file(At("pkg.cdp.~"), ".t", a);
    int fb = fs::create_unique_file(At("pkg.cdp.~"), ".t", b);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind(At("pkg.cdp.~"), 0), 0u) << a;
    EXPECT_EQ(a.size(), At("pkg.cdp.~").size() + 8 + 2) << a;
    EXPECT_EQ(fs::write(fa, "ab", 2), 2);
    EXPECT_EQ(fs::close(fa), 0);
    EXPECT_EQ(fs::close(fb), 0);
    fs::Stat st;
    ASSERT_EQ(fs::stat(a, st), 0);
    EXPECT_EQ(st.size, 2u);
    int err = 0;
    // A missing parent folder gives a negative handle, with ENOENT stored through the last
    // argument.
    EXPECT_LT(fs::create_unique_file(At("missing/x"), "", a, 0, &err), 0);
    EXPECT_EQ(err, ENOENT);
}

// Each component is matched without regard to case, and '\' is accepted as a separator. An exact
// name wins. Among several case-insensitive matches the smallest name is chosen, and "Mesh.im"
// sorts before "mesh.im" because 'M' precedes 'm'. A missing component at any level gives an empty
// result.
TEST_F(FileSystemTest, CaseInsensitiveResolution) {
    ASSERT_EQ(fs::make_directory(At("Asset/Textures"), true), 0);
    Touch("Asset/Textures/Wall.TGA");
    Touch("Asset/mesh.im");
    Touch("Asset/Mesh.im");
    const std::string asset = At("Asset");
    struct Case {
        const char* rel;
        const char* found;  // relative to the asset folder, null when absent
    } cases[] = {
        {"textures/wall.tga", "Textures/Wall.TGA"},
        {"TEXTURES\\WALL.tga", "Textures/Wall.TGA"},
        {"Textures/Wall.TGA", "Textures/Wall.TGA"},
        {"Mesh.im", "Mesh.im"},  // the exact name wins
        {"MESH.IM", "Mesh.im"},  // several matches: the smallest name
        {"textures/none.tga", nullptr},
        {"none/wall.tga", nullptr},
    };
    for (const Case& c : cases) {
        auto got = fs::resolve_case_insensitive(asset, c.rel);
        if (!c.found) {
            EXPECT_FALSE(got) << c.rel;
            continue;
        }
        ASSERT_TRUE(got) << c.rel;
        EXPECT_EQ(*got, asset + "/" + c.found) << c.rel;
    }
}

}  // namespace
