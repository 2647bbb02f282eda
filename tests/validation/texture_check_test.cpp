// The texture checks on the asset folders of tests/data/validation/textures
// (written by tests/tools/make_texture_check_fixtures.py): each case folder
// is checked as a whole asset with a given build and options, and its
// findings are compared by key, severity and relative paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/validation/checker_test_support.h"
#include "validation/container.h"
#include "validation/data_manager.h"
#include "validation/texture_image.h"

namespace fs = std::filesystem;

namespace {

using VETLib::DataManager;

// Every case folder sits under this root; VELMAR_TEST_DATA comes from the build, and each row's
// folder name is appended after a slash.
const std::string kCases = std::string(VELMAR_TEST_DATA) + "/validation/textures";

// Each test gets its own DataManager singleton, so the build and switches that Check sets never
// outlive the test that set them.
class TextureChecks : public ::testing::Test {
protected:
    void SetUp() override { DataManager::Create(); }
    void TearDown() override { DataManager::Destroy(); }

    // Runs the checks on a folder; findings as "E|W key|FILE|TEXTURE".
    bool Check(const std::string& root, float build, bool compiled, bool skipDuplicates,
               std::vector<std::string>& findings) {
        // All three settings are written on every call, so each row states its whole configuration
        // instead of inheriting the previous row's.
        DataManager& manager = DataManager::Instance();
        manager.SetAssetBuild(build);
        manager.checkCompiledTextures = compiled;
        manager.skipDuplicateTextureCheck = skipDuplicates;
        VETLib::ErrorHandler& errors = manager.Errors();
        // Cleared before the run so only this folder's findings are collected, and again after
        // copying so nothing is left for the next call or for TearDown.
        errors.Clear();
        VETLib::Container container;
        // The folder is passed as both arguments; findings report paths relative to it, as
        // sub/odd.png in the nested case shows.
        const bool ok = container.CheckTextures(root, root);
        findings.clear();
        // Each record becomes its severity letter and its text, in collector order; the expected
        // rows list findings in that same order, so a reordering fails the comparison.
        for (const auto& record : errors.GetRecords())
            findings.push_back(
                std::string(record->severity == VETLib::kSeverityError ? "E " : "W ") +
                record->text.c_str());
        errors.Clear();
        return ok;
    }

