// Drawing on engine bitmaps: clearing, blending a pixel, lines, boxes,
// circles, triangles and image copies. Coordinates come from scripts as any
// int: every operation limits its loops to the bitmap before it touches a
// pixel, and products of coordinates are computed in 128 bits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/bitmap.h"

namespace Nimb {

namespace {

using Wide = __int128;

bool Drawable(const Bitmap& b) { return b.BytesPerPixel() == 4 && b.Data() != nullptr; }

uint32_t LoadPixel(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void StorePixel(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Source-over of non-premultiplied colours, in integers scaled by 255.
uint32_t Blend(uint32_t dst, uint32_t src) {
    const uint32_t sa = src >> 24;
    if (sa == 255)
        return src;
    if (sa == 0)
        return dst;
    const uint32_t dw = (dst >> 24) * (255 - sa);
    const uint32_t total = sa * 255 + dw;  // > 0 since sa > 0
    uint32_t out = ((total + 127) / 255) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (src >> shift) & 0xFF;
        const uint32_t d = (dst >> shift) & 0xFF;
        out |= ((s * sa * 255 + d * dw + total / 2) / total) << shift;
    }
    return out;
}

// Blends color into the pixels x0..x1 (inclusive) of row y, clipped.
void BlendSpan(Bitmap& b, int64_t y, int64_t x0, int64_t x1, uint32_t color) {
    if (y < 0 || y >= int64_t(b.Height()))
        return;
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, int64_t(b.Width()) - 1);
    uint8_t* p = b.Row(uint32_t(y)) + size_t(x0) * 4;
    for (int64_t x = x0; x <= x1; ++x, p += 4)
        StorePixel(p, Blend(LoadPixel(p), color));
}

void BlendAt(Bitmap& b, int64_t x, int64_t y, uint32_t color) { BlendSpan(b, y, x, x, color); }

// The largest k with k * k <= v (v >= 0).
int64_t ISqrt(int64_t v) {
    auto k = int64_t(std::sqrt(double(v)));
    while (k > 0 && Wide(k) * k > v)
        --k;
    while (Wide(k + 1) * (k + 1) <= v)
        ++k;
    return k;
}

// How far the disc of squared radius r2 reaches left and right of the centre
// in the row dy away from it; -1 when the row misses the disc.
int64_t HalfSpan(int64_t r2, int64_t dy) {
    const Wide d2 = Wide(dy) * dy;
    return d2 > r2 ? -1 : ISqrt(int64_t(r2 - d2));
}

// Twice the signed area of (a, b, p): positive when p lies left of a -> b
// with y growing downwards.
Wide Edge(BitmapPoint a, BitmapPoint b, int64_t px, int64_t py) {
    return Wide(int64_t(b.x) - a.x) * (py - a.y) - Wide(int64_t(b.y) - a.y) * (px - a.x);
}

}  // namespace

void Bitmap::Clear(uint32_t color) {
    if (!Drawable(*this))
        return;
    for (uint32_t y = 0; y < height_; ++y) {
        uint8_t* p = Row(y);
        for (uint32_t x = 0; x < width_; ++x, p += 4)
            StorePixel(p, color);
    }
}

void Bitmap::BlendPixel(BitmapPoint p, uint32_t color) {
    if (Drawable(*this))
        BlendAt(*this, p.x, p.y, color);
}

void Bitmap::Line(BitmapPoint a, BitmapPoint b, uint32_t color, int) {
    if (!Drawable(*this))
        return;
    const int64_t dx = int64_t(b.x) - a.x;
    const int64_t dy = int64_t(b.y) - a.y;
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const int64_t n = xMajor ? std::llabs(dx) : std::llabs(dy);
    const int64_t m = xMajor ? std::llabs(dy) : std::llabs(dx);
    const int64_t majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int64_t minorStep = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const int64_t major0 = xMajor ? a.x : a.y;
    const int64_t minor0 = xMajor ? a.y : a.x;
    const int64_t side = xMajor ? width_ : height_;
    // Only the steps whose major coordinate lies inside the bitmap, so that a
    // line across the whole int range costs one bitmap side.
    int64_t first = 0;
    int64_t last = n;
    if (majorStep > 0) {
        first = std::max<int64_t>(first, -major0);
        last = std::min<int64_t>(last, side - 1 - major0);
    } else {
        first = std::max<int64_t>(first, major0 - (side - 1));
        last = std::min<int64_t>(last, major0);
    }
    for (int64_t i = first; i <= last; ++i) {
        const int64_t off = n == 0 ? 0 : int64_t((2 * Wide(i) * m + n) / (2 * Wide(n)));
        const int64_t major = major0 + majorStep * i;
        const int64_t minor = minor0 + minorStep * off;
        if (xMajor)
            BlendAt(*this, major, minor, color);
        else
            BlendAt(*this, minor, major, color);
    }
}

void Bitmap::Box(const BitmapRect& r, uint32_t color, int mode) {
    if (!Drawable(*this) || r.width <= 0 || r.height <= 0)
        return;
    const int64_t x0 = r.x;
    const int64_t y0 = r.y;
    const int64_t x1 = x0 + r.width - 1;
    const int64_t y1 = y0 + r.height - 1;
    const int64_t top = std::max<int64_t>(y0, 0);
    const int64_t bottom = std::min<int64_t>(y1, int64_t(height_) - 1);
    for (int64_t y = top; y <= bottom; ++y) {
        if (mode == kDrawFilled || y == y0 || y == y1) {
            BlendSpan(*this, y, x0, x1, color);
        } else {
            BlendAt(*this, x0, y, color);
            if (x1 != x0)
                BlendAt(*this, x1, y, color);
        }
    }
}

void Bitmap::Circle(BitmapPoint centre, int32_t radius, uint32_t color, int mode) {
    if (!Drawable(*this) || radius < 0)
        return;
    const int64_t r2 = int64_t(radius) * radius;
    const int64_t cx = centre.x;
    const int64_t top = std::max<int64_t>(int64_t(centre.y) - radius, 0);
    const int64_t bottom = std::min<int64_t>(int64_t(centre.y) + radius, int64_t(height_) - 1);
    for (int64_t y = top; y <= bottom; ++y) {
        const int64_t dy = y - centre.y;
        const int64_t half = HalfSpan(r2, dy);
        if (mode == kDrawFilled) {
            BlendSpan(*this, y, cx - half, cx + half, color);
            continue;
        }
        // Pixels whose four neighbours all lie in the disc are not border.
        const int64_t inner = std::min({half - 1, HalfSpan(r2, dy - 1), HalfSpan(r2, dy + 1)});
        if (inner < 0) {
            BlendSpan(*this, y, cx - half, cx + half, color);
        } else {
            BlendSpan(*this, y, cx - half, cx - inner - 1, color);
            BlendSpan(*this, y, cx + inner + 1, cx + half, color);
        }
    }
}

void Bitmap::Triangle(BitmapPoint a, BitmapPoint b, BitmapPoint c, uint32_t color, int mode) {
    if (!Drawable(*this))
        return;
    if (mode != kDrawFilled) {
        Line(a, b, color, mode);
        Line(b, c, color, mode);
        Line(c, a, color, mode);
        return;
    }
    const Wide area = Edge(a, b, c.x, c.y);
    if (area == 0)
        return;
    if (area < 0)
        std::swap(b, c);
    const int64_t left = std::max<int64_t>(std::min({a.x, b.x, c.x}), 0);
    const int64_t right = std::min<int64_t>(std::max({a.x, b.x, c.x}), int64_t(width_) - 1);
    const int64_t top = std::max<int64_t>(std::min({a.y, b.y, c.y}), 0);
    const int64_t bottom = std::min<int64_t>(std::max({a.y, b.y, c.y}), int64_t(height_) - 1);
    for (int64_t y = top; y <= bottom; ++y)
        for (int64_t x = left; x <= right; ++x)
            if (Edge(a, b, x, y) >= 0 && Edge(b, c, x, y) >= 0 && Edge(c, a, x, y) >= 0)
                BlendAt(*this, x, y, color);
}

void Bitmap::Image(const Bitmap& source, const BitmapRect& dst, const BitmapRect& src, int mode,
                   const BitmapRect& clip) {
    if (!Drawable(*this) || !Drawable(source) || dst.width <= 0 || dst.height <= 0 ||
        src.width <= 0 || src.height <= 0 || clip.width <= 0 || clip.height <= 0)
        return;
    const int64_t x0 = std::max<int64_t>({dst.x, clip.x, 0});
    const int64_t y0 = std::max<int64_t>({dst.y, clip.y, 0});
    const int64_t x1 = std::min<int64_t>(
        {int64_t(dst.x) + dst.width, int64_t(clip.x) + clip.width, int64_t(width_)});
    const int64_t y1 = std::min<int64_t>(
        {int64_t(dst.y) + dst.height, int64_t(clip.y) + clip.height, int64_t(height_)});
    if (x0 >= x1 || y0 >= y1)
        return;
    // Drawn onto itself, the source is read from a copy taken before.
    std::unique_ptr<Bitmap> copy;
    const Bitmap* from = &source;
    if (from == this) {
        copy = ConvertedCopy(format_);
        if (!copy)
            return;
        from = copy.get();
    }
    // The source column of each destination column; -1 outside the source.
    std::vector<int64_t> columns(size_t(x1 - x0));
    for (int64_t x = x0; x < x1; ++x) {
        const int64_t sx = src.x + int64_t(Wide(x - dst.x) * src.width / dst.width);
        columns[size_t(x - x0)] = sx >= 0 && sx < int64_t(from->width_) ? sx : -1;
    }
    for (int64_t y = y0; y < y1; ++y) {
        const int64_t sy = src.y + int64_t(Wide(y - dst.y) * src.height / dst.height);
        if (sy < 0 || sy >= int64_t(from->height_))
            continue;
        const uint8_t* in = from->Row(uint32_t(sy));
        uint8_t* out = Row(uint32_t(y)) + size_t(x0) * 4;
        for (int64_t x = x0; x < x1; ++x, out += 4) {
            const int64_t sx = columns[size_t(x - x0)];
            if (sx < 0)
                continue;
            const uint32_t pixel = LoadPixel(in + size_t(sx) * 4);
            StorePixel(out, mode == kDrawBlendImage ? Blend(LoadPixel(out), pixel) : pixel);
        }
    }
}

void Bitmap::Image(const Bitmap& source, BitmapPoint p, const BitmapRect& src, int mode) {
    Image(source, BitmapRect{p.x, p.y, src.width, src.height}, src, mode,
          BitmapRect{0, 0, int32_t(width_), int32_t(height_)});
}

void Bitmap::CopyImage(const Bitmap& source, int32_t x, int32_t y, int mode) {
    Image(source, BitmapPoint{x, y},
          BitmapRect{0, 0, int32_t(source.width_), int32_t(source.height_)}, mode);
}

}  // namespace Nimb
