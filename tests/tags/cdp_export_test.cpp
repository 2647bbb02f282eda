// Package entry export: name, kind and path rules, the three storage forms,
// failures, targets that would leave the asset folder, install configs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "engine/kernel/dynamic_buffer.h"
#include "foundation/data/tbuffer.h"
#include "tags/cdp_export.h"
#include "tags/text_format.h"
#include "tests/tags/cdp_test_util.h"
#include "tests/tags/soup_text.h"

using namespace cdptest;
namespace fs = std::filesystem;

namespace {

using souptest::FromText;
using souptest::Order;

TagName N(const char* s) { return TagName::Intern(s); }

// Wraps ExportFileTree with an empty first path and no callback, and converts its message to a
// std::string, empty on success.
std::string Export(const Soup& files, const std::string& folder, const char* compression,
                   bool allowLocal = false) {
    return ExportFileTree(files, Nimb::PString(), folder.c_str(), Nimb::PString(compression),
                          nullptr, allowLocal)
        .c_str();
}

// Builds a local-file record as two strings written back to back with the buffer's own string
// format, then reads the whole buffer back as bytes.
std::string FilePathRecord(const std::string& database, const std::string& path) {
    TBuffer b(new Nimb::DynamicBuffer(0, 512), true);
    b.WriteString(database.c_str());
    b.WriteString(path.c_str());
    // The length is taken from the buffer before rewinding; reading starts at offset zero so the
    // returned bytes are the whole record.
    std::string out(b.GetDynamicBuffer()->GetLength(), '\0');
    b.Seek(0, 0);
    b.Read(out.data(), out.size());
    return out;
}

}  // namespace

// Refused names include the empty name, a leading dot or tilde, a leading or trailing space,
// non-ASCII bytes, either separator, the asterisk and "..".
TEST(CDPExport, NameKindAndPathRules) {
    for (const char* ok : {"readme.txt", "a b", "x$&'()+,-._~y", "A9"})
        EXPECT_TRUE(IsValidAssetFileName(ok)) << ok;
    for (const char* bad :
         {"", ".hidden", "~tmp", " a", "a ", "a*b", "caf\xC3\xA9", "a/b", "a\\b", ".."})
        EXPECT_FALSE(IsValidAssetFileName(bad)) << bad;

    // The extension check ignores case and the folder part ("d/x.TXT" passes), and a truncated
    // extension such as ".tx" fails.
    for (const char* ok : {"x.gse", "x.texture", "x.rlr", "x.jpeg", "d/x.TXT"})
        EXPECT_TRUE(IsContentFileType(ok)) << ok;
    for (const char* bad : {"x.doc", "x.exe", "x", "x.tx"})
        EXPECT_FALSE(IsContentFileType(bad)) << bad;

    // "C:\\x" and "a/.." count as plain while a leading slash, an empty segment, ".." before
    // another segment and a leading "..", with either separator, do not.
    struct Case {
        const char* path;
        bool plain;
    } cases[] = {{"a/b", true},   {"C:\\x", true},   {"a/..", true},  {"/a", false},
                 {"a//b", false}, {"a/../b", false}, {"../a", false}, {"..\\a", false}};
    for (const auto& c : cases)
        EXPECT_EQ(Path::IsPlainRelative(c.path), c.plain) << c.path;
}

// A file with a non-content extension and a folder whose name starts with a dot are skipped
// without any error.
TEST(CDPExport, SkipsForeignNamesAndKinds) {
    TempFolder tmp;
    Soup files;
    AddRaw(files, "a.txt", "hello");
    AddRaw(files, "b.doc", "skip");
    Soup svn;
    AddRaw(svn, "entries.txt", "x");
    files.SetNamedSoup(N(".svn"), svn);
    EXPECT_EQ(Export(files, tmp / "asset", ""), "");
    EXPECT_EQ(ReadTree(tmp / "asset"), (std::map<std::string, std::string>{{"a.txt", "hello"}}));
    EXPECT_FALSE(fs::exists(tmp / "asset/.svn"));
}

