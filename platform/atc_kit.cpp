// The ATC kit's encoder: per block, the principal axis of the colours gives
// the two end colours, tried as found and inset, in both orders; the palette
// with the least squared error wins.
#include "platform/atc_kit.h"

#include <cmath>
#include <cstring>

#include "platform/byte_order.h"

namespace platform::atc_kit {

namespace {

// Caps each side so the sizes stay within 32 bits: 16384 × 4 = 65536 bytes per packed row, and
// (16384 / 4)² blocks × 16 bytes = 268435456.
constexpr uint32_t kMaxSide = 16384;

// Pixel i of the 4 × 4 tile sits at x = i % 4, y = i / 4; channels are R, G, B and alpha, each 0
// to 255.
struct Block {
    int rgb[16][3];
    int alpha[16];
};

// Copies the top bits into the freed low bits so the full range maps to 0 to 255: 31 gives 248 | 7
// = 255, and 0 stays 0.
int Expand5(int v) { return (v << 3) | (v >> 2); }
int Expand6(int v) { return (v << 2) | (v >> 4); }
// Rounds to the nearest of levels + 1 steps and clamps to them: 128 with 31 levels gives 15.56,
// rounded to 16.
int Quantize(double v, int levels) {
    const int q = int(std::lround(v * levels / 255.0));
    return q < 0 ? 0 : q > levels ? levels : q;
}
int Clamp255(double v) { return v < 0 ? 0 : v > 255 ? 255 : int(std::lround(v)); }

// The method-0 palette of two end colours.
void Palette(uint16_t c0, uint16_t c1, int pal[4][3]) {
    // c0 holds R5 G5 B5 in bits 14 to 0, while c1 is R5 G6 B5, so the two ends are unpacked
    // differently.
    const int a[3] = {Expand5(c0 >> 10 & 31), Expand5(c0 >> 5 & 31), Expand5(c0 & 31)};
    const int b[3] = {Expand5(c1 >> 11 & 31), Expand6(c1 >> 5 & 63), Expand5(c1 & 31)};
    for (int k = 0; k < 3; ++k) {
        pal[0][k] = a[k];
        pal[1][k] = (5 * a[k] + 3 * b[k]) / 8;
        pal[2][k] = (3 * a[k] + 5 * b[k]) / 8;
        pal[3][k] = b[k];
    }
}

// Best indices for the palette; answers the summed squared error.
long Fit(const Block& block, const int pal[4][3], uint32_t& indices) {
    long total = 0;
    indices = 0;
    for (int i = 0; i < 16; ++i) {
        // -1 marks no candidate yet, since every error is at least 0; the strict compare keeps the
        // lowest index on ties.
        long best = -1;
        uint32_t bestIndex = 0;
        for (uint32_t j = 0; j < 4; ++j) {
            long e = 0;
            for (int k = 0; k < 3; ++k) {
                const long d = block.rgb[i][k] - pal[j][k];
                e += d * d;
            }
            if (best < 0 || e < best) {
                best = e;
                bestIndex = j;
            }
        }
        total += best;
        // Two bits per pixel, so 16 pixels fill all 32 bits of the index word.
        indices |= bestIndex << (2 * i);
    }
    return total;
}

uint16_t Pack555(const double c[3]) {
    // The top field ends at bit 14, so bit 15, the method bit, is always 0.
    return uint16_t(Quantize(c[0], 31) << 10 | Quantize(c[1], 31) << 5 | Quantize(c[2], 31));
}
uint16_t Pack565(const double c[3]) {
    return uint16_t(Quantize(c[0], 31) << 11 | Quantize(c[1], 63) << 5 | Quantize(c[2], 31));
}

void EncodeColour(const Block& block, uint8_t out[8]) {
    double mean[3] = {0, 0, 0};
    for (const auto& p : block.rgb)
        for (int k = 0; k < 3; ++k)
            mean[k] += p[k] / 16.0;
    // An unscaled sum of products; scaling would not change the direction that the power iteration
    // finds.
    double cov[3][3] = {};
    for (const auto& p : block.rgb)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                cov[r][c] += (p[r] - mean[r]) * (p[c] - mean[c]);
    // Power iteration from the grey axis; a fixed count keeps the result the
    // same on every run.
    double axis[3] = {1, 1, 1};
    for (int it = 0; it < 8; ++it) {
        double next[3];
        for (int r = 0; r < 3; ++r)
            next[r] = cov[r][0] * axis[0] + cov[r][1] * axis[1] + cov[r][2] * axis[2];
        const double len = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2]);
        // A single-colour block has zero covariance, so the first step stops and the axis stays on
        // grey.
        if (len < 1e-9)
            break;
        for (int r = 0; r < 3; ++r)
            axis[r] = next[r] / len;
    }
    // Normalises even after an early stop, since the grey start (1, 1, 1) is not unit length until
    // divided by √3.
    const double norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    for (double& a : axis)
        a /= norm;
    // Both start at 0, the mean's own projection, so the span always contains the mean.
    double lo = 0, hi = 0;
    for (const auto& p : block.rgb) {
        const double t =
            (p[0] - mean[0]) * axis[0] + (p[1] - mean[1]) * axis[1] + (p[2] - mean[2]) * axis[2];
        lo = t < lo ? t : lo;
        hi = t > hi ? t : hi;
    }
    long best = -1;
    for (int inset = 0; inset < 2; ++inset) {
        // The inset pass pulls each end in by a sixteenth of the span, trading the extremes for
        // better middle steps.
        const double shrink = inset ? (hi - lo) / 16 : 0;
        double e[2][3];
        for (int k = 0; k < 3; ++k) {
            e[0][k] = Clamp255(mean[k] + (lo + shrink) * axis[k]);
            e[1][k] = Clamp255(mean[k] + (hi - shrink) * axis[k]);
        }
        // Both orders are tried because c0 is 555 and c1 is 565: which end gets the 6-bit green
        // changes the error.
        for (int order = 0; order < 2; ++order) {
            const uint16_t c0 = Pack555(e[order]);
            const uint16_t c1 = Pack565(e[1 - order]);
            int pal[4][3];
            Palette(c0, c1, pal);
            uint32_t indices;
            const long err = Fit(block, pal, indices);
            // Four candidates at most; a strictly smaller error is needed to replace the first one
            // written.
            if (best < 0 || err < best) {
                best = err;
                out[0] = uint8_t(c0);
                out[1] = uint8_t(c0 >> 8);  // method bit 15 stays 0
                out[2] = uint8_t(c1);
                out[3] = uint8_t(c1 >> 8);
                StoreLE32(out + 4, indices);
            }
        }
    }
}

