// Nimb::Bitmap: the engine's image in memory, either uncompressed pixels or a
// raw block of encoded data with a nominal size, and its box-filter scaling.
//
// Pixel formats (the value of Format()):
//   1  24-bit, bytes R, G, B
//   2  32-bit with alpha, bytes B, G, R, A (the little-endian value 0xAARRGGBB)
//   3  the same 32-bit layout with the alpha byte not meaningful
//   5  a raw block of bytes (compressed data): nominal width and height, a
//      byte size, no pitch
// Rows of formats 1 to 3 are top to bottom, Pitch() bytes apart.
//
// Drawing (bitmap_draw.cpp) works on the 32-bit formats and does nothing on
// the others. Colours are 0xAARRGGBB values. Every coordinate is clipped to
// the bitmap before a pixel is touched, so any int value is safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Nimb {

enum PixelFormat : int {
    kPixelRGB24 = 1,
    kPixelBGRA32 = 2,
    kPixelBGRX32 = 3,
    kPixelRaw = 5,
};

// A pixel position, and a rectangle of width x height pixels whose top-left
// pixel is (x, y); a width or height of 0 or less covers nothing.
struct BitmapPoint {
    int32_t x, y;
};
struct BitmapRect {
    int32_t x, y, width, height;
};

// Mode arguments of the drawing operations.
enum BitmapDrawMode : int {
    kDrawOutline = 0,    // shapes: the outline only; images: pixels copied
    kDrawFilled = 1,     // shapes: the whole area
    kDrawLine = 2,       // shapes: the outline only
    kDrawBlendImage = 4  // images: source pixels blended source-over
};

class Bitmap {
public:
    // Sides and pixel counts beyond these are refused: no texture needs them,
    // and they keep every size computation inside 32 bits.
    static constexpr uint32_t kMaxSide = 16384;
    static constexpr uint64_t kMaxPixels = uint64_t(1) << 26;

    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    // A bitmap owning zeroed storage of format 1, 2 or 3; null when a side is
    // 0 or the size passes the caps, or the memory cannot be had.
    static std::unique_ptr<Bitmap> Create(uint32_t width, uint32_t height, int format);
    // A raw (format 5) bitmap owning `bytes` zeroed bytes.
    static std::unique_ptr<Bitmap> CreateRaw(uint32_t width, uint32_t height, uint32_t bytes);
    // A bitmap that refers to memory it does not own; the memory must
    // outlive it or be detached first.
    static std::unique_ptr<Bitmap> Alias(uint32_t width, uint32_t height, int format,
                                         uint32_t pitch, uint8_t* data, uint32_t dataSize);

    // Makes the bitmap own a copy of the memory it refers to; true when it
    // already owns it. False when the memory cannot be had.
    [[nodiscard]] bool DetachAlias();
    // A new bitmap of the given size and the same format, scaled with a box
    // filter: each output pixel is the rounded mean of the source pixels
    // whose index lies in [floor(x * sw / dw), ceil((x + 1) * sw / dw)) in
    // each direction (so enlarging repeats pixels). Null for format 5.
    std::unique_ptr<Bitmap> ScaledCopy(uint32_t width, uint32_t height) const;
    // A new bitmap of the given format holding this one's pixels converted
    // (between 1, 2 and 3; a missing alpha becomes 0xFF). Null for format 5.
    std::unique_ptr<Bitmap> ConvertedCopy(int format) const;

    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    int Format() const { return format_; }
    uint32_t Pitch() const { return pitch_; }
    uint8_t* Data() { return data_; }
    const uint8_t* Data() const { return data_; }
    uint32_t DataSize() const { return dataSize_; }
    bool OwnsData() const { return owns_; }
    // 3 or 4 for the pixel formats, 0 for raw data.
    uint32_t BytesPerPixel() const { return BytesPerPixel(format_); }
    static uint32_t BytesPerPixel(int format);

    // ---- drawing, 32-bit formats only (bitmap_draw.cpp)
    //
    // Shapes blend their colour into the pixels they cover, source-over (as
    // BlendPixel): an opaque colour replaces a pixel, alpha 0 leaves it.

    // Every pixel becomes color (written, not blended).
    void Clear(uint32_t color);
    // Source-over of color onto the pixel at p: with source alpha a and
    // destination alpha d (0..1), alpha a + d(1 - a) and each channel
    // (c_s a + c_d d (1 - a)) / that alpha, rounded; alpha 0 changes nothing.
    void BlendPixel(BitmapPoint p, uint32_t color);
    // Bresenham (midpoint) line from a to b, both ends drawn: with n the
    // longer side's length, step i = 0..n moves i along the longer axis and
    // floor((2 i m + n) / 2n) along the shorter one (m its length).
    void Line(BitmapPoint a, BitmapPoint b, uint32_t color, int mode);
    // kDrawFilled: every pixel of r; otherwise the pixels on r's border.
    void Box(const BitmapRect& r, uint32_t color, int mode);
    // The disc: pixels whose squared distance from the centre is at most
    // radius^2 (radius < 0: nothing). kDrawFilled: the disc; otherwise its
    // border: pixels of the disc with a 4-neighbour outside it.
    void Circle(BitmapPoint centre, int32_t radius, uint32_t color, int mode);
    // kDrawFilled: edge functions; pixels on the edges or inside, nothing
    // for three points on one line. Otherwise the three edges as Lines (a
    // corner is blended by both of its lines).
    void Triangle(BitmapPoint a, BitmapPoint b, BitmapPoint c, uint32_t color, int mode);
    // Draws the part src of source stretched over dst (nearest pixel: the
    // destination pixel dst.x + i takes source column src.x + floor(i *
    // src.width / dst.width), rows alike), limited to clip and this bitmap;
    // source pixels outside source are skipped. kDrawBlendImage blends them
    // source-over, any other mode copies them. source may be this bitmap.
    void Image(const Bitmap& source, const BitmapRect& dst, const BitmapRect& src, int mode,
               const BitmapRect& clip);
    // src drawn at p in its own size.
    void Image(const Bitmap& source, BitmapPoint p, const BitmapRect& src, int mode);
    // The whole of source drawn at (x, y) in its own size.
    void CopyImage(const Bitmap& source, int32_t x, int32_t y, int mode);

    uint8_t* Row(uint32_t y) { return data_ + size_t(y) * pitch_; }
    const uint8_t* Row(uint32_t y) const { return data_ + size_t(y) * pitch_; }

private:
    Bitmap() = default;

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    int format_ = 0;
    uint32_t pitch_ = 0;
    uint8_t* data_ = nullptr;
    uint32_t dataSize_ = 0;
    bool owns_ = false;
};

}  // namespace Nimb
