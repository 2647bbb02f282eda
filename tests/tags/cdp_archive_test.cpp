// Content packages: checksums, tables and dependencies, open and write
// checks, and a package built from asset folders, written and unpacked.
#include <gtest/gtest.h>

#include <set>

#include "foundation/data/tbuffer.h"
#include "tags/binary_format.h"
#include "tags/cdp_archive.h"
#include "tags/cdp_export.h"
#include "tags/text_format.h"
#include "tests/tags/cdp_test_util.h"
#include "tests/tags/soup_text.h"

using namespace cdptest;

namespace {

using souptest::FromText;
using souptest::Order;

TagName N(const char* s) { return TagName::Intern(s); }

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b)
        s.push_back(char(c));
    return s;
}

std::string Text(const ContentChecksum& c) { return c.ToString().c_str(); }

std::string ListText(const KUIDList& list) {
    std::string out;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next())
        out += std::string(it->GetTagString().c_str()) + " ";
    return out;
}

std::string TableText(const Soup& table) {
    std::string out;
    for (uint32_t i = 0; i < table.CountTags(); ++i) {
        TagName n = table.GetIndexedTagName(i);
        out += std::string(n.View()) + "=" +
               table.GetNamedKUID(n, NULL_KUID).GetTagString().c_str() + " ";
    }
    return out;
}

CDPAsset Entry(const std::string& configText) { return CDPAsset(FromText(configText)); }

}  // namespace

// Each case pins the text form of the block checksum for a raw byte run; eight zero bytes give
// "8:1" while the empty run gives "0:0", so even all-zero content changes the result.
TEST(CDPChecksum, Blocks) {
    struct Case {
        std::string bytes;
        const char* text;
    } cases[] = {
        {Bytes({1, 2, 3, 4}), "0:0"},
        {Bytes({1, 0, 0, 0, 2, 0, 0, 0}), "8:8"},
        {Bytes({1, 0, 0, 0, 0xFF}), "4:2"},
        // Bit 30 lands in bits 31 and 0; the top bit goes to bit 1: not a rotation.
        {Bytes({0, 0, 0, 0xC0, 0xFF}), "4:-2147483645"},
        {std::string(8, '\0'), "8:1"},
        {std::string(), "0:0"},
    };
    // The byte string is passed as an unsigned pointer plus an explicit 32-bit length, so the
    // empty case reaches the function with length zero.
    for (const auto& c : cases)
        EXPECT_EQ(Text(ComputeBlockChecksum(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                            uint32_t(c.bytes.size()))),
                  c.text)
            << c.text;
}

// A file tree's checksum combines its files' block checksums: "a.bin" alone gives "8:8" and
// "b.bin" gives "4:2" in the Blocks cases, and together they give 8+4 and 8+2, that is "12:10".
TEST(CDPChecksum, TreesAndEntries) {
    Soup two;
    AddRaw(two, "a.bin", Bytes({1, 0, 0, 0, 2, 0, 0, 0}));
    AddRaw(two, "b.bin", Bytes({1, 0, 0, 0, 0xFF}));
    EXPECT_EQ(Text(ComputeSoupChecksum(two)), "12:10");

    Soup emptyFolder;
    Soup inner;
    inner.EnsureContainer();
    emptyFolder.SetNamedSoup(N("sub"), inner);
    // A folder holding only an empty sub-folder still gives "0:1", the same as a tree with one
    // four-byte file, so empty folders count toward the result.
    EXPECT_EQ(Text(ComputeSoupChecksum(emptyFolder)), "0:1");
    Soup fourBytes;
    AddRaw(fourBytes, "x.txt", "abcd");
    EXPECT_EQ(Text(ComputeSoupChecksum(fourBytes)), "0:1");
    Soup onlyText = FromText("name \"x\"\n");
    // A soup with only text tags and no raw file data checksums to "0:0".
    EXPECT_EQ(Text(ComputeSoupChecksum(onlyText)), "0:0");

    CDPAsset entry;
    entry.Init();
    // Init leaves an entry holding nothing but its compression tag, and an entry with no files
    // checksums to "0:0".
    EXPECT_EQ(Order(entry.GetSoup()), "compression ");
    EXPECT_EQ(Text(entry.ComputeFilesChecksum()), "0:0");
    entry.GetSoup().SetNamedSoup(CDPTags::Files, two);
    // UpdateFilesChecksum stores the text form under the dsid tag; VerifyFilesChecksum recomputes
    // it and compares.
    entry.UpdateFilesChecksum();
    EXPECT_EQ(entry.GetSoup().GetNamedText(CDPTags::Dsid), "12:10");
    EXPECT_TRUE(entry.VerifyFilesChecksum());
    // The stored text must match exactly: a leading or trailing space fails just as a wrong number
    // does.
    for (const char* bad : {" 12:10", "12:10 ", "12:11"}) {
        entry.GetSoup().SetNamedText(CDPTags::Dsid, bad);
        EXPECT_FALSE(entry.VerifyFilesChecksum()) << bad;
    }
}

