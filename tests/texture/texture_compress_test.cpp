// Texture compression back-ends: the chains each format gives, DXT through
// NVIDIA Texture Tools checked by libsquish's decoder, ETC1 by libETC1's
// decoder, ATC by a decoder of the tests, the tool path with our two tools
// (their command lines recorded by a stand-in script), and determinism.
#include <gtest/gtest.h>

#include <android/ETC1/etc1.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nvtt/nvtt.h>

#include "engine/kernel/process.h"
#include "foundation/data/user_data_paths.h"
#include "helpers/atc_decoder.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "texture/nvtt_handlers.h"
#include "texture/texture_compress.h"
#include "texture/texture_tools.h"
#include "tools/pvrtc_encoder.h"

namespace {

// A picture with smooth gradients, a hard edge and (when asked) varying
// alpha, in pixel format 2 or 3.
std::unique_ptr<Nimb::Bitmap> MakeImage(uint32_t w, uint32_t h, int format = Nimb::kPixelBGRA32,
                                        bool alpha = false) {
    // Bytes are written in B, G, R, A order, four per pixel: blue rises across x, green down y,
    // red follows a sine, inverted in the bottom-right quarter, which makes the hard edge.
    auto b = Nimb::Bitmap::Create(w, h, format);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = b->Row(y) + x * 4;
            // Dividing by w - 1 lets the last column reach 255; a width of 1 divides by 1 instead
            // of 0.
            p[0] = uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
            p[1] = uint8_t(y * 255 / (h > 1 ? h - 1 : 1));
            p[2] = uint8_t(128 + 100 * std::sin(x * 0.05 + y * 0.03));
            if (x > w / 2 && y > h / 2)
                p[2] = uint8_t(255 - p[2]);
            // Alpha rises from top left to bottom right but never reaches 255: at 64 x 64 the
            // corner gives 189 * 255 / 192 = 251.
            p[3] = alpha ? uint8_t((x + 2 * y) * 255 / (w + 2 * h)) : 0xFF;
        }
    }
    return b;
}

// Root mean square difference over the channels of `channels` (0..3 in
// R, G, B, A order) between the bitmap and decoded R, G, B, A bytes.
double Rmse(const Nimb::Bitmap& source, const std::vector<uint8_t>& rgba,
            std::vector<int> channels = {0, 1, 2}) {
    double sum = 0;
    size_t n = 0;
    for (uint32_t y = 0; y < source.Height(); ++y) {
        for (uint32_t x = 0; x < source.Width(); ++x) {
            const uint8_t* s = source.Row(y) + x * 4;
            // Stored B, G, R, A bytes are reordered so index k means the same channel on both
            // sides.
            const uint8_t bgra[4] = {s[2], s[1], s[0], s[3]};  // as R, G, B, A
            const uint8_t* d = &rgba[(size_t(y) * source.Width() + x) * 4];
            for (int k : channels) {
                const double e = double(bgra[k]) - d[k];
                sum += e * e;
                ++n;
            }
        }
    }
    // The root of the mean squared error over every compared byte; every byte off by 2 gives 2.
    return std::sqrt(sum / double(n));
}

// Decodes a DXT level through the libsquish helper program.
bool DecodeDxt(int dxt, const Nimb::Bitmap& level, std::vector<uint8_t>& rgba) {
    std::string folder;
    // The level's raw bytes go to a fresh temporary folder for the helper, which writes its R, G,
    // B, A result beside them.
    if (platform::fs::make_temp_directory("dxt", folder) != 0)
        return false;
    const std::string blocks = folder + "/blocks", out = folder + "/rgba";
    std::ofstream(blocks, std::ios::binary)
        .write(reinterpret_cast<const char*>(level.Data()), level.DataSize());
    platform::Process process;
    platform::ProcessStatus status;
    // Success needs the helper to start, exit normally with code 0 and leave exactly width x
    // height x 4 bytes.
    bool ok = platform::StartProcess(
                  {VELMAR_TEST_BIN_DIR "/dxt_decode", std::to_string(dxt),
                   std::to_string(level.Width()), std::to_string(level.Height()), blocks, out},
                  {}, process) &&
              process.Wait(-1, &status) && status.exited && status.code == 0;
    if (ok) {
        std::ifstream in(out, std::ios::binary);
        rgba.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ok = rgba.size() == size_t(level.Width()) * level.Height() * 4;
    }
    // The folder is removed on every path; a failed removal also fails the decode.
    return platform::fs::remove_tree(folder) == 0 && ok;
}

