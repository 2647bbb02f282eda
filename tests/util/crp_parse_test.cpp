// The crpparse command end to end: VelmarUtil installs a package's assets
// into the daemon test peer's content database, prints and validates them,
// and writes a one-asset package and a thumbnail per asset beside the input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/bitmap.h"
#include "engine/image_file.h"
#include "engine/image_writer.h"
#include "foundation/data/kuid.h"
#include "tags/cdp_archive.h"
#include "tags/soup.h"
#include "tags/tag_tree.h"
#include "tags/text_format.h"
#include "tests/util/tool_run.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

OCSRawData Raw(const std::string& bytes) {
    // Copies the bytes into raw tag data. The size is narrowed to uint32_t.
    return OCSRawData::MakeCopy(uint32_t(bytes.size()), bytes.data());
}

// A package entry: the configuration text, then texts set as they are (line
// ends and backslashes survive no text parser), and files stored plainly.
CDPAsset Entry(const std::string& config,
               const std::vector<std::pair<std::string, std::string>>& texts,
               const std::vector<std::pair<std::string, std::string>>& files) {
    CDPAsset entry;
    ReadTextSoup(entry.GetSoup(), config.data(), config.size(), true);
    for (const auto& [name, value] : texts)
        entry.GetSoup().SetNamedText(TagName(name.c_str()), value);
    Soup tree;
    // The files go into a container soup as raw tags, stored under CDPTags::Files. Compression is
    // set to an empty text.
    tree.EnsureContainer();
    for (const auto& [name, bytes] : files)
        tree.Chunk()->AddTag(TagName(name.c_str()), TDBDataTag::Create(TagRaw, Raw(bytes)));
    entry.GetSoup().SetNamedSoup(CDPTags::Files, tree);
    entry.GetSoup().SetNamedText(CDPTags::Compression, "");
    // Must come after the files soup is set, because the checksum is computed over it.
    entry.UpdateFilesChecksum();
    return entry;
}

// An entry of 123:499 is made a second entry of 123:456 once added, which
// the package writer itself would refuse.
void WritePackage(const std::string& path, std::vector<CDPAsset> entries,
                  const std::string& thumbnail = "") {
    CDPArchive package;
    for (CDPAsset& entry : entries) {
        // An empty result from AddAsset means the add succeeded.
        ASSERT_TRUE(package.AddAsset(entry).IsEmpty());
        if (entry.GetSoup().GetNamedKUID(CDPTags::Kuid, NULL_KUID) == KUID(123, 499, 0)) {
            // The KUID is changed only after the entry is in the package, and RebuildTables then
            // brings the package tables in line with the new KUID.
            entry.GetSoup().SetNamedKUID(CDPTags::Kuid, KUID(123, 456, 0));
            package.RebuildTables();
        }
    }
    // Otherwise RebuildTables runs only after a rename, so an empty package gets it here before
    // Write.
    if (entries.empty())
        package.RebuildTables();
    // The package-level thumbnail is a raw tag on the package soup itself. An empty string means
    // the package has none.
    if (!thumbnail.empty())
        package.GetSoup().Chunk()->AddTag(TagName("thumbnail"),
                                          TDBDataTag::Create(TagRaw, Raw(thumbnail)));
    ASSERT_TRUE(package.Write(path).IsEmpty());
}

// A 2 x 2 picture in the given encoding.
std::string Picture(const char* extension) {
    auto bitmap = Nimb::Bitmap::Create(2, 2, Nimb::kPixelRGB24);
    // 2 x 2 pixels x 3 bytes gives 12 bytes, filled with 40 * i truncated to uint8_t: 0, 40, ...,
    // 240, then 280 becomes 24, up to 440 becoming 184.
    for (uint32_t i = 0; i < 12; ++i)
        bitmap->Data()[i] = uint8_t(40 * i);
    // The temporary name includes the process id. SaveImageFile picks the encoding from the
    // extension, and the file is removed once read.
    const std::string path = fs::temp_directory_path().string() + "/velmar-crp-picture-" +
                             std::to_string(platform::CurrentProcessId()) + "." + extension;
    EXPECT_TRUE(Nimb::SaveImageFile(*bitmap, path.c_str(), nullptr));
    const std::string bytes = ReadFile(path);
    fs::remove(path);
    return bytes;
}

