// Texture descriptions as text, and the NIRF container header.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/ascii_texture.h"
#include "engine/nirf.h"
#include "platform/file_system.h"

// Later Primary lines win, and values keep their spaces. Key matching is case-exact, so "primary"
// becomes an option. Lines starting with ";", "#" or "//", blank lines and lines without "=" are
// skipped. Option keys and values are trimmed.
TEST(TextureDescription, ReadsImageNamesAndOptionLines) {
    struct Case {
        const char* name;
        std::string text;
        const char* primary;
        const char* alpha;
        std::vector<std::string> entries;  // "key=value" in order
    } cases[] = {
        {"plain", "Primary=a.bmp\r\nAlpha=b.tga\r\nTile=s\r\n", "a.bmp", "b.tga", {"Tile=s"}},
        {"last wins, value kept as written", "Primary=x.bmp\nPrimary= Y.BMP \n", " Y.BMP ", "", {}},
        {"exact case only", "primary=a.bmp\n", "", "", {"primary=a.bmp"}},
        {"comments and blanks",
         "; Primary=z\n# x=1\n// y=2\n\n  Hint = Dynamic \nno equals\n",
         "",
         "",
         {"Hint=Dynamic"}},
        {"no final line end", "Alpha=a.png", "", "a.png", {}},
        // A line longer than 511 characters goes on as the next line.
        {"long line", std::string(511, 'x') + "Primary=late.bmp\n", "late.bmp", "", {}},
    };
    // In the long-line case the first 511 "x" characters form a line with no "=" and are dropped.
    // "Primary=late.bmp" is then read as the next line.
    for (const auto& c : cases) {
        std::string primary, alpha;
        Nimb::ConfigData record;
        // The record gathers every accepted line other than Primary and Alpha, in file order,
        // which is the order the entries are compared in.
        Nimb::ParseTextureDescription(c.text, primary, alpha, record);
        EXPECT_EQ(primary, c.primary) << c.name;
        EXPECT_EQ(alpha, c.alpha) << c.name;
        std::vector<std::string> entries;
        for (size_t i = 0; i < record.Count(); ++i)
            entries.push_back(record.Child(i).Name() + "=" + record.Child(i).Value());
        EXPECT_EQ(entries, c.entries) << c.name;
    }
}

// Option names match in any case, as "minfilter" is accepted. Tile "T" clamps S and repeats T.
// Unknown keys are ignored. LastError explains a false return.
TEST(TextureDescription, OptionValues) {
    Nimb::AsciiTextureResource t(Nimb::PString("t.texture.txt"), nullptr);
    Nimb::ConfigData ok;
    ok.Add("minfilter", "Anisotropic");
    ok.Add("Anisotropy", "16");
    ok.Add("Tile", "T");
    ok.Add("NormalMap", "yes");
    ok.Add("CompressionKind", "2");
    ok.Add("MipMaps", "3");
    ok.Add("Unknown", "whatever");
    ASSERT_TRUE(t.ApplyTextureOptions(ok)) << t.LastError();
    EXPECT_EQ(t.Settings().minFilter, Nimb::kFilterAnisotropic);
    EXPECT_EQ(t.Settings().anisotropy, 16);
    EXPECT_EQ(t.Settings().wrapS, Nimb::kWrapClamp);
    EXPECT_EQ(t.Settings().wrapT, Nimb::kWrapRepeat);
    EXPECT_TRUE(t.Settings().normalMap);
    EXPECT_EQ(t.CompressionKind(), 2);
    EXPECT_EQ(t.OwnMipCount(), 3u);

    // Each bad value fails alone. Anisotropy accepts 16 but not 17 or 0. MipFilter rejects
    // anisotropic. CompressionKind takes 2 but not 4. ModifyMap rejects -1, and AutoMip an empty
    // value.
    const char* bad[][2] = {{"Anisotropy", "17"},         {"Anisotropy", "0"},
                            {"MipFilter", "anisotropic"}, {"CompressionKind", "4"},
                            {"ModifyMap", "-1"},          {"AutoMip", ""}};
    for (const auto& b : bad) {
        Nimb::ConfigData record;
        record.Add(b[0], b[1]);
        EXPECT_FALSE(t.ApplyTextureOptions(record)) << b[0] << "=" << b[1];
    }
}

// The header is "NIRF", a little-endian 32-bit body size, then the tag. The size is 10: the 4-byte
// tag, plus 4 and 2 bytes of body. The values themselves are written little-endian.
TEST(NIRFFile, HeaderCarriesTheBodySizeAndTheTag) {
    std::string root;
    ASSERT_EQ(platform::fs::make_temp_directory("nirf", root), 0);
    const std::string path = root + "/mesh.im";
    {
        Nimb::NIRFFile file;
        ASSERT_TRUE(file.Open(nullptr, path.c_str(), Nimb::NIRFFile::kCreateFlags));
        Nimb::NIRFWriteHeader(file, Nimb::MakeTag('I', 'D', 'X', 'M'));
        file.WriteU32(0x01020304);
        file.WriteU16(0xBEEF);
        ASSERT_TRUE(file.Close());
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const std::vector<uint8_t> expected = {'N', 'I', 'R', 'F', 10, 0, 0, 0,    'I',
                                           'D', 'X', 'M', 4,   3,  2, 1, 0xEF, 0xBE};
    EXPECT_EQ(bytes, expected);
    // MakeTag puts the first character in the high byte: 'F'=0x46, 'T'=0x54, 'M'=0x4D, 'M'=0x4D.
    EXPECT_EQ(Nimb::MakeTag('F', 'T', 'M', 'M'), 0x46544D4Du);

    Nimb::NIRFFile missing;
    // Creating a file fails when its folder does not exist; Open does not make the folders.
    EXPECT_FALSE(
        missing.Open(nullptr, (root + "/no/such/folder/x").c_str(), Nimb::NIRFFile::kCreateFlags));
    std::filesystem::remove_all(root);
}