std::vector<uint8_t> Bytes(const Nimb::Bitmap& b) {
    return std::vector<uint8_t>(b.Data(), b.Data() + b.DataSize());
}

// Every mip's pixel format, size and bytes.
struct Chain {
    std::vector<int> formats;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    std::vector<std::vector<uint8_t>> data;
    // The defaulted comparison checks all three vectors element by element, so two chains match
    // only with equal counts, formats, sizes and bytes.
    bool operator==(const Chain&) const = default;
};
// Reads every level through Mip in order, so comparing two chains also compares their level
// counts.
Chain ChainOf(const TextureCompress& c) {
    Chain chain;
    for (uint32_t i = 0; i < c.MipCount(); ++i) {
        chain.formats.push_back(c.Mip(i)->Format());
        chain.sizes.emplace_back(c.Mip(i)->Width(), c.Mip(i)->Height());
        chain.data.push_back(Bytes(*c.Mip(i)));
    }
    return chain;
}

// An install folder whose UserData cache receives the tools' files, and the
// settings that point at the recording stand-in for both tools.
class ToolFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own temporary root, removed in TearDown with all it holds.
        ASSERT_EQ(platform::fs::make_temp_directory("texture-tools", root_), 0);
        // The install path points at the temporary root, so the cache lies under it and tool
        // lookup without a setting looks in its bin folder.
        StoreInstallPath(Nimb::File::Path(root_.c_str()));
        cache_ = root_ + "/UserData/cache";
        ASSERT_EQ(platform::fs::make_directory(cache_, true), 0);
        record_ = root_ + "/record.jsonl";
        const std::string recorder = VELMAR_TEST_DATA "/../texture/helpers/record_tool.py";
        // Both tool settings name the same recording script; Recorded reads its runs from the file
        // named in VELMAR_TEST_TOOL_RECORD, one run per line.
        ASSERT_TRUE(platform::SetEnvironment(texture_tools::kPvrTexToolSetting, recorder));
        ASSERT_TRUE(platform::SetEnvironment(texture_tools::kCompressonatorSetting, recorder));
        ASSERT_TRUE(platform::SetEnvironment("VELMAR_TEST_TOOL_RECORD", record_));
        ASSERT_TRUE(platform::SetEnvironment("VELMAR_TEST_TOOL_DIR", VELMAR_BIN_DIR));
        // Cleared here because LeftoverBytesFail sets it and TearDown leaves it set.
        ASSERT_TRUE(platform::UnsetEnvironment("VELMAR_TEST_TOOL_APPEND"));
    }
    void TearDown() override {
        // An empty install path makes later tool lookups without a setting come back empty, as
        // ToolsDefaultToTheInstallsBin checks.
        StoreInstallPath(Nimb::File::Path(""));
        EXPECT_TRUE(platform::UnsetEnvironment(texture_tools::kPvrTexToolSetting));
        EXPECT_TRUE(platform::UnsetEnvironment(texture_tools::kCompressonatorSetting));
        EXPECT_EQ(platform::fs::remove_tree(root_), 0);
    }

    // The tests expect this list empty after every compression, refused or not, so temporary tool
    // files must be removed.
    std::vector<std::string> CacheEntries() const {
        std::vector<platform::fs::DirEntry> entries;
        EXPECT_EQ(platform::fs::list_directory(cache_, entries), 0);
        std::vector<std::string> names;
        for (const auto& e : entries)
            names.push_back(e.name);
        return names;
    }
    // Each recorded run's argument vector.
    std::vector<std::vector<std::string>> Recorded() const {
        std::vector<std::vector<std::string>> runs;
        // A missing record file reads as no runs.
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> args;
            std::smatch m;
            // Matches each double-quoted string, allowing backslash escapes inside; the capture
            // keeps the escapes as written, e.g. a line holding "-f", "PVRTC4" gives those two
            // arguments.
            static const std::regex item(R"re("((?:[^"\\]|\\.)*)")re");
            for (auto it = line.cbegin(); std::regex_search(it, line.cend(), m, item);
                 it = m.suffix().first)
                args.push_back(m[1]);
            runs.push_back(args);
        }
        return runs;
    }

    std::string root_, cache_, record_;
};

using TextureCompressTest = ToolFixture;

}  // namespace