// A 2 x 2 uncompressed true-colour TGA, top row first.
std::string Tga() {
    // An 18-byte header followed by 12 pixel bytes, 3 per pixel for 4 pixels. The values 30 * i
    // above 127 wrap when stored in char.
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = 2;
    out[14] = 2;
    out[16] = 24;
    out[17] = 0x20;
    for (int i = 0; i < 12; ++i)
        out += char(30 * i);
    return out;
}

std::string Script(const std::string& content = "{}") {
    // The content setting defaults to an empty object.
    return R"({"asset_root": "@ROOT@/install/UserData/editing", "content": )" + content + "}";
}

std::string RunCrp(const ToolInstall& install, std::vector<std::string> args, int status) {
    // Every command gets "norender". The exit status is checked with the output as the failure
    // message, and the retry line is stripped.
    args.push_back("norender");
    const ToolResult r = install.Run(args);
    EXPECT_EQ(r.status, status) << r.output;
    return WithoutRetryLine(r.output);
}

// The summary lines of one asset that start with "; ", in order.
std::vector<std::string> NoteLines(const std::string& output, const std::string& tag) {
    std::vector<std::string> out;
    std::istringstream in(output);
    // Matches lines starting with "; <tag> : " and keeps what follows. Lines of other assets are
    // ignored.
    const std::string prefix = "; " + tag + " : ";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line.substr(prefix.size()));
    return out;
}

