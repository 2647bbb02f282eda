// The glyph atlas: size limits, the two regions and their meeting, a full
// atlas while locked and after the run ends, erasing, the bordered copies in
// the texture, texture coordinates and 64-bit keys.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "draw2d_test_support.h"

namespace {

using draw2dtest::Draw2DTest;
using draw2dtest::Filled;

class GlyphAtlasTest : public Draw2DTest {
protected:
    GlyphAtlas& atlas = GlyphAtlas::Instance();

    bool Put(GlyphKey key, uint32_t w, uint32_t h, uint32_t color = 0xFF808080) {
        return atlas.Insert(key, *Filled(w, h, color));
    }
    // Ends a text run the way a font does: bound, then cleared.
    void EndRun() {
        ASSERT_TRUE(atlas.Upload());
        atlas.ClearInUse();
    }
};

TEST_F(GlyphAtlasTest, RefusesEmptyAndOversizeImages) {
    struct Row {
        uint32_t w, h;
        bool accepted;
    };
    const Row rows[] = {{510, 510, true},  {511, 1, false}, {1, 511, false},
                        {511, 511, false}, {510, 1, true},  {1, 510, true}};
    for (const Row& r : rows) {
        atlas.Reset();
        EXPECT_EQ(Put(1, r.w, r.h), r.accepted) << r.w << "x" << r.h;
    }
    // A format of three bytes a pixel is refused too.
    auto rgb = Nimb::Bitmap::Create(4, 4, Nimb::kPixelRGB24);
    EXPECT_FALSE(atlas.Insert(2, *rgb));
}

TEST_F(GlyphAtlasTest, ShortImagesGoToTheTopAndTallOnesToTheBottom) {
    ASSERT_TRUE(Put(1, 10, 32));
    ASSERT_TRUE(Put(2, 10, 33));
    ASSERT_TRUE(Put(3, 5, 7));
    EXPECT_EQ(*atlas.Find(1), (GlyphRect{1, 1, 11, 33}));
    EXPECT_EQ(*atlas.Find(2), (GlyphRect{1, 511 - 33, 11, 511}));
    // The next short image follows on the top shelf, after the first's border.
    EXPECT_EQ(*atlas.Find(3), (GlyphRect{13, 1, 18, 8}));
    EXPECT_EQ(atlas.RowHeight(0), 34);
    EXPECT_EQ(atlas.RowHeight(1), 35);
}

TEST_F(GlyphAtlasTest, RegionsNeverOverlap) {
    std::mt19937 gen(45);
    std::vector<GlyphKey> keys;
    uint32_t colors[] = {0xFFE04040, 0xFF40E040, 0xFF4040E0, 0xFFE0E040};
    for (GlyphKey key = 1;; ++key) {
        const uint32_t w = 1 + gen() % 40;
        const uint32_t h = 1 + gen() % 64;
        float origin[2], size[2];
        if (!Put(key, w, h, colors[key % 4]))
            break;
        keys.push_back(key);
        ASSERT_TRUE(atlas.Lookup(key, origin, size));  // locked: a full atlas refuses
        // The regions' current extents never cross.
        ASSERT_LE(atlas.ShelfY(0) + atlas.RowHeight(0), 512 - atlas.ShelfY(1) - atlas.RowHeight(1))
            << "after key " << key;
    }
    ASSERT_GT(keys.size(), 100u);
    EXPECT_EQ(atlas.Count(), keys.size());
    // Bordered rectangles stay inside the texture and apart.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const GlyphRect a = *atlas.Find(keys[i]);
        ASSERT_GE(a.x0 - 1, 0);
        ASSERT_GE(a.y0 - 1, 0);
        ASSERT_LE(a.x1 + 1, 512);
        ASSERT_LE(a.y1 + 1, 512);
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            const GlyphRect b = *atlas.Find(keys[j]);
            const bool apart = a.x1 + 1 <= b.x0 - 1 || b.x1 + 1 <= a.x0 - 1 ||
                               a.y1 + 1 <= b.y0 - 1 || b.y1 + 1 <= a.y0 - 1;
            ASSERT_TRUE(apart) << keys[i] << " and " << keys[j];
        }
    }
    const std::string png = draw2dtest::DumpAtlas("glyph_atlas_regions.png");
    EXPECT_FALSE(png.empty());
    std::printf("atlas written to %s\n", png.c_str());
}