// The back-ends' edge cases: which sources and formats are refused and the
// levels (pixel format, size, bytes) each gives. Pixel format 5 rows give
// their byte counts; uncompressed rows leave them 0.
TEST_F(TextureCompressTest, EdgeCases) {
    // A bytes value of 0 skips the size check for that level.
    struct Level {
        int pixelFormat;
        uint32_t w, h, bytes;
    };
    const struct {
        const char* name;
        const char* targets;
        int format;
        uint32_t w, h;
        int sourceFormat;
        bool ok;
        std::vector<Level> levels;
    } cases[] = {
        {"24-bit source refused", "dxtc", 10, 8, 8, Nimb::kPixelRGB24, false, {}},
        {"format 3 with dxtc is uncompressed",
         "dxtc",
         3,
         8,
         4,
         Nimb::kPixelBGRA32,
         true,
         {{3, 8, 4, 0}, {3, 4, 2, 0}, {3, 2, 1, 0}, {3, 1, 1, 0}}},
        {"format 1 with dxtc is uncompressed",
         "dxtc",
         1,
         2,
         2,
         Nimb::kPixelBGRX32,
         true,
         {{2, 2, 2, 0}, {2, 1, 1, 0}}},
        {"format 5 with dxtc is 24-bit", "dxtc", 5, 1, 1, Nimb::kPixelBGRA32, true, {{1, 1, 1, 0}}},
        {"64 x 16 in format 1",
         "velmar;dxtc",
         1,
         64,
         16,
         Nimb::kPixelBGRA32,
         true,
         {{2, 64, 16, 0},
          {2, 32, 8, 0},
          {2, 16, 4, 0},
          {2, 8, 2, 0},
          {2, 4, 1, 0},
          {2, 2, 1, 0},
          {2, 1, 1, 0}}},
        {"dxtc refuses 23", "dxtc", 23, 64, 64, Nimb::kPixelBGRA32, false, {}},
        {"ios refuses 10", "ios", 10, 64, 64, Nimb::kPixelBGRA32, false, {}},
        {"ETC1 6 x 6",
         "etc1",
         28,
         6,
         6,
         Nimb::kPixelBGRA32,
         true,
         {{5, 6, 6, 32}, {5, 3, 3, 8}, {5, 1, 1, 8}}},
        {"ATC 2 x 2 in format 25",
         "atc",
         25,
         2,
         2,
         Nimb::kPixelBGRA32,
         true,
         {{5, 2, 2, 8}, {5, 1, 1, 8}}},
        {"PVRTC 4 x 4 raised to 8 x 8",
         "pvrtc",
         23,
         4,
         4,
         Nimb::kPixelBGRA32,
         true,
         {{5, 8, 8, 32}, {5, 4, 4, 32}, {5, 2, 2, 32}, {5, 1, 1, 32}}},
        {"PVRTC non-square refused", "pvrtc", 23, 16, 8, Nimb::kPixelBGRA32, false, {}},
    };
    // The record file is shared by every case, so Recorded after the loop counts the tool runs of
    // all of them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 24-bit case only needs a bitmap of that format, so nothing is drawn into it; the
        // others carry varying alpha.
        auto source = c.sourceFormat == Nimb::kPixelRGB24
                          ? Nimb::Bitmap::Create(c.w, c.h, Nimb::kPixelRGB24)
                          : MakeImage(c.w, c.h, c.sourceFormat, true);
        TextureCompress compress;
        // The last argument asks for mip-maps, so each chain halves its sides, clamped at 1, down
        // to 1 x 1: 64 x 16 runs 32 x 8, 16 x 4, 8 x 2, 4 x 1, 2 x 1, 1 x 1.
        EXPECT_EQ(compress.Compress(*source, TextureFormatList(c.targets), c.format, true, false,
                                    false, true),
                  c.ok);
        // Refused cases expect no levels at all.
        ASSERT_EQ(compress.MipCount(), c.levels.size());
        for (uint32_t i = 0; i < compress.MipCount(); ++i) {
            const Nimb::Bitmap& mip = *compress.Mip(i);
            EXPECT_EQ(mip.Format(), c.levels[i].pixelFormat) << i;
            EXPECT_EQ(mip.Width(), c.levels[i].w) << i;
            EXPECT_EQ(mip.Height(), c.levels[i].h) << i;
            if (c.levels[i].bytes) {
                EXPECT_EQ(mip.DataSize(), c.levels[i].bytes) << i;
            }
            // An opaque chain has every alpha byte at 0xFF.
            for (uint32_t y = 0; mip.Format() == Nimb::kPixelBGRX32 && y < mip.Height(); ++y) {
                for (uint32_t x = 0; x < mip.Width(); ++x) {
                    EXPECT_EQ(mip.Row(y)[x * 4 + 3], 0xFF);
                }
            }
        }
        // Nothing is left behind by the tool path, refused or not.
        EXPECT_TRUE(CacheEntries().empty());
    }
    // The non-square PVRTC bitmap never reached the tool.
    EXPECT_EQ(Recorded().size(), 1u);
    // One 4 x 4 block of 8 bytes covers a 2 x 2 ATC RGB level, matching the ATC row above.
    EXPECT_EQ(texture_tools::AtcLevelBytes(2, 2, 25), 8u);
}

