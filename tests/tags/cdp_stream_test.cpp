// Packages written and read one entry at a time: the same files as the
// whole-package writer makes, and the same answers as the whole-package
// reader gives, damaged files included.
#include <gtest/gtest.h>

#include <filesystem>

#include "tags/binary_format.h"
#include "tags/cdp_archive.h"
#include "tags/cdp_export.h"
#include "tags/cdp_stream.h"
#include "tags/text_format.h"
#include "tests/tags/cdp_test_util.h"

using namespace cdptest;

namespace {

// Parses text into a soup with the reader's last flag set, for use by this file's tests.
Soup FromText(const std::string& text) {
    Soup s;
    ReadTextSoup(s, text.data(), text.size(), true);
    return s;
}

// Writes the soup's binary image so entries can be compared byte for byte; a write failure is
// flagged but the test continues.
std::string Image(const Soup& soup) {
    std::string out;
    EXPECT_TRUE(WriteBinarySoup(soup, out));
    return out;
}

// Asset folders of several kinds: stored files with a sub-folder, LZSS
// files (large, empty, random), and a configuration with dependencies.
struct Packages {
    TempFolder tmp;
    std::vector<CDPAsset> entries;

    // The third entry has no files and only obsoletes the first asset's KUID.
    Packages() {
        WriteFile(tmp / "a/config.txt",
                  "kuid <kuid:100:1>\nkind \"Scenery\"\nkuid-table { 0 <kuid:100:2>\n 1 "
                  "<kuid:-3:10>\n }\nobsolete-table { 0 <kuid:100:9>\n }\n");
        WriteFile(tmp / "a/a.im", std::string(1000, 'm') + "tail");
        WriteFile(tmp / "a/art/tex.texture", "texture bytes");
        std::string big, noise;
        for (int i = 0; i < 300000; ++i)
            big += char('a' + (i * 7 + i / 13) % 26);
        uint32_t x = 12345;
        for (int i = 0; i < 70000; ++i)
            noise += char((x = x * 1103515245u + 12345u) >> 24);
        WriteFile(tmp / "b/config.txt",
                  "kuid <kuid:100:2>\nkind \"traincar\"\nengine 1\nbogey <kuid:-3:10>\n");
        WriteFile(tmp / "b/body.pm", big);
        WriteFile(tmp / "b/empty.txt", "");
        WriteFile(tmp / "b/sounds/horn.wav", noise);
        entries.push_back(EntryFromFolder(tmp / "a", false));
        entries.push_back(EntryFromFolder(tmp / "b", true));
        entries.push_back(CDPAsset(FromText("kuid <kuid:100:3>\nobsoletes-kuid <kuid:100:1>\n")));
    }
};

}  // namespace

TEST(CDPPackageWriter, WritesWhatTheWholePackageWriterWrites) {
    Packages p;
    // Zero, one and three entries are each written both ways and the two files must be
    // byte-identical.
    for (size_t count : {size_t(0), size_t(1), size_t(3)}) {
        CDPArchive whole;
        CDPPackageWriter streamed;
        ASSERT_STREQ(streamed.Begin(p.tmp / "streamed.cdp").c_str(), "");
        for (size_t i = 0; i < count; ++i) {
            ASSERT_STREQ(whole.AddAsset(p.entries[i]).c_str(), "");
            ASSERT_STREQ(streamed.AddAsset(p.entries[i]).c_str(), "");
        }
        // The same refusals, with the same texts.
        CDPAsset none(FromText("kind \"x\"\n"));
        // Both writers must refuse an entry without a KUID, and a repeated KUID, with the same
        // text and return the same lookup result.
        EXPECT_STREQ(streamed.AddAsset(none).c_str(), whole.AddAsset(none).c_str());
        if (count > 0) {
            EXPECT_STREQ(streamed.AddAsset(p.entries[0]).c_str(),
                         whole.AddAsset(p.entries[0]).c_str());
            EXPECT_EQ(streamed.FindAsset(KUID{100, 1, 0}), whole.FindAsset(KUID{100, 1, 0}));
        }
        EXPECT_EQ(streamed.CountAssets(), whole.CountAssets());
        ASSERT_STREQ(whole.Write(p.tmp / "whole.cdp").c_str(), "");
        ASSERT_STREQ(streamed.Finish().c_str(), "");
        EXPECT_EQ(ReadFile(p.tmp / "streamed.cdp"), ReadFile(p.tmp / "whole.cdp")) << count;
    }
}