TEST_F(GlyphAtlasTest, FullWhileLockedRefusesAndAfterTheRunStartsOver) {
    // 16 images of 30 x 30 (32 x 32 bordered) fill a shelf; 16 shelves fill
    // the top region down to the bottom edge.
    GlyphKey key = 1;
    for (; key <= 256; ++key)
        ASSERT_TRUE(Put(key, 30, 30)) << key;
    float origin[2], size[2];
    ASSERT_TRUE(atlas.Lookup(5, origin, size));
    ASSERT_TRUE(atlas.IsLocked());

    EXPECT_FALSE(Put(key, 30, 30));
    EXPECT_FALSE(Put(key + 1, 10, 40));  // the bottom region has no room either
    EXPECT_EQ(atlas.Count(), 256u);
    EXPECT_EQ(*atlas.Find(256), (GlyphRect{481, 481, 511, 511}));
    EXPECT_EQ(atlas.Overflows(), 0u);

    EndRun();
    EXPECT_FALSE(atlas.IsLocked());
    ASSERT_TRUE(Put(key, 30, 30));
    EXPECT_EQ(atlas.Count(), 1u);
    EXPECT_EQ(*atlas.Find(key), (GlyphRect{1, 1, 31, 31}));
    EXPECT_EQ(atlas.Find(5), nullptr);
    EXPECT_EQ(atlas.Overflows(), 1u);
}

TEST_F(GlyphAtlasTest, EraseForgetsTheKeyAndTheLastOneResetsTheShelves) {
    ASSERT_TRUE(Put(7, 20, 10));
    ASSERT_TRUE(Put(8, 20, 40));
    atlas.Erase(7);
    float origin[2] = {9, 9}, size[2] = {9, 9};
    EXPECT_FALSE(atlas.Lookup(7, origin, size));
    EXPECT_EQ(origin[0], 0.0f);
    EXPECT_EQ(origin[1], 0.0f);
    EXPECT_EQ(size[0], 0.0f);
    EXPECT_EQ(size[1], 0.0f);
    EXPECT_FALSE(atlas.IsLocked());
    EXPECT_EQ(atlas.CursorX(1), 22);  // one key left: the shelves stay
    atlas.Erase(8);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(atlas.CursorX(k), 0);
        EXPECT_EQ(atlas.ShelfY(k), 0);
        EXPECT_EQ(atlas.RowHeight(k), 0);
    }
    ASSERT_TRUE(Put(9, 3, 3));
    EXPECT_EQ(*atlas.Find(9), (GlyphRect{1, 1, 4, 4}));
}

TEST_F(GlyphAtlasTest, StoresABorderThatRepeatsTheEdgePixels) {
    ASSERT_TRUE(Put(1, 2, 2));  // something before, so the image is not at the origin
    auto image = Nimb::Bitmap::Create(3, 2, Nimb::kPixelBGRA32);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x)
            draw2dtest::SetPixel(*image, x, y, 0xFF000000u | (y + 1) << 8 | (x + 1));
    ASSERT_TRUE(atlas.Insert(2, *image));
    const GlyphRect r = *atlas.Find(2);
    const Nimb::Texture& t = *atlas.GetTexture();
    // Every texel of the bordered block equals the image pixel nearest to it.
    for (int y = r.y0 - 1; y <= r.y1; ++y)
        for (int x = r.x0 - 1; x <= r.x1; ++x) {
            const int ix = std::clamp(x - r.x0, 0, 2);
            const int iy = std::clamp(y - r.y0, 0, 1);
            EXPECT_EQ(t.Texel(uint32_t(x), uint32_t(y)),
                      draw2dtest::Pixel(*image, uint32_t(ix), uint32_t(iy)))
                << x << "," << y;
        }
    // Outside the block the texture is untouched.
    EXPECT_EQ(t.Texel(uint32_t(r.x1 + 1), uint32_t(r.y0)), 0u);
    EXPECT_EQ(t.Texel(uint32_t(r.x0), uint32_t(r.y1 + 1)), 0u);
}