TEST(TextureCompressDxt, LibraryFormats) {
    // Format 10 maps to a different library format depending on the alpha flag.
    EXPECT_EQ(TextureCompress::LibraryFormat(10, false), 1);
    EXPECT_EQ(TextureCompress::LibraryFormat(10, true), 2);
    EXPECT_EQ(TextureCompress::LibraryFormat(11, true), 3);
    EXPECT_EQ(TextureCompress::LibraryFormat(12, true), 4);
    EXPECT_EQ(TextureCompress::LibraryFormat(25, true), 1);
}

// Each DXT format decoded by libsquish stays near the source; the chain runs
// down to 1 x 1 with the mip-maps flag and stops at the top level without.
TEST(TextureCompressDxt, DecodesNearTheSource) {
    // topBytes: a 256 x 256 level is 64 x 64 blocks, 8 bytes each for DXT1 (32768) and 16 for DXT3
    // and DXT5 (65536).
    const struct {
        int format;
        bool alpha;
        int dxt;
        uint32_t topBytes;
        double maxRmse;
    } cases[] = {
        {10, false, 1, 32768, 8.0},
        {11, true, 3, 65536, 8.0},
        {12, true, 5, 65536, 8.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto source = MakeImage(256, 256, Nimb::kPixelBGRA32, c.alpha);
        TextureCompress compress;
        ASSERT_TRUE(compress.Compress(*source, TextureFormatList("dxtc"), c.format, c.alpha, false,
                                      false, true));
        // 256 down to 1 is nine levels.
        ASSERT_EQ(compress.MipCount(), 9u);
        const Nimb::Bitmap& top = *compress.Mip(0);
        EXPECT_EQ(top.Format(), Nimb::kPixelRaw);
        EXPECT_EQ(top.DataSize(), c.topBytes);
        std::vector<uint8_t> rgba;
        // The top level is decoded by the dxt_decode program, run as a separate process.
        ASSERT_TRUE(DecodeDxt(c.dxt, top, rgba));
        EXPECT_LT(Rmse(*source, rgba), c.maxRmse);
        if (c.alpha) {
            EXPECT_LT(Rmse(*source, rgba, {3}), c.maxRmse);
        }
        EXPECT_EQ(compress.Mip(8)->Width(), 1u);
        // A successful compression leaves no library error text.
        EXPECT_EQ(compress.LibraryError(), "");

        // With the last argument false only the top level is made.
        TextureCompress single;
        ASSERT_TRUE(single.Compress(*source, TextureFormatList("dxtc"), c.format, c.alpha, false,
                                    false, false));
        EXPECT_EQ(single.MipCount(), 1u);
    }
}

// The library's own text of a failure stays with the object whose
// compression failed; another object's, run in between, is not touched, and
// a new compression starts without one.
TEST(TextureCompressDxt, FailureLeavesTheLibraryTextWithItsObject) {
    TextureCompress owner, other;
    // Both handlers report to owner alone; other has none attached.
    OurOutputHandler output(owner);
    OurErrorHandler errors(owner);
    nvtt::InputOptions input;  // a layout without pixels is invalid input
    input.setTextureLayout(nvtt::TextureType_2D, 16, 16, 1);
    nvtt::CompressionOptions compression;
    nvtt::OutputOptions out;
    out.setOutputHandler(&output);
    out.setErrorHandler(&errors);
    out.setOutputHeader(false);
    // The failure reaches owner through the error handler, which keeps the library's own error
    // string.
    EXPECT_FALSE(nvtt::Compressor().process(input, compression, out));
    EXPECT_EQ(owner.LibraryError(), nvtt::errorString(nvtt::Error_InvalidInput));
    EXPECT_EQ(other.LibraryError(), "");

    auto source = MakeImage(16, 16, Nimb::kPixelBGRA32, false);
    // A fresh compression on the same object leaves it without that text.
    ASSERT_TRUE(owner.Compress(*source, TextureFormatList("dxtc"), 10, false, false, false, false));
    EXPECT_EQ(owner.LibraryError(), "");
}

TEST(TextureCompressDxt, OutputHandlerRefusesBytesPastTheImage) {
    TextureCompress owner;
    {
        OurOutputHandler output(owner);
        const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_FALSE(output.writeData(block, 8));  // no image begun
        // After this begin, 8 bytes are accepted and a ninth is refused.
        output.beginImage(8, 4, 4, 1, 0, 0);
        EXPECT_TRUE(output.writeData(block, 8));
        EXPECT_FALSE(output.writeData(block, 1));
        output.beginImage(8, 2, 2, 1, 0, 1);  // hands the first image over
        EXPECT_EQ(owner.MipCount(), 1u);
    }  // the pending second image dies with the handler
    ASSERT_EQ(owner.MipCount(), 1u);
    // The level holds the 8 accepted bytes; the refused byte was not added.
    EXPECT_EQ(Bytes(*owner.Mip(0)), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(TextureCompressEtc1, DecodesNearTheSource) {
    auto source = MakeImage(64, 48);
    TextureCompress compress;
    ASSERT_TRUE(compress.Compress(*source, TextureFormatList("android;etc1"), 28, false, false,
                                  false, true));
    const Nimb::Bitmap& top = *compress.Mip(0);
    // 64 x 48 is 16 x 12 blocks of 8 bytes, 1536 in all.
    ASSERT_EQ(top.DataSize(), 16u * 12 * 8);
    std::vector<uint8_t> rgb(64 * 48 * 3);
    // Three bytes per pixel with rows of 64 * 3 bytes; 0 means the decode succeeded.
    ASSERT_EQ(etc1_decode_image(top.Data(), rgb.data(), 64, 48, 3, 64 * 3), 0);
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 0xFF});
    EXPECT_LT(Rmse(*source, rgba), 8.0);
    EXPECT_EQ(compress.MipCount(), 7u);  // 64x48 ... 1x1
}

TEST(TextureCompressAtc, EachFormatDecodesNearTheSource) {
    // A 64 x 64 level is 16 x 16 blocks: 8 bytes each for format 25, 16 for 26 and 27;
    // maxAlphaRmse 0 skips the alpha check.
    const struct {
        int format;
        atc_test::Kind kind;
        uint32_t bytes;
        double maxAlphaRmse;
    } cases[] = {
        {25, atc_test::kRgb, 16 * 16 * 8, 0},
        {26, atc_test::kExplicitAlpha, 16 * 16 * 16, 10.0},
        {27, atc_test::kInterpolatedAlpha, 16 * 16 * 16, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto source = MakeImage(64, 64, Nimb::kPixelBGRA32, c.kind != atc_test::kRgb);
        TextureCompress compress;
        ASSERT_TRUE(compress.Compress(*source, TextureFormatList("android;atc"), c.format, true,
                                      false, false, true));
        // 64 down to 1 is seven levels.
        ASSERT_EQ(compress.MipCount(), 7u);
        const Nimb::Bitmap& top = *compress.Mip(0);
        ASSERT_EQ(top.DataSize(), c.bytes);
        std::vector<uint8_t> rgba;
        // The decoder in atc_decoder.h checks the kit's output independently of its encoder.
        ASSERT_TRUE(atc_test::Decode(c.kind, top.Data(), top.DataSize(), 64, 64, rgba));
        EXPECT_LT(Rmse(*source, rgba), 6.0);
        if (c.maxAlphaRmse > 0) {
            EXPECT_LT(Rmse(*source, rgba, {3}), c.maxAlphaRmse);
        }
    }
}

// The PVRTC tool line: exact arguments, the chain read back, both files gone.
TEST_F(TextureCompressTest, PvrtcToolRunsWithItsCommandLine) {
    auto source = MakeImage(32, 32);
    TextureCompress compress;
    ASSERT_TRUE(
        compress.Compress(*source, TextureFormatList("ios"), 23, false, false, false, true));
    ASSERT_EQ(compress.MipCount(), 6u);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(compress.Mip(i)->DataSize(), std::max(512u >> (2 * i), 32u)) << i;
    std::vector<uint8_t> bgra;
    // The decoder returns B, G, R, A bytes, reordered below for Rmse.
    ASSERT_TRUE(pvrtc::DecodeLevel(compress.Mip(0)->Data(), 512, 32, bgra));
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < bgra.size(); i += 4)
        rgba.insert(rgba.end(), {bgra[i + 2], bgra[i + 1], bgra[i], bgra[i + 3]});
    EXPECT_LT(Rmse(*source, rgba), 30.0);  // a basic encoder

    const auto runs = Recorded();
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].size(), 7u);
    char pid[16];
    // The process id in lower-case hex, as the temporary file names carry it.
    std::snprintf(pid, sizeof pid, "%x", unsigned(Nimb::ThreadInfo::GetProcessId()));
    const std::regex name(cache_ + "/nimb_texturecompress_" + pid + "_[0-9a-f]+");
    // Argument 4 is the -o path; dropping its four-character extension gives the stem both files
    // share.
    const std::string stem = runs[0][4].substr(0, runs[0][4].size() - 4);
    EXPECT_TRUE(std::regex_match(stem, name)) << stem;
    const std::vector<std::string> expected = {"-f",          "PVRTC4", "-m",         "-o",
                                               stem + ".pvr", "-i",     stem + ".bmp"};
    // The whole argument vector must match, order included, with -m present because mip-maps were
    // asked for.
    EXPECT_EQ(runs[0], expected);
    EXPECT_TRUE(CacheEntries().empty());
}