// AddAsset returns an empty string on success and the refusal text otherwise; a refused first
// entry leaves the archive null.
TEST(CDPArchive, AddAssetOrderAndErrors) {
    CDPArchive archive;
    CDPAsset noKuid = Entry("kind \"scenery\"\n");
    EXPECT_STREQ(archive.AddAsset(noKuid).c_str(),
                 "Unable to add content as it doesnt not contain a valid KUID");
    EXPECT_TRUE(archive.IsNull());

    CDPAsset a = Entry("kuid <kuid:3:4>\nkind \"scenery\"\n");
    CDPAsset b = Entry("kuid <kuid2:3:5:1>\nkind \"scenery\"\n");
    EXPECT_STREQ(archive.AddAsset(a).c_str(), "");
    EXPECT_STREQ(archive.AddAsset(b).c_str(), "");
    // A second entry with an already present KUID is refused even though its other tags differ,
    // and the count stays at two.
    CDPAsset again = Entry("kuid <kuid:3:4>\n");
    EXPECT_STREQ(archive.AddAsset(again).c_str(),
                 "Unable to add content as an item with KUID <kuid:3:4> is already present");
    EXPECT_EQ(archive.CountAssets(), 2u);
    // Adding entries builds the root tags in this fixed order, with the contents table indexed in
    // insertion order from zero.
    EXPECT_EQ(Order(archive.GetSoup()),
              "assets contents-table kuid-table obsolete-table kind package-version ");
    EXPECT_EQ(TableText(archive.GetSoup().GetNamedSoup(CDPTags::ContentsTable)),
              "0=<kuid:3:4> 1=<kuid2:3:5:1> ");
    EXPECT_EQ(archive.FindAsset(KUID(3, 5, 1)), 1);
    // FindAsset matches the whole KUID including its version, so <kuid2:3:5:1> is found at index 1
    // but version 0 is not found; an out-of-range index gives a null entry.
    EXPECT_EQ(archive.FindAsset(KUID(3, 5, 0)), -1);
    EXPECT_TRUE(archive.GetAsset(5).IsNull());
}

