// The ATC compression kit: a buffer-size query and a conversion between
// texture records, as the texture back-ends call them, backed by an encoder
// of ours. Formats are the kit's numbers: 1 is 32-bit with alpha (bytes B, G,
// R, A), 33 ATC RGB, 34 ATC with explicit alpha, 35 ATC with interpolated
// alpha.
//
// ATC blocks cover 4 x 4 pixels, rows of blocks top to bottom, left to right;
// partial blocks at the right and bottom edges repeat the last column or row.
//   colour block, 8 bytes: c0 (u16 LE: bit 15 the method, then R5 G5 B5 from
//     bit 14 down), c1 (u16 LE: R5 G6 B5), indices (u32 LE, 2 bits per pixel,
//     pixel x, y at bit 2 * (4 * y + x)). Method 0: palette c0,
//     (5 c0 + 3 c1) / 8, (3 c0 + 5 c1) / 8, c1. Method 1: black,
//     c0 - c1 / 4, c0, c1. This encoder writes method 0.
//   explicit alpha (34): 8 bytes of 4-bit alphas (u64 LE, pixel i at bit
//     4 i, value a * 17), then the colour block.
//   interpolated alpha (35): a0, a1, 48 bits of 3-bit indices (LE, pixel i
//     at bit 3 i); a0 > a1: a0, a1 and six steps between; otherwise a0, a1,
//     four steps between, 0 and 255. Then the colour block.
#pragma once

#include <cstdint>

namespace platform::atc_kit {

enum Format : uint32_t {
    kFormatBgra8888 = 1,
    kFormatAtcRgb = 33,
    kFormatAtcExplicitAlpha = 34,
    kFormatAtcInterpolatedAlpha = 35,
};

// A texture as the kit takes it. Its size field holds sizeof(Texture): 28
// bytes where pointers take 4 bytes, 32 on this 64-bit platform.
struct Texture {
    uint32_t size;
    uint32_t width;
    uint32_t height;
    uint32_t pitch;  // 0: packed rows
    uint32_t format;
    uint32_t dataSize;
    uint8_t* data;
};

// Options of a conversion: only the size field (56) is read; the rest stays
// zero for the encoder's defaults.
struct Options {
    uint32_t size;
    uint32_t reserved[13];
};
static_assert(sizeof(Options) == 56);

enum Result : int {
    kOk = 0,
    kBadSize = 1,     // a record's size field is wrong
    kBadFormat = 2,   // a format the kit cannot read or write
    kBadData = 3,     // missing data or a data size too small for the texture
    kBadOptions = 4,  // the options record's size field is wrong
};

// Bytes the texture's data needs (0 for a bad record or format).
uint32_t CalculateBufferSize(const Texture& texture);
// Converts a format-1 source into one of the ATC formats.
[[nodiscard]] Result ConvertTexture(const Texture& source, Texture& destination,
                                    const Options& options);

}  // namespace platform::atc_kit
