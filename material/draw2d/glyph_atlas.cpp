// The glyph atlas: shelf packing in two regions, bordered copies written into
// the atlas texture, and look-ups by key.
#include "material/draw2d/glyph_atlas.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/bitmap.h"
#include "engine/display.h"
#include "engine/os.h"
#include "engine/texture.h"
#include "material/draw2d/display_interface.h"

namespace {

// Copies the image into a bordered bitmap (two pixels wider and taller) over
// the scratch memory, whose border repeats the nearest image pixel, corners
// the diagonal one.
std::unique_ptr<Nimb::Bitmap> Bordered(const Nimb::Bitmap& image, std::vector<uint8_t>& scratch) {
    const uint32_t w0 = image.Width();
    const uint32_t h0 = image.Height();
    const uint32_t w = w0 + 2;
    const uint32_t h = h0 + 2;
    const std::size_t pitch = std::size_t(w) * 4;
    scratch.resize(pitch * h);
    auto out = Nimb::Bitmap::Alias(w, h, Nimb::kPixelBGRA32, uint32_t(pitch), scratch.data(),
                                   uint32_t(scratch.size()));
    if (!out)
        return nullptr;
    for (uint32_t y = 0; y < h0; ++y) {
        uint8_t* row = out->Row(y + 1);
        std::memcpy(row + 4, image.Row(y), std::size_t(w0) * 4);
        std::memcpy(row, row + 4, 4);
        std::memcpy(row + std::size_t(w - 1) * 4, row + std::size_t(w - 2) * 4, 4);
    }
    // Whole rows, so the corners come from the border columns just written,
    // which hold the diagonal image pixels.
    std::memcpy(out->Row(0), out->Row(1), pitch);
    std::memcpy(out->Row(h - 1), out->Row(h - 2), pitch);
    return out;
}

}  // namespace

GlyphAtlas::~GlyphAtlas() { ReleaseTexture(); }

GlyphAtlas& GlyphAtlas::Instance() {
    // Never destroyed: fonts and the drawing surface may use it while
    // statics are torn down.
    static GlyphAtlas* atlas = new GlyphAtlas;
    return *atlas;
}

void GlyphAtlas::ResetShelves() {
    cursorX_ = {};
    shelfY_ = {};
    rowHeight_ = {};
}

bool GlyphAtlas::Insert(GlyphKey key, const Nimb::Bitmap& image) {
    const int w0 = int(image.Width());
    const int h0 = int(image.Height());
    if (w0 <= 0 || h0 <= 0 || image.BytesPerPixel() != 4)
        return false;
    const int w = w0 + 2;
    const int h = h0 + 2;
    if (w > kSize || h > kSize)
        return false;
    if (!CreateTexture())
        return false;

    const std::size_t k = h0 > kShortHeight ? 1 : 0;
    const std::size_t other = 1 - k;
    const int avail = kSize - shelfY_[other] - rowHeight_[other];
    if (cursorX_[k] + w > kSize || shelfY_[k] + h > avail) {
        const int y = shelfY_[k] + rowHeight_[k];
        if (y + h > avail) {
            if (locked_)
                return false;
            ++overflows_;
            Reset();
        } else {
            cursorX_[k] = 0;
            shelfY_[k] = y;
            rowHeight_[k] = 0;
        }
    }

    GlyphRect r;
    r.x0 = cursorX_[k] + 1;
    r.y0 = k == 0 ? shelfY_[0] + 1 : kSize - 1 - shelfY_[1] - h0;
    r.x1 = r.x0 + w0;
    r.y1 = r.y0 + h0;
    assert(r.x0 >= 1 && r.x1 <= kSize - 1 && r.y0 >= 1 && r.y1 <= kSize - 1);

    const auto bordered = Bordered(image, scratch_);
    if (!bordered)
        return false;
    rowHeight_[k] = std::max(rowHeight_[k], h);
    cursorX_[k] += w;
    if (!texture_->WriteSubImage(uint32_t(r.x0 - 1), uint32_t(r.y0 - 1), *bordered))
        return false;
    glyphs_[key] = r;
    return true;
}

bool GlyphAtlas::Lookup(GlyphKey key, float origin[2], float size[2]) {
    const auto it = glyphs_.find(key);
    if (it == glyphs_.end()) {
        origin[0] = origin[1] = 0;
        size[0] = size[1] = 0;
        return false;
    }
    const GlyphRect& r = it->second;
    locked_ = true;
    origin[0] = float(r.x0) * kTexelToUV;
    origin[1] = float(r.y0) * kTexelToUV;
    size[0] = float(r.x1 - r.x0) * kTexelToUV;
    size[1] = float(r.y1 - r.y0) * kTexelToUV;
    return true;
}

const GlyphRect* GlyphAtlas::Find(GlyphKey key) const {
    const auto it = glyphs_.find(key);
    return it == glyphs_.end() ? nullptr : &it->second;
}

void GlyphAtlas::Erase(GlyphKey key) {
    glyphs_.erase(key);
    if (glyphs_.empty())
        ResetShelves();
}

void GlyphAtlas::Reset() {
    DisplayInterface::Instance().Reset();
    glyphs_.clear();
    ResetShelves();
}

void GlyphAtlas::ClearInUse() {
    if (!bound_)
        return;
    locked_ = false;
    bound_ = false;
}

bool GlyphAtlas::Upload() {
    if (texture_ == nullptr || !DisplayInterface::Instance().SetTextureStage(texture_, 0))
        return false;
    bound_ = true;
    return true;
}

bool GlyphAtlas::CreateTexture() {
    if (texture_ != nullptr)
        return true;
    Nimb::RenderKernel* kernel = Nimb::ToolRenderKernel();
    Nimb::Display* display = kernel ? kernel->GetDisplay() : nullptr;
    if (display == nullptr)
        return false;
    Nimb::Texture* texture = display->CreateTexture();
    if (texture == nullptr)
        return false;
    // SetUp starts every texel at 0, as a fresh bitmap of format 2 would.
    if (!texture->SetUp(kSize, kSize)) {
        texture->Release();
        return false;
    }
    texture_ = texture;
    return true;
}

void GlyphAtlas::ReleaseTexture() {
    glyphs_.clear();
    if (texture_ == nullptr)
        return;
    // The surface may still hold the texture on a stage or in its pending
    // batch: let it draw and forget it before the texture goes.
    DisplayInterface::Instance().ForgetTexture(texture_);
    texture_->Release();
    texture_ = nullptr;
}

bool BindGlyphAtlas() { return GlyphAtlas::Instance().Upload(); }

bool HasAtlasGlyph(GlyphKey key) {
    float origin[2], size[2];
    return GlyphAtlas::Instance().Lookup(key, origin, size);
}

bool GetOrAddAtlasGlyph(GlyphKey key, const Nimb::Bitmap& image, float origin[2], float size[2]) {
    GlyphAtlas& atlas = GlyphAtlas::Instance();
    if (atlas.Lookup(key, origin, size))
        return true;
    return atlas.Insert(key, image) && atlas.Lookup(key, origin, size);
}

void EraseAtlasGlyph(GlyphKey key) { GlyphAtlas::Instance().Erase(key); }

void ClearAtlasInUse() { GlyphAtlas::Instance().ClearInUse(); }