TEST(CDPArchive, DependencyRules) {
    // In-package dependencies drop out; an own obsolete is not a dependency;
    // obsoletes are gathered across assets.
    CDPArchive archive;
    CDPAsset a = Entry(
        "kuid <kuid:1:1>\nkind \"scenery\"\nbogey <kuid:9:9>\n"
        "kuid-table { 0 <kuid:1:2>\n 1 <kuid:7:7>\n }\nobsolete-table { 0 <kuid:9:9>\n 1 "
        "<kuid:1:0>\n }\n");
    CDPAsset b = Entry(
        "kuid <kuid:1:2>\nkind \"scenery\"\nobsoletes-kuid <kuid:5:5>\noptional-kuid-table { 0 "
        "<kuid:8:8>\n }\n"
        "kuid-table { 0 <kuid:8:8>\n 1 <kuid:6:6>\n }\n");
    ASSERT_STREQ(archive.AddAsset(a).c_str(), "");
    ASSERT_STREQ(archive.AddAsset(b).c_str(), "");
    // Tracing the expected table: <kuid:1:2> drops because it is entry b's own KUID, <kuid:9:9>
    // drops because it is in a's obsolete-table, and <kuid:8:8> drops because b lists it in
    // optional-kuid-table. <kuid:5:5>, b's obsoletes-kuid, stays; entries are appended in asset
    // order, a's before b's.
    EXPECT_EQ(TableText(archive.GetSoup().GetNamedSoup(CDPTags::KuidTable)),
              "0=<kuid:7:7> 1=<kuid:5:5> 2=<kuid:6:6> ");
    // The package obsolete table gathers a's obsolete-table entries first, then b's
    // obsoletes-kuid.
    EXPECT_EQ(TableText(archive.GetSoup().GetNamedSoup(CDPTags::ObsoleteTable)),
              "0=<kuid:9:9> 1=<kuid:1:0> 2=<kuid:5:5> ");

    // Kind is matched without regard to case. A traincar with engine 1 gains one fixed KUID unless
    // an interior is given, in which case only the interior is listed; engine 0 or another kind
    // adds nothing, and a pantograph is collected.
    struct Case {
        const char* config;
        const char* deps;
    } cases[] = {
        {"kind \"TrainCar\"\nengine 1\n", "<kuid:-10:172> "},
        {"kind \"traincar\"\nengine 0\n", ""},
        {"kind \"traincar\"\nengine 1\ninterior <kuid:4:4>\n", "<kuid:4:4> "},
        {"kind \"scenery\"\nengine 1\n", ""},
        {"kind \"traincar\"\npantograph <kuid:2:2>\n", "<kuid:2:2> "},
    };
    for (const auto& c : cases) {
        KUIDList deps;
        CollectAssetDependencies(KUID(1, 1, 0), FromText(c.config), deps);
        EXPECT_EQ(ListText(deps), c.deps) << c.config;
    }
}

TEST(CDPArchive, OpenChecks) {
    TempFolder tmp;
    // Files are saved through the soup saver except text.cdp, which is written as raw text so that
    // it is not a package image.
    auto write = [&](const std::string& name, const std::string& text) {
        const std::string path = tmp / name;
        ASSERT_TRUE(FromText(text).SaveToFile(nullptr, path));
    };
    const std::string entries =
        "assets { \"<kuid:1:1>\" { kuid <kuid:1:1>\n } }\ncontents-table { 0 <kuid:1:1>\n }\n";
    write("upper.cdp", entries + "kind \"ARCHIVE\"\npackage-version 1\n");
    write("v2.cdp", entries + "kind \"archive\"\npackage-version 2\n");
    write("nov.cdp", entries + "kind \"archive\"\n");
    write("count.cdp",
          "assets { \"<kuid:1:1>\" { kuid <kuid:1:1>\n } \"<kuid:1:2>\" { kuid <kuid:1:2>\n } }\n"
          "contents-table { 0 <kuid:1:1>\n 1 <kuid:1:2>\n 2 <kuid:1:3>\n }\nkind "
          "\"archive\"\npackage-version 1\n");
    write("local.cdp",
          "assets { \"<kuid:1:1>\" { kuid <kuid:1:1>\n compression \"filepath\"\n } }\n"
          "contents-table { 0 <kuid:1:1>\n }\nkind \"archive\"\npackage-version 1\n");
    WriteFile(tmp / "text.cdp", "kind \"archive\"\npackage-version 1\n");

    // The kind tag is compared without case. A package-version of 2, or none at all, asks for a
    // newer version; a contents table with more rows than assets, or an entry stored as local file
    // paths, counts as damaged; raw text and a missing file are both not a valid package.
    struct Case {
        const char* file;
        const char* error;
    } cases[] = {
        {"upper.cdp", ""},
        {"v2.cdp", "This content requires a newer Velmar version"},
        {"nov.cdp", "This content requires a newer Velmar version"},
        {"count.cdp", "Content could not be read, as the CDP file is damaged"},
        {"local.cdp", "Content could not be read, as the CDP file is damaged"},
        {"text.cdp", "Content could not be read, as the file is not a valid CDP"},
        {"missing.cdp", "Content could not be read, as the file is not a valid CDP"},
    };
    for (const auto& c : cases) {
        CDPArchive archive;
        EXPECT_STREQ(archive.Open(Nimb::PString(), tmp / c.file).c_str(), c.error) << c.file;
        // Open leaves the archive null exactly when it returns an error text.
        EXPECT_EQ(archive.IsNull(), *c.error != 0) << c.file;
    }
}

