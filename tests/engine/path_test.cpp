// Tests of the kernel's fixed-size path and the existence test.
#include "engine/kernel/path.h"
#include "engine/kernel/mount_table.h"

#include <gtest/gtest.h>

#include <string>

using Nimb::FilePath;

TEST(FilePath, AddPathJoins) {
    // Rows: a separator is added unless the path already ends with one of either kind; leading
    // separators of the component are dropped; an empty or null path takes the component
    // unchanged, even "/abs"; an empty, null or separator-only component adds just "/".
    const struct {
        const char* path;
        const char* component;
        const char* expected;
    } rows[] = {
        {"C:\\dir", "\\sub", "C:\\dir/sub"},
        {"", "x", "x"},
        {"", "/abs", "/abs"},
        {"a/", "b", "a/b"},
        {"a\\", "//b", "a\\b"},
        {"a", "", "a/"},
        {"a", "\\", "a/"},
        {"a", nullptr, "a/"},
        {nullptr, "y", "y"},
        {"09731AC6-B611-4e2a-B181-578073F64F24", "/home/u/userdata",
         "09731AC6-B611-4e2a-B181-578073F64F24/home/u/userdata"},
    };
    for (const auto& r : rows) {
        FilePath p(r.path);
        p.AddPath(r.component);
        EXPECT_STREQ(p.c_str(), r.expected)
            << (r.path ? r.path : "(null)") << " + " << (r.component ? r.component : "(null)");
    }
}

TEST(FilePath, LengthLimitEmptiesAndFlags) {
    const std::string s258(258, 'a'), s259(259, 'a');
    FilePath::ClearOverflow();
    // 258 characters is the most a constructor keeps; one more empties the path and sets the
    // static flag.
    FilePath kept(s258.c_str());
    EXPECT_STREQ(kept.c_str(), s258.c_str());
    EXPECT_FALSE(FilePath::Overflowed());

    FilePath tooLong(s259.c_str());
    EXPECT_TRUE(tooLong.IsEmpty());
    EXPECT_TRUE(FilePath::Overflowed());

    // An empty component still appends the separator: 259 characters.
    FilePath::ClearOverflow();
    FilePath p(s258.c_str());
    p.AddPath("");
    EXPECT_EQ(std::string(p.c_str()), s258 + "/");
    EXPECT_FALSE(FilePath::Overflowed());
    // A path of 259 characters that needs a separator empties.
    FilePath q(s258.c_str());
    q.AddPath("");
    q.AddPath("b");
    EXPECT_TRUE(q.IsEmpty());
    FilePath r(s258.c_str());
    // Cleared after constructing r so the flag checked below can come only from AddPath; 258 +
    // "/b" = 260.
    FilePath::ClearOverflow();
    r.AddPath("b");
    EXPECT_TRUE(r.IsEmpty());
    EXPECT_TRUE(FilePath::Overflowed());
    // The join that reaches 258 characters exactly fits.
    FilePath s(std::string(256, 'a').c_str());
    s.AddPath("b");
    EXPECT_EQ(std::string(s.c_str()).size(), 258u);
}

TEST(FilePath, ReplaceBackSlashesAndCopy) {
    FilePath p("a\\b\\c/d");
    p.ReplaceBackSlashes();
    EXPECT_STREQ(p.c_str(), "a/b/c/d");
    // The copy has its own text: adding to q leaves p as it was.
    FilePath q = p;
    q.AddPath("e");
    EXPECT_STREQ(p.c_str(), "a/b/c/d");
    EXPECT_STREQ(q.c_str(), "a/b/c/d/e");
}

namespace {

// Archive that holds exactly one path, compared character by character; active comes from the
// constructor.
struct ListArchive : Nimb::MountArchive {
    explicit ListArchive(std::string f, bool on = true) : file(std::move(f)) { active = on; }
    bool Holds(const char* path) const override { return file == path; }
    std::string file;
};

}  // namespace

TEST(FileExists, AccessTestAndMounts) {
    EXPECT_EQ(Nimb::FileExists(VELMAR_TEST_BIN_DIR), Nimb::FileResultOk);
    // Folders count as existing: "/" returns Ok.
    EXPECT_EQ(Nimb::FileExists("/"), Nimb::FileResultOk);
    EXPECT_EQ(Nimb::FileExists("/no/such/file"), Nimb::FileResultNotFound);
    EXPECT_EQ(Nimb::FileExists("/etc/hostname/x"),
              Nimb::FileResultNotFound);  // a component that is no folder
    EXPECT_EQ(Nimb::FileExists("C:\\folder"), Nimb::FileResultNotFound);
    // Null is answered as not found.
    EXPECT_EQ(Nimb::FileExists(nullptr), Nimb::FileResultNotFound);
    // No mount named data: the whole text goes to the access test.
    EXPECT_EQ(Nimb::FileExists("data:x"), Nimb::FileResultNotFound);

    // Two archives under one name, the first inactive; the lookups below still find the file the
    // active one holds.
    ASSERT_TRUE(Nimb::MountTable::Add("pack", new ListArchive("a/b.txt", false)));
    ASSERT_TRUE(Nimb::MountTable::Add("pack", new ListArchive("a/b.txt")));
    EXPECT_TRUE(Nimb::MountTable::IsMounted("pack"));
    EXPECT_EQ(Nimb::FileExists("pack:a/b.txt"), Nimb::FileResultOk);
    // A separator right after the colon is skipped before the archive is asked.
    EXPECT_EQ(Nimb::FileExists("pack:\\a/b.txt"), Nimb::FileResultOk);
    EXPECT_EQ(Nimb::FileExists("pack:a/c.txt"), Nimb::FileResultNotFound);
    // A known mount never falls back to the file system.
    EXPECT_EQ(Nimb::FileExists("pack:/"), Nimb::FileResultNotFound);
    // Remove reports success for a mounted name, and IsMounted turns false after it.
    EXPECT_TRUE(Nimb::MountTable::Remove("pack"));
    EXPECT_FALSE(Nimb::MountTable::IsMounted("pack"));
}
