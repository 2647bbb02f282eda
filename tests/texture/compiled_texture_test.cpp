// Compiled textures: the modify-map step, mips beyond the last level or face,
// and the saved file read back by a reader written from the layout document
// (engine/texture_file_format.md), independent of the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/kernel/file.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "texture/compress_ascii_resource.h"

namespace fs = std::filesystem;

namespace {

struct CompiledTexture {
    uint32_t format = 0, width = 0, height = 0, faces = 0, mips = 0;
    uint8_t magFilter = 0, minFilter = 0, mipFilter = 0, anisotropy = 0, wrapS = 0, wrapT = 0,
            flags = 0;
    int8_t alphaKind = 0;
    std::string hint, alphaHint;
    std::vector<std::vector<uint8_t>> records;  // face-major, mips from the largest
};

// Reads the file as the layout document describes it; "" on success, else
// what did not match.
std::string ReadCompiled(const std::string& path, CompiledTexture& t) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    size_t at = 0;
    bool shortRead = false;
    auto take = [&](size_t n) -> const uint8_t* {
        if (b.size() - at < n) {
            shortRead = true;
            static const uint8_t zeros[8] = {};
            return zeros;
        }
        at += n;
        return &b[at - n];
    };
    auto u32 = [&] {
        const uint8_t* p = take(4);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    auto u8 = [&] { return *take(1); };
    auto text = [&] {
        const uint8_t n = u8();
        const uint8_t* p = take(n);
        return shortRead ? std::string() : std::string(reinterpret_cast<const char*>(p), n);
    };
    if (std::memcmp(take(4), "NIRF", 4) != 0)
        return "no NIRF tag";
    const uint32_t bodySize = u32();
    if (std::memcmp(take(4), "FTMM", 4) != 0)
        return "no FTMM tag";
    if (bodySize != b.size() - 8)
        return "body size " + std::to_string(bodySize) + " for a file of " +
               std::to_string(b.size());
    t.format = u32();
    t.width = u32();
    t.height = u32();
    t.faces = u32();
    t.mips = u32();
    t.magFilter = u8();
    t.minFilter = u8();
    t.mipFilter = u8();
    t.anisotropy = u8();
    t.wrapS = u8();
    t.wrapT = u8();
    t.flags = u8();
    t.alphaKind = int8_t(u8());
    t.hint = text();
    t.alphaHint = text();
    for (uint32_t i = 0; i < t.faces * t.mips && !shortRead; ++i) {
        const uint32_t n = u32();
        const uint8_t* p = take(n);
        if (!shortRead)
            t.records.emplace_back(p, p + n);
    }
    if (shortRead)
        return "file ends early";
    if (at != b.size())
        return "bytes after the last mip";
    return "";
}

class CompiledTextureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(platform::fs::make_temp_directory("texture", root_), 0);
        fs::copy(VELMAR_TEST_DATA "/texture/walls", root_ + "/walls");
        fs::copy_file(VELMAR_TEST_DATA "/texture/modify.png", root_ + "/modify.png");
        fs::copy_file(VELMAR_TEST_DATA "/texture/modify.texture.txt",
                      root_ + "/modify.texture.txt");
    }
    void TearDown() override { fs::remove_all(root_); }

    // A compiler for the description with the given targets and no options.
    std::unique_ptr<CompressAsciiResource> Load(const std::string& description,
                                                const char* targets) {
        auto t =
            std::make_unique<CompressAsciiResource>(Nimb::PString(description.c_str()), nullptr);
        t->SetTargets(TextureFormatList(targets));
        t->SetOptions(&options_);
        EXPECT_EQ(t->LoadTxt((root_ + "/" + description).c_str()), 0) << t->LastError();
        return t;
    }

    std::string root_;
    Nimb::Options options_;
};

}  // namespace