void EncodeExplicitAlpha(const Block& block, uint8_t out[8]) {
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i)
        bits |= uint64_t(Quantize(block.alpha[i], 15)) << (4 * i);
    StoreLE64(out, bits);
}

void EncodeInterpolatedAlpha(const Block& block, uint8_t out[8]) {
    // Ends up with a0 as the largest alpha and a1 as the smallest, so a0 ≥ a1 always.
    int a0 = 0, a1 = 255;
    for (int a : block.alpha) {
        a0 = a > a0 ? a : a0;
        a1 = a < a1 ? a : a1;
    }
    int pal[8] = {a0, a1};
    for (int i = 1; i < 7; ++i)
        pal[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    uint64_t bits = 0;
    // When every alpha is equal, all indices stay 0, which selects a0 in either palette mode.
    if (a0 != a1) {
        for (int i = 0; i < 16; ++i) {
            int bestIndex = 0;
            for (int j = 1; j < 8; ++j)
                if (std::abs(pal[j] - block.alpha[i]) < std::abs(pal[bestIndex] - block.alpha[i]))
                    bestIndex = j;
            bits |= uint64_t(bestIndex) << (3 * i);
        }
    }
    out[0] = uint8_t(a0);
    out[1] = uint8_t(a1);
    // 16 pixels × 3 bits = 48 bits, written as 6 bytes, low byte first.
    for (int i = 0; i < 6; ++i)
        out[2 + i] = uint8_t(bits >> (8 * i));
}

// 0 stands for a format that is not ATC, so one call answers both the block size and whether the
// format is valid.
uint32_t BlockBytes(uint32_t format) {
    switch (format) {
    case kFormatAtcRgb:
        return 8;
    case kFormatAtcExplicitAlpha:
    case kFormatAtcInterpolatedAlpha:
        return 16;
    default:
        return 0;
    }
}

bool SizeOk(const Texture& t) {
    return t.size == sizeof(Texture) && t.width > 0 && t.height > 0 && t.width <= kMaxSide &&
           t.height <= kMaxSide;
}

uint32_t Pitch(const Texture& t) { return t.pitch ? t.pitch : t.width * 4; }

}  // namespace