TEST(ToolCrpParse, DescribesEachAssetAndWritesItsPackageAndThumbnail) {
    ToolInstall install(true, Script());
    const std::string dir = install.Start() + "/in";
    fs::create_directories(dir);
    // The bmp thumbnail is expected to come back converted to JPEG.
    const std::string bmp = Picture("bmp");
    const std::string jpg = Picture("jpg");
    const std::string own = "package thumbnail bytes";
    // category-class "BD;#YY" plus custom-category-list "XX;YY" is expected as "BD;#YY;#XX": YY is
    // already there as #YY, so only XX is appended, with '#'.
    const std::string config =
        "kind \"scenery\"\nvelmar-build 3.5\ncategory-region \"DE;FR\"\n"
        "category-era \"1990s\"\ncategory-class \"BD;#YY\"\ncustom-category-list \"XX;YY\"\n"
        "obsolete-table {\n0 <kuid:123:400>\n1 <kuid2:123:401:2>\n}\n";
    // These texts are expected escaped in the note lines: "Line\r\nTwo\\Back" gives
    // "Line\\nTwo\\\\Back", and "First\n\nThird\n\r" gives "First\\n\\nThird\\n".
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"username", "Line\r\nTwo\\Back"}, {"description", "First\n\nThird\n\r"}};
    const CDPAsset first = Entry("kuid <kuid:123:456>\n" + config, texts, {{"thumbnail.bmp", bmp}});
    const CDPAsset second =
        Entry("kuid <kuid:123:499>\n" + config, texts, {{"thumbnail.bmp", bmp}});
    // Six entries but five distinct assets. The 123:458 entry's png thumbnail and the 123:459
    // entry, which has no files, both leave room for the package thumbnail passed last.
    WritePackage(
        dir + "/pack.cdp",
        {first,
         Entry("kuid <kuid2:123:457:3>\nkind \"map\"\nvelmar-build 3.6\nalias <kuid:9:9>\n"
               "username \"Map\"\nkuid-table {\n0 <kuid:900:2>\n}\n",
               {}, {{"thumbnail.jpg", jpg}}),
         // The same asset again (renamed below): one set of lines and files.
         second,
         Entry("kuid <kuid:123:458>\nkind \"scenery\"\nvelmar-build 3.5\nusername \"Plain\"\n"
               "kuid-table {\n0 <kuid:900:1>\n}\n",
               {}, {{"thumbnail.png", "not shown"}}),
         Entry("kuid <kuid:123:459>\nkind \"profile\"\nvelmar-build 3.5\nusername \"Prof\"\n"
               "kuid-table {\n0 <kuid:900:3>\n}\n",
               {}, {}),
         Entry("kuid <kuid:123:460>\nkind \"scenery\"\n", {}, {{"thumbnail.tga", Tga()}})},
        own);

    // Only the input path is given. The packages and thumbnails are expected next to it, in dir.
    const std::string out = RunCrp(install, {"crpparse", "in/pack.cdp"}, 0);
    // Ten note lines in a fixed order. Dependencies is empty because this entry has no kuid-table,
    // the obsolete-table entries are listed under Obsoletes, and a missing alias prints as <NULL>.
    EXPECT_EQ(
        NoteLines(out, "<kuid:123:456>"),
        (std::vector<std::string>{"Name: Line\\nTwo\\\\Back", "Description: First\\n\\nThird\\n",
                                  "Velmar-build: 3.5",
                                  "Dependencies: ", "Obsoletes: <kuid:123:400>, <kuid2:123:401:2>",
                                  "kind: scenery", "alias-kuid: <NULL>", "category-region: DE;FR",
                                  "category-era: 1990s", "category-class: BD;#YY;#XX"}))
        << out;
    const std::vector<std::string> map = NoteLines(out, "<kuid2:123:457:3>");
    ASSERT_EQ(map.size(), 10u) << out;
    // The map's dependencies list its kuid-table entry first, then its alias.
    EXPECT_EQ(map[3], "Dependencies: <kuid:900:2>, <kuid:9:9>");
    EXPECT_EQ(map[5], "kind: map");
    EXPECT_EQ(map[6], "alias-kuid: <kuid:9:9>");
    // Status line before the lines of its asset.
    EXPECT_LT(out.find("+ <kuid:123:456> : "), out.find("; <kuid:123:456> : Name:")) << out;

    // Files beside the input: the bmp thumbnail became a JPEG, the jpg one
    // was copied, the png one gave way to the package's thumbnail.
    EXPECT_EQ(ReadFile(dir + "/kuid 123 456.jpg").substr(0, 3), "\xFF\xD8\xFF");
    std::string why;
    // The converted JPEG must decode, and it keeps the 2-pixel width.
    auto decoded = Nimb::LoadImageFile((dir + "/kuid 123 456.jpg").c_str(), &why);
    ASSERT_TRUE(decoded) << why;
    EXPECT_EQ(decoded->Width(), 2u);
    // The jpg thumbnail is copied byte for byte.
    EXPECT_EQ(ReadFile(dir + "/kuid2 123 457 3.jpg"), jpg);
    // The png thumbnail is not used; the package's own thumbnail is written instead.
    EXPECT_EQ(ReadFile(dir + "/kuid 123 458.jpg"), own);
    // 123:459 has no files, so it also gets the package thumbnail.
    EXPECT_EQ(ReadFile(dir + "/kuid 123 459.jpg"), own);
    // The tga thumbnail is converted to JPEG as well.
    EXPECT_EQ(ReadFile(dir + "/kuid 123 460.jpg").substr(0, 3), "\xFF\xD8\xFF");
    for (const char* name :
         {"kuid 123 456", "kuid2 123 457 3", "kuid 123 458", "kuid 123 459", "kuid 123 460"}) {
        CDPArchive saved;
        ASSERT_TRUE(saved.Open(Nimb::PString(), dir + "/" + name + ".cdp").IsEmpty()) << name;
        // Each written package holds exactly one asset, and the duplicate 123:456 entry gives no
        // second file.
        EXPECT_EQ(saved.CountAssets(), 1u) << name;
    }
    // Every package entry was asked for with the option 3, once per asset.
    const std::string record = install.Record();
    size_t archives = 0;
    // Counts every match of the archive request prefix, continuing one character past each match.
    for (size_t at = 0; (at = record.find("\"archive\": [[123, ", at)) != std::string::npos; ++at)
        ++archives;
    // Every distinct asset must have an archive request ending in ", 3]".
    for (const char* kuid :
         {"[123, 456, 0]", "[123, 457, 3]", "[123, 458, 0]", "[123, 459, 0]", "[123, 460, 0]"})
        EXPECT_NE(record.find(std::string("\"archive\": [") + kuid + ", 3]"), std::string::npos)
            << kuid;
    // Five requests for six entries: the duplicate 123:456 is asked for only once.
    EXPECT_EQ(archives, 5u);
    // Each new asset was committed once; the second entry of 123:456 found
    // it local and left it uncommitted.
    EXPECT_EQ(install.FramesWithCode(34, 5).size(), 5u);
    // Dependencies are fetched for the scenery asset only, not for the map
    // or the profile.
    EXPECT_NE(record.find("CRPT_Search_Text.php?Banners=1&SearchCriteria=900:1"), std::string::npos)
        << record;
    // The kuid-table dependencies of the map (900:2) and of the profile (900:3) are never
    // searched.
    EXPECT_EQ(record.find("SearchCriteria=900:2"), std::string::npos);
    EXPECT_EQ(record.find("SearchCriteria=900:3"), std::string::npos);
    // No error appears anywhere in the peer's record.
    EXPECT_EQ(record.find("\"error\""), std::string::npos) << record;
}