TEST_F(CompiledTextureTest, ModifyMapInvertsGreenOfNonZeroPixels) {
    auto t = Load("modify.texture.txt", "dxtc");
    ASSERT_TRUE(t->SaveCompiled((root_ + "/modify.texture").c_str(), nullptr)) << t->LastError();
    CompiledTexture c;
    ASSERT_EQ(ReadCompiled(root_ + "/modify.texture", c), "");
    EXPECT_EQ(c.format, 1u);  // small and with alpha: uncompressed
    ASSERT_EQ(c.records.size(), 1u);
    const std::vector<uint8_t> expected = {0x99, 0x99, 0x33, 0xFF, 0, 0, 0, 0,
                                           0x99, 0x99, 0x33, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(c.records[0], expected);
}

TEST_F(CompiledTextureTest, MipsBeyondTheLastLevelOrFaceAreNull) {
    auto t = Load("walls/brick.texture.txt", "dxtc");
    EXPECT_EQ(t->GetMip(0, 0, 0, 0), nullptr);  // nothing compressed yet
    ASSERT_TRUE(t->GetMipLock()) << t->LastError();
    EXPECT_EQ(t->CompressedFaces(), 1u);
    for (uint32_t level = 0; level < 4; ++level)
        EXPECT_NE(t->GetMip(level, 0, 0, 0), nullptr) << level;
    EXPECT_EQ(t->GetMip(4, 0, 0, 0), nullptr);
    EXPECT_EQ(t->GetMip(0, 1, 0, 0), nullptr);
    ASSERT_TRUE(t->GetMipUnlock());
    EXPECT_EQ(t->GetMip(0, 0, 0, 0), nullptr);
    EXPECT_FALSE(t->GetMipUnlock());  // not locked any more
}

TEST_F(CompiledTextureTest, UncompressedSaveFollowsTheLayout) {
    auto t = Load("walls/brick.texture.txt", "velmar;dxtc");
    const std::string out = root_ + "/walls/brick.texture";
    ASSERT_TRUE(t->SaveCompiled(out.c_str(), nullptr)) << t->LastError();
    CompiledTexture c;
    ASSERT_EQ(ReadCompiled(out, c), "");
    EXPECT_EQ(c.format, 1u);
    EXPECT_EQ(c.width, 8u);
    EXPECT_EQ(c.height, 4u);
    EXPECT_EQ(c.faces, 1u);
    EXPECT_EQ(c.mips, 4u);      // 8x4, 4x2, 2x1, 1x1
    EXPECT_EQ(c.magFilter, 1);  // point
    EXPECT_EQ(c.minFilter, 2);
    EXPECT_EQ(c.mipFilter, 2);
    EXPECT_EQ(c.anisotropy, 1);
    EXPECT_EQ(c.wrapS, 2);  // "Tile=s": S repeats, T clamps
    EXPECT_EQ(c.wrapT, 1);
    EXPECT_EQ(c.flags, 2);      // mip maps, no normal map
    EXPECT_EQ(c.alphaKind, 2);  // the alpha image holds only 0 and 255
    EXPECT_EQ(c.hint, "dynamic");
    EXPECT_EQ(c.alphaHint, "");
    ASSERT_EQ(c.records.size(), 4u);
    const size_t sizes[] = {8 * 4 * 4, 4 * 2 * 4, 2 * 1 * 4, 4};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(c.records[i].size(), sizes[i]) << i;
    // Pixel (x, y) of the brick is r = 30x, g = 60y, b = 200; the alpha image
    // clears the left half. Bytes are B, G, R, A.
    auto pixel = [&](size_t mip, size_t x, size_t y, size_t width) {
        const uint8_t* p = &c.records[mip][(y * width + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(0, 0, 0, 8), (std::vector<int>{200, 0, 0, 0}));
    EXPECT_EQ(pixel(0, 5, 3, 8), (std::vector<int>{200, 180, 150, 255}));
    // Box filter: mip 1 pixel (0, 0) is the mean of the 2 x 2 block.
    EXPECT_EQ(pixel(1, 0, 0, 4), (std::vector<int>{200, 30, 15, 0}));
    EXPECT_EQ(pixel(1, 2, 1, 4), (std::vector<int>{200, 150, 135, 255}));
}

TEST_F(CompiledTextureTest, FailuresWriteNothing) {
    // No options: the description is not read.
    CompressAsciiResource bare(Nimb::PString("walls/brick.texture.txt"), nullptr);
    EXPECT_EQ(bare.LoadTxt((root_ + "/walls/brick.texture.txt").c_str()), 1);

    // A block format whose back-end fails (no PVRTC tool where the setting
    // points): the lock fails and no file appears.
    fs::copy_file(VELMAR_TEST_DATA "/texture/opaque256.png", root_ + "/opaque256.png");
    fs::copy_file(VELMAR_TEST_DATA "/texture/opaque256.texture.txt",
                  root_ + "/opaque256.texture.txt");
    ASSERT_TRUE(platform::SetEnvironment("VELMAR_PVRTEXTOOL", root_ + "/absent.exe"));
    options_.ProcessRaw("-Compression=auto");
    auto t = Load("opaque256.texture.txt", "pvrtc");
    EXPECT_FALSE(t->SaveCompiled((root_ + "/opaque256.texture").c_str(), nullptr));
    EXPECT_FALSE(fs::exists(root_ + "/opaque256.texture"));
    EXPECT_FALSE(t->IsLocked());
    EXPECT_TRUE(platform::UnsetEnvironment("VELMAR_PVRTEXTOOL"));

    // A mip missing half-way through the body leaves no partial file.
    struct LosesMip2 : CompressAsciiResource {
        using CompressAsciiResource::CompressAsciiResource;
        std::unique_ptr<Nimb::Bitmap> GetMip(uint32_t level, uint32_t face, uint32_t w,
                                             uint32_t h) override {
            return level == 2 ? nullptr : CompressAsciiResource::GetMip(level, face, w, h);
        }
    } losing(Nimb::PString("walls/brick.texture.txt"), nullptr);
    losing.SetOptions(&options_);
    ASSERT_EQ(losing.LoadTxt((root_ + "/walls/brick.texture.txt").c_str()), 0);
    EXPECT_FALSE(losing.SaveCompiled((root_ + "/walls/brick.texture").c_str(), nullptr));
    EXPECT_FALSE(fs::exists(root_ + "/walls/brick.texture"));

    // A missing image fails the load.
    fs::remove(root_ + "/walls/brick_a.tga");
    CompressAsciiResource missing(Nimb::PString("walls/brick.texture.txt"), nullptr);
    missing.SetOptions(&options_);
    EXPECT_EQ(missing.LoadTxt((root_ + "/walls/brick.texture.txt").c_str()), 1);
}

TEST_F(CompiledTextureTest, DxtSaveHoldsTheBlocks) {
    fs::copy_file(VELMAR_TEST_DATA "/texture/opaque256.png", root_ + "/opaque256.png");
    fs::copy_file(VELMAR_TEST_DATA "/texture/opaque256.texture.txt",
                  root_ + "/opaque256.texture.txt");
    auto t = Load("opaque256.texture.txt", "velmar;dxtc");
    ASSERT_TRUE(t->SaveCompiled((root_ + "/opaque256.texture").c_str(), nullptr)) << t->LastError();
    CompiledTexture c;
    ASSERT_EQ(ReadCompiled(root_ + "/opaque256.texture", c), "");
    EXPECT_EQ(c.format, 10u);
    ASSERT_FALSE(c.records.empty());
    EXPECT_EQ(c.records[0].size(), 256u * 256 / 2);  // DXT1: 8 bytes a 4 x 4 block
}

TEST_F(CompiledTextureTest, SaveToDatabaseWritesInsideTheNamedFolderAndKeepsTheLock) {
    ASSERT_TRUE(Nimb::File::Subst("texturedb", (root_ + "/").c_str(), true));
    auto t = Load("walls/brick.texture.txt", "velmar;dxtc");
    // The caller locks the source through the description resource itself.
    ASSERT_TRUE(t->AsciiTextureResource::GetMipLock()) << t->LastError();
    ASSERT_TRUE(t->SaveToDatabase("texturedb", "walls/brick.texture")) << t->LastError();
    EXPECT_TRUE(t->IsLocked());
    EXPECT_EQ(t->CompressedFaces(), 1u);
    ASSERT_TRUE(t->GetMipUnlock());
    EXPECT_EQ(t->CompressedFaces(), 0u);
    Nimb::File::Subst("texturedb", nullptr, true);
    CompiledTexture c;
    ASSERT_EQ(ReadCompiled(root_ + "/walls/brick.texture", c), "");
    EXPECT_EQ(c.records.size(), 4u);
}