TEST(CDPArchive, WriteReportsFailures) {
    TempFolder tmp;
    CDPArchive archive;
    CDPAsset a = Entry("kuid <kuid:3:4>\n");
    ASSERT_STREQ(archive.AddAsset(a).c_str(), "");
    // A .txt target is written, and its contents include the package-version tag; a .zip target is
    // refused before any file is created.
    EXPECT_STREQ(archive.Write(tmp / "p.txt").c_str(), "");
    EXPECT_NE(ReadFile(tmp / "p.txt").find("package-version"), std::string::npos);
    EXPECT_STREQ(archive.Write(tmp / "p.zip").c_str(),
                 "Unable to write archive file. Needs to be .cdp file extension");
    EXPECT_FALSE(std::filesystem::exists(tmp / "p.zip"));
    // A failed write is an error, not success, and leaves no package behind.
    Nimb::PString err = archive.Write(tmp / "no/such/folder/p.cdp");
    EXPECT_FALSE(err.IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(tmp / "no/such/folder/p.cdp"));
}

// Replacing a package touches nothing else in its folder (not even a file
// with the package's name and the extension "tmp") and leaves no temporary
// file behind.
TEST(CDPArchive, WriteTouchesOnlyItsTarget) {
    TempFolder tmp;
    CDPArchive archive;
    CDPAsset a = Entry("kuid <kuid:3:4>\n");
    ASSERT_STREQ(archive.AddAsset(a).c_str(), "");
    // A file named like a temporary of the target is planted to show the write neither uses nor
    // removes it.
    WriteFile(tmp / "pkg.tmp", "unrelated");
    WriteFile(tmp / "pkg.cdp", "old package");
    ASSERT_STREQ(archive.Write(tmp / "pkg.cdp").c_str(), "");
    EXPECT_EQ(ReadFile(tmp / "pkg.tmp"), "unrelated");
    CDPArchive back;
    EXPECT_STREQ(back.Open(Nimb::PString(), tmp / "pkg.cdp").c_str(), "");
    EXPECT_EQ(back.CountAssets(), 1u);
    // Listing the folder afterwards proves only the target and the planted file exist, so no
    // temporary remains.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"pkg.cdp", "pkg.tmp"}));
}

TEST(CDPArchive, LoadFromBinaryBuffer) {
    Soup target = FromText("x 1\n");
    TBuffer empty(new Nimb::DynamicBuffer(0, 512), true);
    // Loading an empty buffer succeeds and resets the target to null, discarding its earlier "x"
    // tag.
    EXPECT_TRUE(LoadSoupFromBinaryBuffer(target, empty));
    EXPECT_TRUE(target.IsNull());

    TBuffer full(new Nimb::DynamicBuffer(0, 512), true);
    std::string image;
    ASSERT_TRUE(WriteBinarySoup(FromText("y 7\n"), image));
    full.Write(image.data(), image.size());
    // The buffer's position is at its end after writing, so it must be rewound before loading, or
    // the load would see no data.
    full.Seek(0, 0);
    EXPECT_TRUE(LoadSoupFromBinaryBuffer(target, full));
    EXPECT_EQ(target.GetNamedInt(N("y"), 0), 7);
}