    checker_test::MarkedTexts texts_;
};

TEST_F(TextureChecks, CaseFolders) {
    const struct {
        const char* folder;
        float build;
        bool compiled;  // the compiled-texture check is asked for
        bool skipDuplicates;
        bool ok;
        std::vector<std::string> findings;
    } rows[] = {
        {"good", 3.6f, true, false, true, {}},
        {"duplicate",
         2.8f,
         false,
         false,
         false,
         {"W $vet_duplicatetexture|orphan.texture|$(TEXTURE)"}},
        {"duplicate",
         2.9f,
         false,
         false,
         false,
         {"E $vet_duplicatetexture|orphan.texture|$(TEXTURE)"}},
        {"duplicate", 2.9f, false, true, true, {}},
        {"notpower2", 3.6f, false, false, false, {"E $vet_texture_notpower2|wide.png|$(TEXTURE)"}},
        {"uniform8",
         3.6f,
         false,
         false,
         false,
         {"W $vet_texture_uniformcolor|flat.png|$(TEXTURE)"}},
        {"uniform16",
         3.51f,
         false,
         false,
         false,
         {"E $vet_texture_uniformcolor|flat.png|$(TEXTURE)"}},
        {"uniform16",
         3.50f,
         false,
         false,
         false,
         {"W $vet_texture_uniformcolor|flat.png|$(TEXTURE)"}},
        // the unloadable alpha ends the description: no size or compiled-texture finding
        {"badalpha", 3.6f, true, false, false, {"E $vet_texture_failedload|part_a.png|$(TEXTURE)"}},
        {"badprimary", 3.6f, true, false, false, {"E $vet_texture_failedload|part.png|$(TEXTURE)"}},
        {"nonansi",
         3.6f,
         false,
         false,
         false,
         {"E $vet_non_ansi_texture|sign.texture.txt|$(TEXTURE)"}},
        {"leftover",
         3.6f,
         false,
         false,
         true,
         {"E $vet_texture_failedload|half.convert-tex.txt|$(TEXTURE)"}},
        {"case", 3.6f, false, false, true, {}},
        {"missing",
         3.6f,
         false,
         false,
         false,
         {"E $vet_texture_missing_primary|hole.texture.txt|nothere.png",
          "E $vet_texture_missing_alpha|hole.texture.txt|sub/gone.png"}},
        {"sizes",
         3.6f,
         false,
         false,
         false,
         {"E $vet_primaryalpha_notsamesize|mix.texture.txt|$(TEXTURE)"}},
        {"nocompiled",
         3.6f,
         true,
         false,
         false,
         {"E $vet_binary_texture_conversion_failed|lone.texture.txt|$(TEXTURE)"}},
        {"nocompiled", 3.6f, false, false, true, {}},
        {"escape",
         3.6f,
         false,
         false,
         false,
         {"E $vet_texture_missing_primary|out.texture.txt|../good/wall.png",
          "E $vet_texture_missing_alpha|out.texture.txt|/etc/hostname"}},
        {"toolarge", 3.6f, false, false, false, {"E $vet_texture_failedload|huge.png|$(TEXTURE)"}},
        {"nested",
         2.9f,
         false,
         false,
         false,
         {"E $vet_duplicatetexture|sub/deeper/orphan.texture|$(TEXTURE)",
          "E $vet_texture_notpower2|sub/odd.png|$(TEXTURE)"}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> findings;
        const bool ok =
            Check(kCases + "/" + row.folder, row.build, row.compiled, row.skipDuplicates, findings);
        // Rows share folder names, so the build is added to tell them apart, e.g. "uniform16
        // @3.510000" against "uniform16 @3.500000".
        const std::string name = std::string(row.folder) + " @" + std::to_string(row.build);
        EXPECT_EQ(ok, row.ok) << name;
        EXPECT_EQ(findings, row.findings) << name;
    }
}

// The walk passes symbolic links to folders by and stops 64 levels down.
TEST_F(TextureChecks, WalkSkipsFolderLinksAndStopsAtDepth64) {
    checker_test::TempFolder asset;
    const fs::path root = asset.path();
    // Both links lead to folders that would give results if followed: linked reaches the duplicate
    // case, which reports a finding, and loop points back at root itself, which would recurse
    // without end.
    fs::create_directory_symlink(fs::path(kCases) / "duplicate", root / "linked");
    fs::create_directory_symlink(root, root / "loop");
    std::vector<std::string> findings;
    EXPECT_TRUE(Check(root.string(), 3.6f, false, false, findings));
    // The message is streamed only on failure, so front() is read only when findings is not empty.
    EXPECT_TRUE(findings.empty()) << findings.front();

    // Builds root/d/d/... 65 folders deep, counting root/d as depth 1, with one texture file at
    // depth 64 and one at depth 65.
    fs::path deep = root / "d";
    for (int depth = 1; depth <= 65; ++depth) {
        fs::create_directory(deep);
        if (depth == 64 || depth == 65)
            std::ofstream(deep / ("at" + std::to_string(depth) + ".texture")) << "NIRF";
        deep /= "d";
    }
    EXPECT_FALSE(Check(root.string(), 3.6f, false, false, findings));
    // Exactly one finding, naming at64.texture: the file at depth 64 is still visited and the one
    // at depth 65 is not.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_NE(findings[0].find("at64.texture"), std::string::npos) << findings[0];
}

TEST(TextureImageTests, SidesAndUniformColour) {
    // Zero is accepted along with each power of two up to 1u << 31, the highest one a uint32_t
    // holds.
    for (uint32_t side : {0u, 1u, 2u, 256u, 2048u, 1u << 31})
        EXPECT_TRUE(VETLib::IsPowerOfTwoOrZero(side)) << side;
    // 0xFFFFFFFF has every bit set, so it is rejected like 3, 6 and 300.
    for (uint32_t side : {3u, 6u, 300u, 0xFFFFFFFFu})
        EXPECT_FALSE(VETLib::IsPowerOfTwoOrZero(side)) << side;

    // An image without pixels counts as uniform.
    EXPECT_TRUE(VETLib::IsUniformColour(nullptr, 0, 0, 4, 0));
    // Rows are taken pitch bytes apart; the padding between them is not compared.
    const uint8_t padded[] = {1, 2, 3, 1, 2, 3, 9, 9, 1, 2, 3, 1, 2, 3, 7, 7};
    // Two rows of two 3-byte pixels, with rows 8 bytes apart: bytes 6-7 hold 9, 9 and bytes 14-15
    // hold 7, 7, yet the image is uniform because only bytes 0-5 and 8-13 are compared.
    EXPECT_TRUE(VETLib::IsUniformColour(padded, 2, 2, 3, 8));
    uint8_t last[sizeof padded];
    std::copy(std::begin(padded), std::end(padded), last);
    // Byte 13 is the last colour byte of the second row's second pixel, so changing it from 3 to 4
    // must break uniformity; the scan reaches the final pixel.
    last[13] = 4;
    EXPECT_FALSE(VETLib::IsUniformColour(last, 2, 2, 3, 8));
}

TEST(TextureImageTests, AnImageFileOfNoPixelsScansAsUniform) {
    // A TGA header of 0 x 0 pixels, 24 bits: readable, with nothing to compare.
    uint8_t tga[18] = {0, 0, 2};
    // In the 18-byte TGA header, byte 2 is the image type (2 for uncompressed true colour) and
    // byte 16 is the pixel depth; the width and height fields stay zero.
    tga[16] = 24;
    // Both start at 7, so the expectations show that the scan overwrites them with the header's 0
    // x 0.
    uint32_t width = 7, height = 7;
    EXPECT_EQ(VETLib::ScanTextureImageBytes(tga, sizeof tga, width, height),
              VETLib::UniformScan::Uniform);
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(height, 0u);
    // A header that cannot be read stays unloadable.
    tga[2] = 7;
    EXPECT_EQ(VETLib::ScanTextureImageBytes(tga, sizeof tga, width, height),
              VETLib::UniformScan::Unloadable);
}

}  // namespace