TEST(TextureToolsTest, CommandLines) {
    EXPECT_EQ(texture_tools::PvrTexToolCommandLine(true, "/c/a.bmp", "/c/a.pvr"),
              R"(-f PVRTC4 -m -o "/c/a.pvr" -i "/c/a.bmp")");
    EXPECT_EQ(texture_tools::PvrTexToolCommandLine(false, "/c/a.bmp", "/c/a.pvr"),
              R"(-f PVRTC4 -o "/c/a.pvr" -i "/c/a.bmp")");
    const struct {
        int format;
        const char* code;
    } codes[] = {{27, "ATCI"}, {26, "ATCE"}, {25, "ATC "}, {24, "ATC "}};
    // Formats 24 and 25 share the "ATC " code.
    for (const auto& c : codes)
        EXPECT_EQ(texture_tools::CompressonatorCommandLine(c.format, "/c/a b.tga", "/c/a b.dds"),
                  std::string(R"(-convert -overwrite "/c/a b.tga" "/c/a b.dds" +fourCC ")") +
                      c.code + "\"")
            << c.format;
    // The quote-aware split keeps the blank inside the code.
    EXPECT_EQ(platform::SplitCommandLine(texture_tools::CompressonatorCommandLine(25, "i", "o")),
              std::vector<std::string>({"-convert", "-overwrite", "i", "o", "+fourCC", "ATC "}));
}