TEST(ToolCrpParse, AnInstallErrorRevertsEveryInstalledAsset) {
    // The peer refuses to create 123:2, so the second of the three installs fails.
    ToolInstall install(true, Script(R"({"refuse_create": ["123:2:0"]})"));
    const std::string dir = install.Start();
    WritePackage(dir + "/pack.cdp", {Entry("kuid <kuid:123:1>\nkind \"scenery\"\n", {}, {}),
                                     Entry("kuid <kuid:123:2>\nkind \"scenery\"\n", {}, {}),
                                     Entry("kuid <kuid:123:3>\nkind \"scenery\"\n", {}, {})});
    // Exit status 255, with no summary lines printed for any asset.
    const std::string out = RunCrp(install, {"crpparse", "pack.cdp"}, 255);
    EXPECT_NE(out.find("- <NULL> : Aborted processing\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("; "), std::string::npos) << out;
    const std::string record = install.Record();
    // Both 123:1 and 123:3 are reverted, 123:1 first, and no package is written next to the input.
    const size_t first = record.find("{\"reverted\": [123, 1, 0]}");
    const size_t third = record.find("{\"reverted\": [123, 3, 0]}");
    EXPECT_NE(first, std::string::npos) << record;
    EXPECT_NE(third, std::string::npos) << record;
    EXPECT_LT(first, third);
    EXPECT_FALSE(fs::exists(dir + "/kuid 123 1.cdp"));
}

TEST(ToolCrpParse, OnlyTheOverrideCodeSkipsTheLowestBuildTest) {
    const std::string obsolete = "cannot be uploaded: assets older than build 2.8";
    const struct {
        std::vector<std::string> extra;
        bool refused;
    } rows[] = {{{}, true}, {{"826094"}, false}, {{"826095"}, true}, {{"-826094"}, true}};
    for (const auto& row : rows) {
        ToolInstall install(true, Script());
        WritePackage(install.Start() + "/old.cdp",
                     {Entry("kuid <kuid:123:10>\nkind \"scenery\"\nvelmar-build 2.7\n", {}, {})});
        std::vector<std::string> args = {"crpparse", "old.cdp"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        // The exit status is 0 in every row, because the refusal is an output line, not a failure.
        const std::string out = RunCrp(install, args, 0);
        EXPECT_EQ(out.find(obsolete) != std::string::npos, row.refused)
            << (row.extra.empty() ? "none" : row.extra[0]) << "\n"
            << out;
        // The Velmar-build note line is printed whether or not the asset is refused.
        EXPECT_NE(out.find("; <kuid:123:10> : Velmar-build: 2.7\n"), std::string::npos) << out;
        // Neither the asset nor the package has a thumbnail: no file.
        EXPECT_TRUE(fs::exists(install.Start() + "/kuid 123 10.cdp"));
        EXPECT_FALSE(fs::exists(install.Start() + "/kuid 123 10.jpg"));
    }
}

TEST(ToolCrpParse, UnreadableAndEmptyPackages) {
    ToolInstall install(true, Script());
    ToolInstall::Write(install.Start() + "/junk.cdp", "not a package");
    // Exactly one error line, then the summary counting one error.
    EXPECT_EQ(RunCrp(install, {"crpparse", "junk.cdp"}, 255),
              "- <NULL> : The content package " + install.Start() +
                  "/junk.cdp cannot be read.\nOK (1 Errors, 0 Warnings)\n");
    // A missing file gives the same cannot-be-read message as an unreadable one.
    EXPECT_NE(RunCrp(install, {"crpparse", "missing.cdp"}, 255)
                  .find("The content package " + install.Start() + "/missing.cdp cannot be read."),
              std::string::npos);
    WritePackage(install.Start() + "/empty.cdp", {});
    // An empty package prints only the summary and exits with status 0.
    EXPECT_EQ(RunCrp(install, {"crpparse", "empty.cdp"}, 0), "OK (0 Errors, 0 Warnings)\n");
}

TEST(ToolCrpParse, WaitsUntilTheDaemonIsReadyButNotForALostLink) {
    {
        // The first two code-236 requests get scripted replies, and the third goes to the handler.
        // The expectations are one code-235 frame and three code-236 frames before the command
        // finishes.
        ToolInstall install(
            true, R"({"content": {}, "requests": {"236": [{"reply": "00"}, {"reply": "00"},
                                                           "handler"]}})");
        WritePackage(install.Start() + "/empty.cdp", {});
        EXPECT_EQ(RunCrp(install, {"crpparse", "empty.cdp"}, 0), "OK (0 Errors, 0 Warnings)\n");
        EXPECT_EQ(install.FramesWithCode(235, 1).size(), 1u);
        EXPECT_EQ(install.FramesWithCode(236, 3).size(), 3u);
    }
    {
        // The daemon goes away while it is not ready: the command ends.
        ToolInstall install(true,
                            R"({"content": {}, "requests": {"236": [{"reply": "00"},
                                                                    {"disconnect": true}]}})");
        WritePackage(install.Start() + "/empty.cdp", {});
        const std::string out = RunCrp(install, {"crpparse", "empty.cdp"}, 255);
        EXPECT_NE(out.find("Lost connection"), std::string::npos) << out;
    }
}