TEST(CDPExport, RefusedFileNamesAreFoundWhereverTheyAre) {
    Soup files;
    AddRaw(files, "a.txt", "hello");
    Soup sub;
    AddRaw(sub, "b.txt", "x");
    files.SetNamedSoup(N("sub"), sub);
    std::string refused = "stale";
    // On success the out-parameter is cleared, including its earlier "stale" value; an empty soup
    // also finds nothing.
    EXPECT_FALSE(FindRefusedFileName(files, refused));
    EXPECT_EQ(refused, "");
    EXPECT_FALSE(FindRefusedFileName(Soup(), refused));

    AddRaw(sub, "..", "x");
    files.SetNamedSoup(N("sub"), sub);
    EXPECT_TRUE(FindRefusedFileName(files, refused));
    // The refused name is reported with its folder path joined by '/'.
    EXPECT_EQ(refused, "sub/..");

    // Folders nested deeper than the export walks are refused, not walked on.
    Soup deep;
    AddRaw(deep, "end.txt", "x");
    // Each pass wraps the tree in one more folder named "d", giving 300 levels above end.txt.
    for (int i = 0; i < 300; ++i) {
        Soup outer;
        outer.SetNamedSoup(N("d"), deep);
        deep = outer;
    }
    EXPECT_TRUE(FindRefusedFileName(deep, refused));
    // The reported path has 256 separators, fewer than the 300 that reach end.txt, so the search
    // stops at that depth and refuses there.
    EXPECT_EQ(std::count(refused.begin(), refused.end(), '/'), 256) << refused.size();
}

TEST(CDPExport, StorageFormsAndFailures) {
    TempFolder tmp;
    // The last failure wins; later files are still written.
    Soup lz;
    AddRaw(lz, "four.txt", "abcd");
    AddRaw(lz, "bad.txt", std::string("pref\x00\xFF\x0F", 7));
    AddRaw(lz, "good.txt", PackLZSS("decoded text, decoded text, decoded"));
    // four.txt yields an empty file, bad.txt fails, and good.txt is still written after the
    // failure, so one bad file does not stop the export.
    EXPECT_EQ(Export(lz, tmp / "lz", "LZSS"),
              "Failed to decompress data. Content package may be damaged");
    EXPECT_EQ(ReadFile(tmp / "lz/four.txt"), "");
    EXPECT_EQ(ReadFile(tmp / "lz/good.txt"), "decoded text, decoded text, decoded");

    Soup shortOne;
    AddRaw(shortOne, "three.txt", "abc");
    // A three-byte LZSS file fails and no file is created for it.
    EXPECT_EQ(Export(shortOne, tmp / "short", "LZSS"),
              "Failed to decompress data. Content package may be damaged");
    EXPECT_FALSE(fs::exists(tmp / "short/three.txt"));

    Soup zip;
    Soup sub;
    AddRaw(sub, "x.txt", "x");
    zip.SetNamedSoup(N("sub"), sub);
    // With an unknown compression name, folders are still created but no file inside them is
    // written.
    EXPECT_EQ(Export(zip, tmp / "zip", "zip"), "Unknown compression format.");
    EXPECT_TRUE(fs::is_directory(tmp / "zip/sub"));
    EXPECT_FALSE(fs::exists(tmp / "zip/sub/x.txt"));

    // A failure inside a sub-folder is the parent's result.
    Soup nested;
    Soup inner;
    AddRaw(inner, "bad.txt", "ab");
    nested.SetNamedSoup(N("inner"), inner);
    AddRaw(nested, "ok.txt", PackLZSS("fine"));
    // The inner folder's failure is returned for the whole export, yet the sibling file is still
    // written.
    EXPECT_EQ(Export(nested, tmp / "nested", "LZSS"),
              "Failed to decompress data. Content package may be damaged");
    EXPECT_EQ(ReadFile(tmp / "nested/ok.txt"), "fine");

    Soup odd;
    odd.SetNamedInt(N("n.txt"), 3);
    // A file tag that holds an integer instead of raw data is reported as damage.
    EXPECT_EQ(Export(odd, tmp / "odd", ""),
              "Unknown data type encountered. Content package may be damaged");
}

