// Engine bitmaps: storage, detaching, format conversion and box scaling.
#include "engine/bitmap.h"

#include <cassert>
#include <cstring>
#include <new>
#include <vector>

namespace Nimb {

namespace {

// Allocates at least one byte, so a zero-byte request still gets a real buffer; nothrow turns
// allocation failure into null, which every caller passes on as a null bitmap.
uint8_t* AllocateZeroed(uint32_t bytes) {
    auto* p = new (std::nothrow) uint8_t[bytes ? bytes : 1];
    if (p)
        std::memset(p, 0, bytes ? bytes : 1);
    return p;
}

bool SizeAllowed(uint32_t width, uint32_t height) {
    // The product is taken in 64 bits so a large request is refused rather than wrapped: 16384 x
    // 16384 is 2^28 pixels, above kMaxPixels (2^26).
    return width > 0 && height > 0 && width <= Bitmap::kMaxSide && height <= Bitmap::kMaxSide &&
           uint64_t(width) * height <= Bitmap::kMaxPixels;
}

// The source range [first, last) that output index i of n covers in a side of m.
void Footprint(uint32_t i, uint32_t n, uint32_t m, uint32_t& first, uint32_t& last) {
    // Example shrinking a side of m = 5 to n = 2: i = 0 gives [0, 3) and i = 1 gives [2, 5), so
    // source index 2 feeds both outputs. Enlarging m = 2 to n = 5 with i = 2 gives [0, 2).
    first = uint32_t(uint64_t(i) * m / n);
    last = uint32_t((uint64_t(i + 1) * m + n - 1) / n);
    // Keeps the range non-empty, so the mean in ScaledCopy never divides by zero.
    if (last <= first)
        last = first + 1;
    if (last > m)
        last = m;
}

}  // namespace

Bitmap::~Bitmap() {
    // Only owned storage is freed; an alias leaves its memory to whoever supplied it.
    if (owns_)
        delete[] data_;
}

uint32_t Bitmap::BytesPerPixel(int format) {
    switch (format) {
    case kPixelRGB24:
        return 3;
    case kPixelBGRA32:
    case kPixelBGRX32:
        return 4;
    default:
        return 0;
    }
}

std::unique_ptr<Bitmap> Bitmap::Create(uint32_t width, uint32_t height, int format) {
    const uint32_t bpp = BytesPerPixel(format);
    if (!bpp || !SizeAllowed(width, height))
        return nullptr;
    std::unique_ptr<Bitmap> b(new Bitmap);
    b->width_ = width;
    b->height_ = height;
    b->format_ = format;
    // Within the caps the byte count is at most 2^26 x 4 = 2^28, so pitch and data size fit in 32
    // bits.
    b->pitch_ = width * bpp;
    b->dataSize_ = b->pitch_ * height;
    b->data_ = AllocateZeroed(b->dataSize_);
    if (!b->data_)
        return nullptr;
    b->owns_ = true;
    return b;
}

// Takes the sizes as given with no cap check and leaves pitch at 0.
std::unique_ptr<Bitmap> Bitmap::CreateRaw(uint32_t width, uint32_t height, uint32_t bytes) {
    std::unique_ptr<Bitmap> b(new Bitmap);
    b->width_ = width;
    b->height_ = height;
    b->format_ = kPixelRaw;
    b->dataSize_ = bytes;
    b->data_ = AllocateZeroed(bytes);
    if (!b->data_)
        return nullptr;
    b->owns_ = true;
    return b;
}

std::unique_ptr<Bitmap> Bitmap::Alias(uint32_t width, uint32_t height, int format, uint32_t pitch,
                                      uint8_t* data, uint32_t dataSize) {
    std::unique_ptr<Bitmap> b(new Bitmap);
    b->width_ = width;
    b->height_ = height;
    b->format_ = format;
    b->pitch_ = pitch;
    b->data_ = data;
    b->dataSize_ = dataSize;
    // Nothing is copied here, so the caller's buffer must stay valid until DetachAlias or
    // destruction.
    b->owns_ = false;
    return b;
}

bool Bitmap::DetachAlias() {
    if (owns_)
        return true;
    uint8_t* copy = AllocateZeroed(dataSize_);
    if (!copy)
        return false;
    // After the copy the bitmap owns and frees the new buffer and no longer refers to the caller's
    // memory.
    if (dataSize_)
        std::memcpy(copy, data_, dataSize_);
    data_ = copy;
    owns_ = true;
    return true;
}

std::unique_ptr<Bitmap> Bitmap::ScaledCopy(uint32_t width, uint32_t height) const {
    const uint32_t bpp = BytesPerPixel();
    // Raw data (format 5) has 0 bytes per pixel, and an empty source has nothing to average, so
    // both give null.
    if (!bpp || !width_ || !height_)
        return nullptr;
    auto out = Create(width, height, format_);
    if (!out)
        return nullptr;
    // Column footprints are the same for every row: compute them once.
    std::vector<uint32_t> x0(width), x1(width);
    for (uint32_t x = 0; x < width; ++x)
        Footprint(x, width, width_, x0[x], x1[x]);
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t y0, y1;
        Footprint(y, height, height_, y0, y1);
        uint8_t* dst = out->Row(y);
        for (uint32_t x = 0; x < width; ++x) {
            uint64_t sum[4] = {0, 0, 0, 0};
            for (uint32_t sy = y0; sy < y1; ++sy) {
                const uint8_t* src = Row(sy) + size_t(x0[x]) * bpp;
                for (uint32_t sx = x0[x]; sx < x1[x]; ++sx, src += bpp)
                    for (uint32_t c = 0; c < bpp; ++c)
                        sum[c] += src[c];
            }
            const uint64_t n = uint64_t(y1 - y0) * (x1[x] - x0[x]);
            for (uint32_t c = 0; c < bpp; ++c)
                dst[size_t(x) * bpp + c] = uint8_t((sum[c] + n / 2) / n);
        }
    }
    return out;
}

std::unique_ptr<Bitmap> Bitmap::ConvertedCopy(int format) const {
    const uint32_t from = BytesPerPixel();
    const uint32_t to = BytesPerPixel(format);
    if (!from || !to)
        return nullptr;
    auto out = Create(width_, height_, format);
    if (!out)
        return nullptr;
    for (uint32_t y = 0; y < height_; ++y) {
        const uint8_t* s = Row(y);
        uint8_t* d = out->Row(y);
        for (uint32_t x = 0; x < width_; ++x, s += from, d += to) {
            // Format 1 stores R, G, B; formats 2 and 3 store B, G, R, A.
            uint8_t r, g, b, a = 0xFF;
            // A 3-byte source has no alpha, so a keeps its preset 0xFF. Between formats 2 and 3
            // the alpha byte is carried over unchanged.
            if (from == 3) {
                r = s[0], g = s[1], b = s[2];
            } else {
                b = s[0], g = s[1], r = s[2], a = s[3];
            }
            if (to == 3) {
                d[0] = r, d[1] = g, d[2] = b;
            } else {
                d[0] = b, d[1] = g, d[2] = r, d[3] = a;
            }
        }
    }
    return out;
}

}  // namespace Nimb
