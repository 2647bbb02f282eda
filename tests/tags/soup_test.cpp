// Soup handle: setters, getters with defaults, unique names and files by extension.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tags/binary_format.h"
#include "tags/soup.h"
#include "tags/text_format.h"
#include "tests/tags/soup_text.h"

namespace {

using souptest::FromText;
using souptest::Order;

// Interns a C string as a tag name.
TagName N(const char* s) { return TagName::Intern(s); }

// Makes a new unique folder under /tmp and deletes it with its contents on destruction; operator/
// joins a name onto it with a slash.
class TempFolder {
public:
    TempFolder() {
        char tmpl[] = "/tmp/tags_test_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Makes no folders, so the parent folder must already exist.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(Soup, SettersReplaceFirstAndAppend) {
    Soup s;
    s.SetNamedInt(N("a"), 1);
    s.SetNamedInt(N("b"), 2);
    // Setting "a" again removes the old tag and appends the new one at the end, so the order
    // becomes "b a".
    s.SetNamedInt(N("a"), 3);
    EXPECT_EQ(Order(s), "b a ");
    EXPECT_EQ(s.GetNamedInt(N("a"), 0), 3);

    // A name held twice: the setter replaces the first, the getters then see the second.
    Soup d;
    d.EnsureContainer();
    // The four bytes are little-endian ints 1 and 2. After SetNamedInt the first "x" is gone and 9
    // is appended, leaving x=2 then x=9; the getter returns the first, 2.
    d.Chunk()->AddTag(N("x"), d.Chunk()->CreateTag(TagInt, OCSRawData::MakeCopy(4, "\1\0\0\0")));
    d.Chunk()->AddTag(N("x"), d.Chunk()->CreateTag(TagInt, OCSRawData::MakeCopy(4, "\2\0\0\0")));
    d.SetNamedInt(N("x"), 9);
    EXPECT_EQ(d.CountTags(), 2u);
    EXPECT_EQ(d.GetNamedInt(N("x"), 0), 2);

    // Setting an empty float array removes "b" rather than storing an empty value.
    s.SetNamedFloatArray(N("b"), {});
    EXPECT_FALSE(s.HasNamedTag(N("b")));
    s.SetNamedString(N("e"), TagName());
    EXPECT_TRUE(s.HasNamedTag(N("e")));
    EXPECT_EQ(s.GetNamedTagType(N("e")), TagText);
    EXPECT_TRUE(s.GetNamedString(N("e")).empty());
    // Empty text is not a number, so the int getter falls back to 42.
    EXPECT_EQ(s.GetNamedInt(N("e"), 42), 42);
    s.SetNamedNull(N("n"));
    EXPECT_FALSE(s.HasNamedTag(N("n")));
    // The three tags are a, e and the null n: a null tag is stored and counted even though
    // HasNamedTag reports it as absent.
    EXPECT_EQ(s.CountTags(), 3u);

    Soup child;  // null: becomes a container shared with the parent
    s.SetNamedSoup(N("c"), child);
    // The write made through child shows through the parent, because both hold the same container.
    child.SetNamedInt(N("inside"), 1);
    EXPECT_EQ(s.GetNamedSoup(N("c")).GetNamedInt(N("inside"), 0), 1);
}

TEST(Soup, GettersConvertOrGiveDefault) {
    // Lines end in CRLF. "sub" opens an empty braced container, and "raw" has no value.
    Soup s = FromText(
        "pair 1,2\r\nonefloat 2.75\r\nfive 5\r\nword true\r\nzero \"0\"\r\n"
        "kuid <kuid:12:34>\r\nnotkuid \"hello\"\r\nsub\r\n{\r\n}\r\nraw\r\n");
    ASSERT_FALSE(s.IsNull());
    EXPECT_EQ(s.GetNamedInt(N("pair"), -1), -1);     // a float list of two
    EXPECT_EQ(s.GetNamedInt(N("onefloat"), -1), 2);  // integer part
    EXPECT_EQ(s.GetNamedFloat(N("five"), -1), 5.0f);
    EXPECT_EQ(s.GetNamedString(N("five")).View(), "5");
    EXPECT_TRUE(s.GetNamedBool(N("word"), true));  // not a number: the default
    EXPECT_FALSE(s.GetNamedBool(N("word"), false));
    // The text "0" reads as false even with a true default.
    EXPECT_FALSE(s.GetNamedBool(N("zero"), true));
    EXPECT_EQ(s.GetNamedInt(N("sub"), 7), 7);
    EXPECT_EQ(s.GetNamedInt(N("raw"), 7), 7);  // a null tag
    EXPECT_EQ(s.GetNamedInt(N("missing"), 7), 7);
    KUID def{5, 6, 0};
    EXPECT_EQ(s.GetNamedKUID(N("kuid"), def), (KUID{12, 34, 0}));
    // A tag that is present but does not parse as a KUID gives NULL_KUID; the default is used only
    // when the tag is missing.
    EXPECT_EQ(s.GetNamedKUID(N("notkuid"), def), NULL_KUID);
    EXPECT_EQ(s.GetNamedKUID(N("missing"), def), def);
    std::vector<float> list{9};
    EXPECT_TRUE(s.GetNamedFloatArray(N("pair"), list));
    EXPECT_EQ(list, (std::vector<float>{1, 2}));
    // A failed read clears the output list rather than leaving the earlier {1, 2}.
    EXPECT_FALSE(s.GetNamedFloatArray(N("notkuid"), list));
    EXPECT_TRUE(list.empty());
    // An index one past the end gives an empty name. Index 0 is "pair", which is not a container,
    // so GetIndexedSoup gives a null soup.
    EXPECT_TRUE(s.GetIndexedTagName(s.CountTags()).empty());
    EXPECT_TRUE(s.GetIndexedSoup(0).IsNull());
    EXPECT_FALSE(s.GetNamedSoup(N("sub")).IsNull());
    // A null soup answers getters with empty values.
    EXPECT_TRUE(Soup().GetNamedString(N("x")).empty());
}

TEST(Soup, UniqueNameSkipsLiveNames) {
    Soup s;
    s.SetNamedInt(N("0"), 1);
    s.SetNamedInt(N("1"), 1);
    s.SetNamedNull(N("2"));
    // "2" holds only a null tag, so it counts as free and is the name returned.
    EXPECT_EQ(s.GetUniqueTagName().View(), "2");
}

TEST(Soup, CopyIsDeep) {
    Soup s = FromText("a 1\r\nb\r\n{\r\n  c 2\r\n}\r\n");
    Soup c;
    c.Copy(s);
    // Changing the copy's inner container leaves the source at 2, because Copy duplicates
    // containers at every depth.
    c.GetNamedSoup(N("b")).SetNamedInt(N("c"), 3);
    EXPECT_EQ(s.GetNamedSoup(N("b")).GetNamedInt(N("c"), 0), 2);
    Soup empty;
    // Copying a null soup still gives an empty container, not a null one.
    empty.Copy(Soup());
    EXPECT_FALSE(empty.IsNull());
    EXPECT_EQ(empty.CountTags(), 0u);
}

// Extensions match without regard to case. A non-empty second argument overrides the path's
// extension, with or without a leading dot. "dir.txt/noext" is Unknown because only the last
// component's extension counts.
TEST(Soup, FormatByExtension) {
    struct Case {
        const char* path;
        const char* ext;
        SoupFormat format;
    } cases[] = {
        {"a/config.txt", "", SoupFormat::Text},     {"a/config.TXT", "", SoupFormat::Text},
        {"a/config.Chump", "", SoupFormat::Binary}, {"x.cdp", "", SoupFormat::Binary},
        {"x.CDP2", "", SoupFormat::Binary},         {"x.png", "", SoupFormat::Unknown},
        {"x.png", ".chump", SoupFormat::Binary},    {"x.txt", "cdp", SoupFormat::Binary},
        {"dir.txt/noext", "", SoupFormat::Unknown},
    };
    for (auto& c : cases)
        EXPECT_EQ(SoupFormatOf(c.path, c.ext), c.format) << c.path << " " << c.ext;
}

TEST(Soup, LoadAndSaveFiles) {
    TempFolder dir;
    Soup s;
    s.SetNamedInt(N("a"), 1);
    for (const char* name : {"t.txt", "t.chump", "t.CDP"}) {
        ASSERT_TRUE(s.SaveToFile(nullptr, dir / name)) << name;
        Soup back;
        ASSERT_TRUE(back.LoadFromFile(nullptr, dir / name)) << name;
        EXPECT_EQ(back.GetNamedInt(N("a"), 0), 1) << name;
    }
    // Null handles: an empty text file, a bare header.
    EXPECT_TRUE(Soup().SaveToFile(nullptr, dir / "n.txt"));
    EXPECT_EQ(ReadFile(dir / "n.txt"), "");
    EXPECT_TRUE(Soup().SaveToFile(nullptr, dir / "n.chump"));
    // A null soup still writes a 16-byte binary file that starts with the "OCS$" magic.
    EXPECT_EQ(ReadFile(dir / "n.chump"), std::string("OCS$\1\0\0\0\0\0\0\0\0\0\0\0", 16));

    // An unknown extension fails both save and load, and the failed save leaves no file.
    EXPECT_FALSE(s.SaveToFile(nullptr, dir / "p.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "p.png"));
    WriteFile(dir / "p.png", "a 1");
    Soup other;
    EXPECT_FALSE(other.LoadFromFile(nullptr, dir / "p.png"));
    EXPECT_FALSE(other.LoadFromFile(nullptr, dir / "missing.txt"));

    WriteFile(dir / "bad.chump", std::string("OCS$\1\0\0\0\0\0\0\0\6\0\0\0\2\0\0\0\0\0", 22));
    // The 22-byte file's body does not form a tree: the load reports success but leaves the soup
    // null.
    EXPECT_TRUE(other.LoadFromFile(nullptr, dir / "bad.chump"));
    EXPECT_TRUE(other.IsNull());

    // The engine root joins in front of the path.
    EXPECT_TRUE(s.SaveToFile((dir / "").c_str(), "/rooted.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "rooted.txt"));
}

TEST(Soup, SaveReportsWriteFailures) {
    Soup s;
    s.SetNamedInt(N("a"), 1);
    std::string error;
    EXPECT_FALSE(s.SaveToFile(nullptr, "/nonexistent-folder/x.txt", "", &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    if (std::filesystem::exists("/dev/full")) {
        // /dev/full opens, but writes to it fail with ENOSPC, so this failure reaches the write
        // stage rather than the create stage.
        EXPECT_FALSE(s.SaveToFile(nullptr, "/dev/full", "txt", &error));  // the disk is full
        EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
        EXPECT_TRUE(std::filesystem::exists("/dev/full"));
    }
    Soup bad;
    // A 255-byte tag name is refused by the binary save. The error names the length, and no file
    // is left behind.
    bad.SetNamedInt(TagName::Intern(std::string(255, 'n')), 1);
    EXPECT_FALSE(bad.SaveToFile(nullptr, "/tmp/never-written.chump", "", &error));
    EXPECT_NE(error.find("255 bytes"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists("/tmp/never-written.chump"));
}

TEST(Soup, SafeSaveReplacesAtomically) {
    TempFolder dir;
    Soup s;
    s.SetNamedInt(N("v"), 1);
    // A safe save writes config.tmp beside the target and then renames it, so no temporary file
    // remains after success.
    ASSERT_TRUE(s.SaveToFileSafely(nullptr, dir / "config.chump"));
    s.SetNamedInt(N("v"), 2);
    ASSERT_TRUE(s.SaveToFileSafely(nullptr, dir / "config.chump"));
    EXPECT_FALSE(std::filesystem::exists(dir / "config.tmp"));
    Soup back;
    ASSERT_TRUE(back.LoadFromFileSafely(nullptr, dir / "config.chump"));
    EXPECT_EQ(back.GetNamedInt(N("v"), 0), 2);

    // A save that cannot be written leaves the old file and no temporary copy.
    Soup bad;
    // The 300-byte name makes the save fail; the earlier file keeps v = 2 and no config.tmp is
    // left.
    bad.SetNamedInt(TagName::Intern(std::string(300, 'n')), 1);
    EXPECT_FALSE(bad.SaveToFileSafely(nullptr, dir / "config.chump"));
    EXPECT_FALSE(std::filesystem::exists(dir / "config.tmp"));
    ASSERT_TRUE(back.LoadFromFile(nullptr, dir / "config.chump"));
    EXPECT_EQ(back.GetNamedInt(N("v"), 0), 2);
}

#if defined(__x86_64__)
// Every open of a folder (O_DIRECTORY) fails with EACCES from here on, in
// this process only; other opens are untouched.
bool RefuseFolderOpens() {
    // Non-x86_64 calls are allowed. Otherwise, a syscall other than openat jumps 3 ahead to the
    // final allow. For openat, a flags argument (args[2]) with the O_DIRECTORY bit set returns
    // EACCES, and any other openat is allowed.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The length is the instruction count, nine here, taken from the array size.
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                                 filter};
    // PR_SET_NO_NEW_PRIVS must be set before an unprivileged process may install a seccomp filter.
    // The filter cannot be removed, so it is installed only inside the EXPECT_EXIT child.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A save is reported only once the folder holding the renamed file is on
// the disk: a folder that cannot be synced fails the save.
TEST(SoupDeathTest, SafeSaveFailsWhenTheFolderCannotBeSynced) {
    TempFolder dir;
    Soup s;
    s.SetNamedInt(N("v"), 1);
    // The target is written before any restriction, so the later saves replace an existing file.
    ASSERT_TRUE(s.SaveToFileSafely(nullptr, dir / "config.chump"));
    const std::string target = dir / "config.chump";
    // In the child, exit code 2 means the filter could not be installed and 1 means a save
    // succeeded or the error lacked "cannot sync"; only 0, when both save forms fail on the sync,
    // passes.
    EXPECT_EXIT(
        {
            if (!RefuseFolderOpens())
                _exit(2);
            std::string error;
            const bool saved = s.SaveToFileSafely(nullptr, target, "", &error);
            const bool replaced = s.SaveToFileReplacing(target, &error);
            _exit(!saved && !replaced && error.find("cannot sync") != std::string::npos ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
#endif

TEST(Soup, SafeLoadFallsBackWithoutLosingTheTarget) {
    TempFolder dir;
    Soup good;
    good.SetNamedInt(N("v"), 7);
    std::string goodBytes;
    ASSERT_TRUE(WriteBinarySoup(good, goodBytes));
    // The same 22 bytes as bad.chump above, which load as a null soup.
    const std::string damaged("OCS$\1\0\0\0\0\0\0\0\6\0\0\0\2\0\0\0\0\0", 22);

    // Damaged target, good temporary copy: the copy replaces the target.
    WriteFile(dir / "a.chump", damaged);
    WriteFile(dir / "a.tmp", goodBytes);
    Soup s;
    EXPECT_TRUE(s.LoadFromFileSafely(nullptr, dir / "a.chump"));
    EXPECT_EQ(s.GetNamedInt(N("v"), 0), 7);
    // The good copy is renamed over the damaged target, so the target holds goodBytes and a.tmp is
    // gone.
    EXPECT_EQ(ReadFile(dir / "a.chump"), goodBytes);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.tmp"));

    // Damaged target and no copy: a failed load, and the target is kept.
    WriteFile(dir / "b.chump", damaged);
    EXPECT_FALSE(s.LoadFromFileSafely(nullptr, dir / "b.chump"));
    EXPECT_EQ(ReadFile(dir / "b.chump"), damaged);

    // A target that cannot be opened is never deleted.
    std::filesystem::create_directory(dir / "c.chump");
    // With a folder at the target path, the load fails and the folder is kept.
    EXPECT_FALSE(s.LoadFromFileSafely(nullptr, dir / "c.chump"));
    EXPECT_TRUE(std::filesystem::exists(dir / "c.chump"));

    // Good target: the stale copy goes.
    WriteFile(dir / "d.chump", goodBytes);
    WriteFile(dir / "d.tmp", damaged);
    // A target that loads wins over the temporary copy, and the stale copy is deleted.
    EXPECT_TRUE(s.LoadFromFileSafely(nullptr, dir / "d.chump"));
    EXPECT_FALSE(std::filesystem::exists(dir / "d.tmp"));
}