// With "atc" beside "pvrtc" the tool path runs the ATC tool. Compress lets
// only the PVRTC ids through there, whose ATC read-back wants more than the
// "ATC " file holds; the tool itself answers each code with its level.
TEST_F(TextureCompressTest, AtcToolLine) {
    auto source = MakeImage(16, 16, Nimb::kPixelBGRA32, true);
    TextureCompress compress;
    // Compress fails, yet the tool ran once, given the "ATC " code at argument 5, and left no
    // files.
    EXPECT_FALSE(
        compress.Compress(*source, TextureFormatList("atc;pvrtc"), 23, true, false, false, true));
    auto runs = Recorded();
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].size(), 6u);
    EXPECT_EQ(runs[0][5], "ATC ");
    EXPECT_TRUE(CacheEntries().empty());

    const struct {
        int format;
        const char* code;
        uint32_t bytes;
        atc_test::Kind kind;
    } cases[] = {{25, "ATC ", 128, atc_test::kRgb},
                 {26, "ATCE", 256, atc_test::kExplicitAlpha},
                 {27, "ATCI", 256, atc_test::kInterpolatedAlpha}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        (void)platform::fs::unlink(record_);
        TextureCompress tool;
        // An uncompressed chain of one pixel sets the targets.
        auto pixel = MakeImage(1, 1);
        ASSERT_TRUE(
            tool.Compress(*pixel, TextureFormatList("atc;pvrtc"), 1, true, false, false, true));
        ASSERT_TRUE(tool.CompressWithTool(*source, c.format));
        // The tool's level follows the pixel's single level.
        ASSERT_EQ(tool.MipCount(), 2u);
        // 16 x 16 is 16 blocks: 128 bytes at 8 per block, 256 at 16.
        EXPECT_EQ(tool.Mip(1)->DataSize(), c.bytes);
        runs = Recorded();
        ASSERT_EQ(runs.size(), 1u);
        // After -convert and -overwrite come the input and output paths.
        const std::string& in = runs[0][2];
        ASSERT_GT(in.size(), cache_.size() + 4);
        EXPECT_EQ(in.substr(0, cache_.size() + 1), cache_ + "/");
        const std::vector<std::string> expected = {
            "-convert", "-overwrite", in, in.substr(0, in.size() - 4) + ".dds", "+fourCC", c.code};
        EXPECT_EQ(in.substr(in.size() - 4), ".tga");
        EXPECT_EQ(runs[0], expected);
        EXPECT_TRUE(CacheEntries().empty());
        // The tool's level is the kit's.
        TextureCompress kit;
        ASSERT_TRUE(
            kit.Compress(*source, TextureFormatList("atc"), c.format, true, false, false, false));
        EXPECT_EQ(Bytes(*tool.Mip(1)), Bytes(*kit.Mip(0)));
    }
}