TEST(CDPPackageWriter, LeavesNothingUnlessFinished) {
    Packages p;
    EXPECT_STREQ(CDPPackageWriter().Begin(p.tmp / "p.zip").c_str(),
                 "Unable to write archive file. Needs to be .cdp file extension");
    {
        // A package that cannot be made still checks its entries; Finish
        // reports the failure.
        CDPPackageWriter failed;
        // Begin fails because the folder does not exist, yet AddAsset still accepts the first
        // entry and refuses its duplicate; Finish returns the same error Begin gave.
        const Nimb::PString why = failed.Begin(p.tmp / "no/such/p.cdp");
        EXPECT_FALSE(why.IsEmpty());
        EXPECT_STREQ(failed.AddAsset(p.entries[0]).c_str(), "");
        EXPECT_FALSE(failed.AddAsset(p.entries[0]).IsEmpty());
        EXPECT_STREQ(failed.Finish().c_str(), why.c_str());
    }
    WriteFile(p.tmp / "old.cdp", "old package");
    {
        CDPPackageWriter abandoned;
        ASSERT_STREQ(abandoned.Begin(p.tmp / "old.cdp").c_str(), "");
        ASSERT_STREQ(abandoned.AddAsset(p.entries[1]).c_str(), "");
    }
    EXPECT_EQ(ReadFile(p.tmp / "old.cdp"), "old package");
    // Only regular files are counted, so folders a and b are ignored; old.cdp must be the only
    // file, proving no temporary or .zip file was left.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(p.tmp.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST(CDPPackageReader, AgreesWithTheWholePackageReader) {
    Packages p;
    CDPArchive archive;
    for (CDPAsset& e : p.entries)
        ASSERT_STREQ(archive.AddAsset(e).c_str(), "");
    ASSERT_STREQ(archive.Write(p.tmp / "good.cdp").c_str(), "");
    const std::string good = ReadFile(p.tmp / "good.cdp");

    // Each variant writes the good package with one change: truncated, one byte replaced at a
    // fixed offset, empty, or cut to its first 16 bytes.
    auto variant = [&](const char* name, std::string bytes) {
        WriteFile(p.tmp / name, bytes);
        return std::string(name);
    };
    auto with = [&](size_t at, char c) {
        std::string b = good;
        b[at] = c;
        return b;
    };
    const std::string entries =
        "assets { \"<kuid:1:1>\" { kuid <kuid:1:1>\n compression \"LZSS\"\n } }\n"
        "contents-table { 0 <kuid:1:1>\n }\n";
    // Text variants are saved through the soup saver with the same entry contents as the
    // whole-package open checks, plus one without assets and one with a .txt extension.
    auto text = [&](const char* name, const std::string& t) {
        EXPECT_TRUE(FromText(t).SaveToFile(nullptr, p.tmp / name));
        return std::string(name);
    };
    const std::string files[] = {
        "good.cdp",
        variant("truncated.cdp", good.substr(0, good.size() - 7)),
        variant("magic.cdp", with(0, 'X')),
        variant("version.cdp", with(4, 2)),
        variant("chunk.cdp", with(16, char(0xF0))),
        variant("nested.cdp", with(40, char(0x7F))),
        variant("empty.cdp", ""),
        variant("header.cdp", good.substr(0, 16)),
        text("upper.cdp", entries + "kind \"ARCHIVE\"\npackage-version 1\n"),
        text("v2.cdp", entries + "kind \"archive\"\npackage-version 2\n"),
        text("count.cdp",
             "assets { \"<kuid:1:1>\" { kuid <kuid:1:1>\n } }\ncontents-table { 0 <kuid:1:1>\n 1 "
             "<kuid:1:2>\n }\nkind \"archive\"\npackage-version 1\n"),
        text("local.cdp",
             "assets { \"<kuid:1:1>\" { kuid <kuid:1:1>\n compression \"filepath\"\n } }\n"
             "contents-table { 0 <kuid:1:1>\n }\nkind \"archive\"\npackage-version 1\n"),
        text("noassets.cdp", "kind \"archive\"\npackage-version 1\n"),
        text("package.txt", entries + "kind \"archive\"\npackage-version 1\n"),
        "missing.cdp",
    };
    for (const std::string& file : files) {
        CDPArchive whole;
        CDPPackageReader streamed;
        // The streaming reader must give the same message as the whole reader for every file; only
        // files that open cleanly go on to compare entries.
        const Nimb::PString expected = whole.Open(Nimb::PString(), p.tmp / file);
        ASSERT_STREQ(streamed.Open(Nimb::PString(), p.tmp / file).c_str(), expected.c_str())
            << file;
        if (!expected.IsEmpty())
            continue;
        ASSERT_EQ(streamed.CountAssets(), whole.CountAssets()) << file;
        for (uint32_t i = 0; i < whole.CountAssets(); ++i) {
            // Each entry must match in binary image, compression, checksum verdict, export result
            // and exported tree; the two exports go to separate folders ending in "s" and "w".
            CDPAsset a = whole.GetAsset(i), b = streamed.GetAsset(i);
            EXPECT_EQ(Image(b.GetSoup()), Image(a.GetSoup())) << file << " " << i;
            EXPECT_STREQ(b.GetCompression().c_str(), a.GetCompression().c_str()) << file;
            EXPECT_EQ(b.VerifyFilesChecksum(), a.VerifyFilesChecksum()) << file;
            const std::string to = p.tmp / ("out/" + file + std::to_string(i));
            EXPECT_STREQ(ExportFileTree(b.GetFiles(), Nimb::PString(), (to + "s").c_str(),
                                        b.GetCompression(), nullptr)
                             .c_str(),
                         ExportFileTree(a.GetFiles(), Nimb::PString(), (to + "w").c_str(),
                                        a.GetCompression(), nullptr)
                             .c_str());
            EXPECT_EQ(ReadTree(to + "s"), ReadTree(to + "w")) << file << " " << i;
        }
    }
}