TEST(CDPArchive, PackageFromFoldersRoundTrips) {
    TempFolder tmp;
    // Asset A: stored files, one in a sub-folder; asset B: LZSS files, one
    // large and repetitive, one empty, one of random bytes.
    WriteFile(tmp / "a/config.txt",
              "kuid <kuid:100:1>\nkind \"Scenery\"\nmesh-table { default { mesh \"a.im\"\n } }\n"
              "kuid-table { 0 <kuid:100:2>\n 1 <kuid:-3:10>\n }\n");
    // The mesh file is a long run of one byte plus a tail, and the sub-folder file checks that
    // nested folders survive.
    WriteFile(tmp / "a/a.im", std::string(1000, 'm') + "tail");
    WriteFile(tmp / "a/art/tex.texture", "texture bytes");
    WriteFile(tmp / "a/readme.doc", "not content");
    // Both byte streams are generated deterministically, so every run writes the same package: one
    // large and patterned, one drawn from the top byte of a linear congruential sequence.
    std::string big;
    for (int i = 0; i < 200000; ++i)
        big += char('a' + (i * 7 + i / 13) % 26);
    std::string noise;
    uint32_t x = 12345;
    for (int i = 0; i < 70000; ++i)
        noise += char((x = x * 1103515245u + 12345u) >> 24);
    WriteFile(tmp / "b/config.txt",
              "kuid <kuid:100:2>\nkind \"traincar\"\nengine 1\nbogey <kuid:-3:10>\n");
    WriteFile(tmp / "b/body.pm", big);
    WriteFile(tmp / "b/empty.txt", "");
    WriteFile(tmp / "b/sounds/horn.wav", noise);

    CDPArchive archive;
    // The second argument selects the storage form: a is stored as is and b is packed with LZSS.
    CDPAsset a = EntryFromFolder(tmp / "a", false);
    CDPAsset b = EntryFromFolder(tmp / "b", true);
    ASSERT_STREQ(archive.AddAsset(a).c_str(), "");
    ASSERT_STREQ(archive.AddAsset(b).c_str(), "");
    ASSERT_STREQ(archive.Write(tmp / "pack.cdp").c_str(), "");

    CDPArchive opened;
    ASSERT_STREQ(opened.Open(Nimb::PString(), tmp / "pack.cdp").c_str(), "");
    const Soup& root = opened.GetSoup();
    EXPECT_EQ(Order(root), "assets contents-table kuid-table obsolete-table kind package-version ");
    EXPECT_EQ(root.GetNamedText(CDPTags::Kind), "archive");
    EXPECT_EQ(root.GetNamedInt(CDPTags::PackageVersion, 0), 1);
    EXPECT_EQ(TableText(root.GetNamedSoup(CDPTags::ContentsTable)),
              "0=<kuid:100:1> 1=<kuid:100:2> ");
    // The package kuid-table holds <kuid:-3:10> from both configs once, drops <kuid:100:2> because
    // it is in the package, and adds the fixed KUID from b's traincar with engine 1.
    EXPECT_EQ(TableText(root.GetNamedSoup(CDPTags::KuidTable)), "0=<kuid:-3:10> 1=<kuid:-10:172> ");
    ASSERT_EQ(opened.CountAssets(), 2u);

    for (uint32_t i = 0; i < 2; ++i) {
        CDPAsset entry = opened.GetAsset(i);
        EXPECT_TRUE(entry.VerifyFilesChecksum()) << i;
        const std::string src = tmp / (i == 0 ? "a" : "b");
        const std::string dst = tmp / (i == 0 ? "out/a" : "out/b");
        // Each entry is unpacked with its own compression setting into a separate folder under
        // out.
        EXPECT_STREQ(ExportFileTree(entry.GetFiles(), Nimb::PString(), dst.c_str(),
                                    entry.GetCompression(), nullptr)
                         .c_str(),
                     "");
        auto want = ReadTree(src);
        // readme.doc is not a content file type, so it is expected to be left out of the package
        // and of the unpacked tree.
        want.erase("readme.doc");
        EXPECT_EQ(ReadTree(dst), want) << i;
    }
    // The install config lowercases the kind and, unlike the package table, keeps <kuid:100:2>,
    // since it lists the single asset's own dependencies.
    Soup installed = opened.GetAsset(0).MakeInstallConfig();
    EXPECT_EQ(installed.GetNamedText(CDPTags::Kind), "scenery");
    EXPECT_EQ(TableText(installed.GetNamedSoup(CDPTags::KuidTable)),
              "0=<kuid:100:2> 1=<kuid:-3:10> ");
}