TEST_F(TextureCompressTest, LeftoverBytesFail) {
    // With this variable set the compression fails, though the tool still runs once and the cache
    // is left empty.
    ASSERT_TRUE(platform::SetEnvironment("VELMAR_TEST_TOOL_APPEND", "1"));
    auto source = MakeImage(16, 16);
    TextureCompress compress;
    EXPECT_FALSE(
        compress.Compress(*source, TextureFormatList("pvrtc"), 23, false, false, false, true));
    EXPECT_EQ(Recorded().size(), 1u);
    EXPECT_TRUE(CacheEntries().empty());
}

TEST_F(TextureCompressTest, MissingToolFailsWithoutAFile) {
    // The setting names a file never created under the root, so starting the tool fails before any
    // level exists.
    ASSERT_TRUE(platform::SetEnvironment(texture_tools::kPvrTexToolSetting, root_ + "/absent.exe"));
    auto source = MakeImage(16, 16);
    TextureCompress compress;
    EXPECT_FALSE(
        compress.Compress(*source, TextureFormatList("pvrtc"), 24, true, false, false, true));
    EXPECT_EQ(compress.MipCount(), 0u);
    EXPECT_TRUE(CacheEntries().empty());
}

TEST_F(TextureCompressTest, ToolsDefaultToTheInstallsBin) {
    ASSERT_TRUE(platform::UnsetEnvironment(texture_tools::kPvrTexToolSetting));
    // With no setting, the path is the install root's bin folder plus the tool's file name.
    EXPECT_EQ(
        texture_tools::ToolPath(texture_tools::kPvrTexToolSetting, texture_tools::kPvrTexToolName),
        root_ + "/bin/PVRTexTool.exe");
    // Without an install path there is nothing to fall back on.
    StoreInstallPath(Nimb::File::Path(""));
    EXPECT_EQ(
        texture_tools::ToolPath(texture_tools::kPvrTexToolSetting, texture_tools::kPvrTexToolName),
        "");
}