uint32_t CalculateBufferSize(const Texture& texture) {
    if (!SizeOk(texture))
        return 0;
    if (texture.format == kFormatBgra8888) {
        const uint64_t pitch = Pitch(texture);
        // A pitch shorter than one packed row is refused.
        if (pitch < uint64_t(texture.width) * 4)
            return 0;
        // Computed in 64 bits because a 32-bit pitch times up to 16384 rows can pass UINT32_MAX.
        const uint64_t bytes = pitch * texture.height;
        return bytes > UINT32_MAX ? 0 : uint32_t(bytes);
    }
    const uint32_t block = BlockBytes(texture.format);
    if (!block)
        return 0;
    // Rounds each side up to whole blocks: a 5 × 5 ATC RGB texture takes 2 × 2 × 8 = 32 bytes.
    return ((texture.width + 3) / 4) * ((texture.height + 3) / 4) * block;
}

Result ConvertTexture(const Texture& source, Texture& destination, const Options& options) {
    if (!SizeOk(source) || destination.size != sizeof(Texture))
        return kBadSize;
    if (options.size != sizeof(Options))
        return kBadOptions;
    const uint32_t block = BlockBytes(destination.format);
    if (source.format != kFormatBgra8888 || !block)
        return kBadFormat;
    // The source and destination must have the same width and height.
    if (destination.width != source.width || destination.height != source.height)
        return kBadSize;
    const uint32_t sourceBytes = CalculateBufferSize(source);
    const uint32_t bytes = CalculateBufferSize(destination);
    if (!sourceBytes || !source.data || source.dataSize < sourceBytes || !destination.data ||
        destination.dataSize < bytes)
        return kBadData;

    const uint32_t pitch = Pitch(source);
    uint8_t* out = destination.data;
    for (uint32_t by = 0; by < source.height; by += 4) {
        for (uint32_t bx = 0; bx < source.width; bx += 4) {
            Block b;
            for (uint32_t i = 0; i < 16; ++i) {
                // Pixels past the right or bottom edge repeat the last column or row.
                const uint32_t x = bx + i % 4 < source.width ? bx + i % 4 : source.width - 1;
                const uint32_t y = by + i / 4 < source.height ? by + i / 4 : source.height - 1;
                const uint8_t* p = source.data + size_t(y) * pitch + size_t(x) * 4;
                // Source bytes come as B, G, R, A.
                b.rgb[i][0] = p[2];
                b.rgb[i][1] = p[1];
                b.rgb[i][2] = p[0];
                b.alpha[i] = p[3];
            }
            if (destination.format == kFormatAtcExplicitAlpha)
                EncodeExplicitAlpha(b, out);
            else if (destination.format == kFormatAtcInterpolatedAlpha)
                EncodeInterpolatedAlpha(b, out);
            // In 16-byte formats the alpha half comes first and the colour half follows it.
            if (block == 16)
                out += 8;
            EncodeColour(b, out);
            out += 8;
        }
    }
    return kOk;
}

}  // namespace platform::atc_kit
