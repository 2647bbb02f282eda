// Nimb::Texture of the null renderer.
#include "engine/texture.h"

#include <bit>
#include <cstring>
#include <new>

#include "engine/bitmap.h"
#include "engine/display.h"

namespace Nimb {

// A texture made without a display binds nothing; otherwise the display does the binding for this
// stage.
void Texture::Bind(int stage) {
    if (display_ != nullptr)
        display_->BindTexture(stage, this);
}

// Only loaded, kind, hasAlpha and priority are carried over; failed, activeLevel, the size and the
// texels keep their defaults. A failed allocation returns null instead of throwing.
Texture* Texture::Duplicate() const {
    auto* copy = new (std::nothrow) Texture(name_, display_);
    if (copy != nullptr) {
        copy->loaded = loaded;
        copy->kind = kind;
        copy->hasAlpha = hasAlpha;
        copy->priority = priority;
    }
    return copy;
}

bool Texture::SetUp(uint32_t width, uint32_t height) {
    constexpr uint32_t kMaxSide = 4096;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return false;
    width_ = width;
    height_ = height;
    // The count is taken in size_t; every texel starts at 0.
    texels_.assign(std::size_t(width) * height, 0);
    return true;
}

bool Texture::WriteSubImage(uint32_t x, uint32_t y, const Bitmap& bitmap) {
    if (bitmap.Format() != kPixelBGRA32 && bitmap.Format() != kPixelBGRX32)
        return false;
    // Checking x and y first keeps width_ - x from wrapping, so no sum can overflow: with width_
    // 64 and x 60, a bitmap 4 wide fits and one 5 wide is refused.
    if (x > width_ || y > height_ || bitmap.Width() > width_ - x || bitmap.Height() > height_ - y)
        return false;
    // A texel is the little-endian value of a pixel's B, G, R, A bytes.
    static_assert(std::endian::native == std::endian::little);
    // Both accepted formats are 4 bytes a pixel, so each bitmap row is copied whole to texel row y
    // + row from column x, and a BGRX pixel's fourth byte lands in the top byte as is.
    for (uint32_t row = 0; row < bitmap.Height(); ++row)
        std::memcpy(&texels_[std::size_t(y + row) * width_ + x], bitmap.Row(row),
                    std::size_t(bitmap.Width()) * 4);
    return true;
}

}  // namespace Nimb