// The read-back takes exactly the levels' bytes after the header.
TEST(TextureToolsTest, ReadBack) {
    const struct {
        const char* name;
        bool atc;
        int format;
        uint32_t side;
        size_t dataBytes;
        bool ok;
        size_t levels;
    } cases[] = {
        {"pvrtc 8 x 8 chain", false, 23, 8, 4 * 32, true, 4},
        {"pvrtc one byte over", false, 23, 8, 4 * 32 + 1, false, 4},
        {"pvrtc a level short", false, 23, 8, 3 * 32, false, 3},
        {"atc rgb 8 x 8", true, 25, 8, 32, true, 1},
        {"atc alpha 8 x 8", true, 27, 8, 64, true, 1},
        {"atc 12 x 12 in whole blocks", true, 26, 12, 144, true, 1},
        {"atc one byte over", true, 26, 4, 17, false, 1},
        {"atc a level short", true, 25, 8, 31, false, 0},
        {"header only", true, 25, 4, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each file is the header plus dataBytes filled with 7; an 8 x 8 PVRTC chain is four
        // levels of 32 bytes, the ATC rows one level of whole 4 x 4 blocks, e.g. 12 x 12 is 9
        // blocks of 16 bytes.
        std::vector<uint8_t> file(texture_tools::kPvrHeaderBytes + c.dataBytes, 7);
        std::vector<std::unique_ptr<Nimb::Bitmap>> levels;
        EXPECT_EQ(texture_tools::ReadToolOutput(file.data(), file.size(), c.atc, c.format, c.side,
                                                c.side, levels),
                  c.ok);
        // Levels read before a failure stay in the vector: one byte over still gives all four
        // PVRTC levels, and a short file gives only the whole levels it holds.
        EXPECT_EQ(levels.size(), c.levels);
    }
    std::vector<std::unique_ptr<Nimb::Bitmap>> levels;
    const uint8_t shortFile[10] = {};
    // A file of ten zero bytes is refused.
    EXPECT_FALSE(
        texture_tools::ReadToolOutput(shortFile, sizeof shortFile, false, 23, 8, 8, levels));
}

// Leaves `seed`-dependent bytes in the stack below the caller, where the
// next call's frames will lie.
[[gnu::noinline]] void DirtyStack(uint32_t seed) {
    // volatile keeps the 64 KiB of writes from being dropped as unused.
    volatile uint8_t bytes[64 * 1024];
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // A linear congruential step; the top byte of each state fills the next slot.
        seed = seed * 1664525 + 1013904223;
        bytes[i] = uint8_t(seed >> 24);
    }
}

// The same input gives the same bytes every time: again, after different
// bytes were left on the stack, and on four threads at once. NVIDIA Texture
// Tools leaves one colour index of a block of 16 distinct colours to whatever
// lies on the stack; the back-end repairs it, so this holds in sanitizer
// builds too.
TEST_F(TextureCompressTest, OutputIsDeterministic) {
    // The back-end's own report that DXT output repeats must hold first.
    ASSERT_TRUE(TextureCompress::DxtOutputRepeatable());
    const struct {
        const char* targets;
        int format;
    } cases[] = {{"dxtc", 10}, {"dxtc", 11}, {"dxtc", 12},
                 {"etc1", 28}, {"atc", 27},  {"pvrtc", 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.targets + std::to_string(c.format));
        // Each run builds its own source and compressor, so only state left in the stack or shared
        // by threads could change the result.
        auto run = [&] {
            auto source = MakeImage(64, 64, Nimb::kPixelBGRA32, true);
            TextureCompress compress;
            EXPECT_TRUE(compress.Compress(*source, TextureFormatList(c.targets), c.format, true,
                                          true, false, true));
            return ChainOf(compress);
        };
        const Chain first = run();
        // More than one level, so the mip chain is compared too.
        EXPECT_GT(first.data.size(), 1u);
        EXPECT_TRUE(run() == first);
        for (uint32_t seed : {1u, 2u}) {
            // The dirtied bytes lie where the next run's frames will.
            DirtyStack(seed);
            EXPECT_TRUE(run() == first) << seed;
        }
        std::vector<Chain> chains(4);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < chains.size(); ++i)
            threads.emplace_back([&, i] {
                // Each thread dirties its own stack with seeds 3 to 6 before running.
                DirtyStack(uint32_t(i) + 3);
                // Each thread writes only its own slot, read after all joins.
                chains[i] = run();
            });
        for (auto& t : threads)
            t.join();
        for (const Chain& chain : chains)
            EXPECT_TRUE(chain == first);
    }
}