TEST_F(GlyphAtlasTest, AnswersTexelsOver512AndLocks) {
    ASSERT_TRUE(Put(1, 100, 5));
    ASSERT_TRUE(Put(2, 7, 3));
    float origin[2], size[2];
    EXPECT_FALSE(atlas.IsLocked());
    ASSERT_TRUE(atlas.Lookup(2, origin, size));
    EXPECT_TRUE(atlas.IsLocked());
    EXPECT_FLOAT_EQ(origin[0], 103.0f / 512);
    EXPECT_FLOAT_EQ(origin[1], 1.0f / 512);
    EXPECT_FLOAT_EQ(size[0], 7.0f / 512);
    EXPECT_FLOAT_EQ(size[1], 3.0f / 512);
    // ClearInUse acts only once the atlas was put on stage 0.
    atlas.ClearInUse();
    EXPECT_TRUE(atlas.IsLocked());
    ASSERT_TRUE(atlas.Upload());
    EXPECT_TRUE(atlas.IsBound());
    EXPECT_EQ(display_.GetDrawValues().textures[0], atlas.GetTexture());
    atlas.ClearInUse();
    EXPECT_FALSE(atlas.IsLocked());
    EXPECT_FALSE(atlas.IsBound());
}

TEST_F(GlyphAtlasTest, KeysOfPlane16AndFontIdsStayApart) {
    // Font 1's 'A' and font 0's U+100041 met in one key when the font id
    // began at bit 20.
    const GlyphKey a = MakeGlyphKey(1, 0x41);
    const GlyphKey b = MakeGlyphKey(0, 0x100041);
    EXPECT_NE(a, b);
    ASSERT_TRUE(Put(a, 2, 2, 0xFF111111));
    ASSERT_TRUE(Put(b, 2, 2, 0xFF222222));
    EXPECT_EQ(atlas.Count(), 2u);
    EXPECT_NE(MakeGlyphKey(0x7FFFFFFF, 0x10FFFF), kWhiteTexelKey);
    EXPECT_GT(MakeGlyphKey(0x7FFFFFFF, 0x10FFFF), 0);
}

TEST_F(GlyphAtlasTest, WithoutARenderKernelNothingIsStored) {
    Nimb::SetToolRenderKernel(nullptr);
    EXPECT_FALSE(Put(1, 4, 4));
    EXPECT_EQ(atlas.GetTexture(), nullptr);
    Nimb::SetToolRenderKernel(&kernel_);
    display_.failTextureCreation = true;
    EXPECT_FALSE(Put(1, 4, 4));
    display_.failTextureCreation = false;
    EXPECT_TRUE(Put(1, 4, 4));
}

TEST_F(GlyphAtlasTest, ReleasingTheTextureLeavesNoStageHoldingIt) {
    ASSERT_TRUE(Put(1, 4, 4));
    ASSERT_TRUE(atlas.Upload());
    atlas.ReleaseTexture();
    EXPECT_EQ(atlas.Count(), 0u);
    EXPECT_EQ(atlas.GetTexture(), nullptr);
    // A draw after the release binds no deleted texture (the sanitizer
    // would see the bind reach into it).
    display_.ClearLog();
    const float quad[4 * 7] = {};
    DisplayInterface::Instance().Draw(Nimb::kVertexFormatXYZRHWColorUV, Nimb::kPrimitiveTriangleFan,
                                      2, quad, 4);
    DisplayInterface::Instance().Flush();
    EXPECT_EQ(display_.GetLog(), std::vector<std::string>{"DrawIndexedPrimitive(3,3,2,4,6)"});
}

}  // namespace