TEST(ToolCrpParseFolder, IngestsATreeAndDeleteAllEmptiesTheDatabase) {
    ToolInstall install(true, Script());
    // The output root lies below the install root. The variable is unset at the end, so later
    // tests are not affected.
    const std::string root = install.Root() + "/parse/";
    ::setenv("VELMAR_ASSET_PARSE_ROOT", root.c_str(), 1);
    fs::create_directories(install.Start() + "/tree/one");
    ToolInstall::Write(install.Start() + "/tree/one/config.txt", "kuid <kuid:123:1>\n");
    const std::string ok = "OK (0 Errors, 0 Warnings)\n";
    EXPECT_EQ(RunCrp(install, {"crpparsefolder", "tree"}, 0), ok);
    // A folder that does not exist still gives status 0 and a clean summary.
    EXPECT_EQ(RunCrp(install, {"crpparsefolder", "no-such-folder"}, 0), ok);
    size_t packages = 0;
    // Searches recursively below the built-in folder, because the type folder's name is not
    // written out here.
    for (const auto& entry : fs::recursive_directory_iterator(root + "VELMAR2010-Builtin"))
        packages += entry.path().filename() == "123_1.cdp";
    EXPECT_EQ(packages, 1u);
    // The ingested asset is gone again: nothing left to delete.
    EXPECT_EQ(RunCrp(install, {"crpdeleteall"}, 0), ok);
    EXPECT_NE(install.Record().find("{\"deleted\": [123, 1, 0]}"), std::string::npos);
    // Searches for a second "deleted" after the first one. Finding none means the record holds
    // exactly one delete.
    EXPECT_EQ(install.Record().find("\"deleted\"", install.Record().find("\"deleted\"") + 1),
              std::string::npos);
    ::unsetenv("VELMAR_ASSET_PARSE_ROOT");
}

}  // namespace
