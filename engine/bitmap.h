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