TEST(CDPExport, LocalFileReferences) {
    TempFolder tmp;
    WriteFile(tmp / "secret.txt", "local bytes");
    Soup files;
    // The record names a file outside the target folder; without the last flag it counts as damage
    // and nothing is copied.
    AddRaw(files, "copy.txt", FilePathRecord("", tmp / "secret.txt"));
    // Refused unless the entry came from the daemon in this process.
    EXPECT_EQ(Export(files, tmp / "refused", "filepath"),
              "Content could not be read, as the CDP file is damaged");
    EXPECT_FALSE(fs::exists(tmp / "refused/copy.txt"));
    EXPECT_EQ(Export(files, tmp / "allowed", "filepath", true), "");
    EXPECT_EQ(ReadFile(tmp / "allowed/copy.txt"), "local bytes");

    Soup shortRecord;
    AddRaw(shortRecord, "x.txt", "ab");
    // A two-byte record is too short to hold the record, while a well-formed record naming a
    // missing file fails the copy itself.
    EXPECT_EQ(Export(shortRecord, tmp / "rec", "filepath", true),
              "Internal error while copying local file.");
    Soup missing;
    AddRaw(missing, "x.txt", FilePathRecord("", tmp / "nothing.txt"));
    EXPECT_EQ(Export(missing, tmp / "miss", "filepath", true), "Failed to copy local file.");
}

TEST(CDPExport, TargetsStayInsideTheAssetFolder) {
    TempFolder tmp;
    fs::create_directories(tmp / "asset");
    fs::create_directories(tmp / "elsewhere");
    // A directory symlink and a file symlink inside the asset folder both point outside it.
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "asset/link");
    fs::create_symlink(tmp / "elsewhere/f.txt", tmp / "asset/f.txt");
    Soup files;
    Soup link;
    AddRaw(link, "x.txt", "escaped");
    files.SetNamedSoup(N("link"), link);
    AddRaw(files, "f.txt", "escaped");
    AddRaw(files, "g.txt", "inside");
    // Writing through either link is refused with one error, nothing appears in the outside
    // folder, and the plain file g.txt is still written.
    EXPECT_EQ(Export(files, tmp / "asset", ""), "Unable to write content files to disk");
    EXPECT_FALSE(fs::exists(tmp / "elsewhere/x.txt"));
    EXPECT_FALSE(fs::exists(tmp / "elsewhere/f.txt"));
    EXPECT_EQ(ReadFile(tmp / "asset/g.txt"), "inside");
}

TEST(CDPExport, InstallConfig) {
    CDPAsset entry(
        FromText("kuid <kuid:1:1>\nkind \"Scenery\"\n.cache 1\nfiles { a.txt \"x\"\n }\ndsid "
                 "\"0:0\"\ncompression \"LZSS\"\n"
                 "folder-icon 1\nname \"n\"\nbogey <kuid:2:2>\n"));
    // The install config drops the cache, files, dsid, compression and folder-icon tags,
    // lowercases kind, and copies the bogey KUID into a new kuid-table at row 0; the entry's own
    // soup is left unchanged.
    Soup config = entry.MakeInstallConfig();
    EXPECT_EQ(Order(config), "kuid name bogey kind kuid-table ");
    EXPECT_EQ(config.GetNamedText(N("kind")), "scenery");
    EXPECT_EQ(config.GetNamedSoup(N("kuid-table")).GetNamedKUID(N("0"), NULL_KUID), KUID(2, 2, 0));
    EXPECT_EQ(Order(entry.GetSoup()),
              "kuid kind .cache files dsid compression folder-icon name bogey ");

    Soup gaps = FromText("kuid-table { 0 <kuid:1:1>\n 1 <kuid:1:2>\n 5 <kuid:1:3>\n }\nx 1\n");
    KUIDList list;
    list.PushBack(KUID(1, 2, 0));
    list.PushBack(KUID(2, 1, 0));
    list.PushBack(KUID(2, 2, 0));
    // <kuid:1:2> is already present and is not added again; the two new KUIDs get rows 6 and 7,
    // one past the highest existing row 5, not filling the gaps.
    MergeKUIDTable(gaps, list);
    // Merging moves kuid-table to the end of the tag order.
    EXPECT_EQ(Order(gaps), "x kuid-table ");
    EXPECT_EQ(Order(gaps.GetNamedSoup(N("kuid-table"))), "0 1 5 6 7 ");
    EXPECT_EQ(gaps.GetNamedSoup(N("kuid-table")).GetNamedKUID(N("7"), NULL_KUID), KUID(2, 2, 0));

    Soup none = FromText("x 1\n");
    KUIDList empty;
    // An empty list still leaves an empty kuid-table tag behind.
    MergeKUIDTable(none, empty);
    EXPECT_EQ(Order(none), "x kuid-table ");
    EXPECT_EQ(none.GetNamedSoup(N("kuid-table")).CountTags(), 0u);
}
