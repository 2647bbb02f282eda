// Test set-up of 2D drawing: a recording display made the running program's
// render kernel, the process-wide atlas and surface brought back to their
// start-up state around each test, small bitmaps, and the atlas dump.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/display.h"
#include "engine/geometry_chunk.h"
#include "engine/os.h"
#include "engine/texture.h"
#include "material/draw2d/display_interface.h"
#include "material/draw2d/glyph_atlas.h"

namespace draw2dtest {

// Brings the shared atlas and surface back to their start-up state.
inline void ResetShared() {
    GlyphAtlas& atlas = GlyphAtlas::Instance();
    DisplayInterface& surface = DisplayInterface::Instance();
    // ClearInUse acts only on a bound atlas, so bind it first.
    if (atlas.CreateTexture()) {
        (void)atlas.Upload();
        atlas.ClearInUse();
    }
    TexelUV uv;
    surface.GetWhiteTexelUV(uv, true);  // ends a white-texel run left open
    atlas.Reset();
    atlas.ReleaseTexture();
    (void)surface.SetTextureStage(nullptr, 1);
    surface.Reset();
}

class Draw2DTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel_.SetDisplay(&display_);
        Nimb::SetToolRenderKernel(&kernel_);
        ResetShared();
        display_.ClearLog();
    }
    void TearDown() override {
        ResetShared();
        Nimb::SetToolRenderKernel(nullptr);
    }

    Nimb::Display display_;
    Nimb::RenderKernel kernel_{nullptr, 0};
};

// A bitmap of format 2 filled with one colour (0xAARRGGBB).
inline std::unique_ptr<Nimb::Bitmap> Filled(uint32_t w, uint32_t h, uint32_t color) {
    auto b = Nimb::Bitmap::Create(w, h, Nimb::kPixelBGRA32);
    for (uint32_t y = 0; b && y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int i = 0; i < 4; ++i)
                b->Row(y)[x * 4 + uint32_t(i)] = uint8_t(color >> (8 * i));
    return b;
}

inline uint32_t Pixel(const Nimb::Bitmap& b, uint32_t x, uint32_t y) {
    const uint8_t* p = b.Row(y) + x * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void SetPixel(Nimb::Bitmap& b, uint32_t x, uint32_t y, uint32_t color) {
    for (int i = 0; i < 4; ++i)
        b.Row(y)[x * 4 + uint32_t(i)] = uint8_t(color >> (8 * i));
}

// Writes the atlas texture as a PNG beside the test program, for a look:
// texels blended by their alpha over a blue ground, so that white glyphs and
// black shadows both show. Answers the path, empty when there is nothing to
// write or it failed.
inline std::string DumpAtlas(const char* name) {
    const Nimb::Texture* texture = GlyphAtlas::Instance().GetTexture();
    if (texture == nullptr)
        return {};
    constexpr uint32_t kGround[3] = {0x60, 0x30, 0x20};  // blue, green, red
    std::vector<uint8_t> bgr;
    bgr.reserve(texture->Texels().size() * 3);
    for (uint32_t texel : texture->Texels()) {
        const uint32_t alpha = texel >> 24;
        for (int i = 0; i < 3; ++i) {
            const uint32_t c = (texel >> (8 * i)) & 0xFF;
            bgr.push_back(uint8_t((c * alpha + kGround[i] * (255 - alpha)) / 255));
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = texture->Width();
    image.height = texture->Height();
    image.format = PNG_FORMAT_BGR;
    const std::string path = std::string(VELMAR_TEST_BIN_DIR) + "/" + name;
    if (png_image_write_to_file(&image, path.c_str(), 0, bgr.data(), 0, nullptr) == 0)
        return {};
    return path;
}

}  // namespace draw2dtest
