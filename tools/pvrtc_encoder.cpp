// PVRTC 4 bits a pixel: block end colours from each block's colour range,
// then per pixel the modulation value nearest to it between the blended end
// colours that a decoder sees.
#include "tools/pvrtc_encoder.h"

#include <algorithm>
#include <memory>

#include "platform/byte_order.h"

namespace pvrtc {

namespace {

struct Colour {
    int c[4];  // r, g, b, a
};

// Modulation weights in eighths of the way from colour A to colour B, indexed by the 2-bit value.
constexpr int kWeights[4] = {0, 3, 5, 8};

// Repeats the field's bits downward until eight are filled, so the largest value becomes 255: 5
// bits of 31 give 255, and 3 bits of 5 give 182.
int Expand(int v, int bits) {
    const int top = v << (8 - bits);
    int r = top;
    for (int s = bits; s < 8; s += bits)
        r |= top >> s;
    return r & 255;
}

// Rounds to the nearest of the field's levels: 128 in 4 bits gives 8, which Expand turns back into
// 136.
int Quantize(int v, int bits) {
    const int levels = (1 << bits) - 1;
    return (v * levels + 127) / 255;
}

// Field widths (r, g, b, a) of the two colours in each mode.
struct Layout {
    int bits[4];
};
constexpr Layout kOpaqueA = {{5, 5, 4, 0}};
constexpr Layout kOpaqueB = {{5, 5, 5, 0}};
constexpr Layout kTranslucentA = {{4, 4, 3, 3}};
constexpr Layout kTranslucentB = {{4, 4, 4, 3}};

// Packs a colour into its 15 or 16 bits (flag on top, then a, r, g, b from
// the top down) and answers what a decoder reads back from them.
uint32_t Pack(const Colour& in, bool opaque, bool isB, Colour& decoded) {
    // Fields of width 0 (the alpha of an opaque colour) take no bits and decode as 255. The flag
    // goes in first, so after the shifts it is the top bit, which gives 15 bits for A and 16 for B
    // in either mode.
    const Layout& l = opaque ? (isB ? kOpaqueB : kOpaqueA) : (isB ? kTranslucentB : kTranslucentA);
    uint32_t v = opaque ? 1 : 0;
    for (int k : {3, 0, 1, 2}) {
        const int bits = l.bits[k];
        if (!bits) {
            decoded.c[k] = 255;
            continue;
        }
        const int q = Quantize(in.c[k], bits);
        decoded.c[k] = Expand(q, bits);
        v = v << bits | uint32_t(q);
    }
    return v;
}

Colour Unpack(uint32_t v, bool isB) {
    const int total = isB ? 16 : 15;
    // The top bit of the field chooses the layout, so each colour carries its own mode.
    const bool opaque = v >> (total - 1) & 1;
    const Layout& l = opaque ? (isB ? kOpaqueB : kOpaqueA) : (isB ? kTranslucentB : kTranslucentA);
    Colour c;
    int shift = total - 1;
    for (int k : {3, 0, 1, 2}) {
        const int bits = l.bits[k];
        if (!bits) {
            c.c[k] = 255;
            continue;
        }
        shift -= bits;
        c.c[k] = Expand(int(v >> shift) & ((1 << bits) - 1), bits);
    }
    return c;
}

// With blocks = 4, block (1, 1) gets index 3 and block (2, 0) gets 8; with a single block every
// index is 0.
uint32_t Morton(uint32_t x, uint32_t y, uint32_t blocks) {
    uint32_t index = 0;
    for (uint32_t i = 0; (1u << i) < blocks; ++i)
        index |= (y >> i & 1) << (2 * i) | (x >> i & 1) << (2 * i + 1);
    return index;
}

// The blend of the four block colours around pixel (x, y) of a level with
// `blocks` blocks a side.
Colour Blend(const std::vector<Colour>& colours, uint32_t blocks, uint32_t x, uint32_t y) {
    // Subtracting 2 measures from block centres. Pixel 1 lies three quarters of the way from the
    // wrapped last block to block 0, so it takes 3/4 of block 0; pixel 2 takes block 0 alone. The
    // four weights sum to 16, and the added 8 rounds.
    const int fx = int(x) - 2, fy = int(y) - 2;
    const int bx = fx >= 0 ? fx / 4 : -1, by = fy >= 0 ? fy / 4 : -1;
    const int wx = fx - bx * 4, wy = fy - by * 4;
    // Adding blocks before the remainder turns -1 into the last block.
    const uint32_t x0 = uint32_t(bx + int(blocks)) % blocks, x1 = (x0 + 1) % blocks;
    const uint32_t y0 = uint32_t(by + int(blocks)) % blocks, y1 = (y0 + 1) % blocks;
    const Colour& c00 = colours[y0 * blocks + x0];
    const Colour& c10 = colours[y0 * blocks + x1];
    const Colour& c01 = colours[y1 * blocks + x0];
    const Colour& c11 = colours[y1 * blocks + x1];
    Colour r;
    for (int k = 0; k < 4; ++k)
        r.c[k] = (c00.c[k] * (4 - wx) * (4 - wy) + c10.c[k] * wx * (4 - wy) +
                  c01.c[k] * (4 - wx) * wy + c11.c[k] * wx * wy + 8) /
                 16;
    return r;
}

// With a = 0, b = 255 and m = 1: (765 + 4) / 8 = 96.
int Modulate(int a, int b, int m) { return (a * (8 - kWeights[m]) + b * kWeights[m] + 4) / 8; }

}  // namespace

// The first test excludes zero.
bool IsPowerOfTwo(uint32_t side) { return side && !(side & (side - 1)); }

// 8 x 8 gives 32 bytes and 16 x 16 gives 128; smaller sides also give 32, the size of the 8 x 8
// level they are encoded as.
uint32_t LevelBytes(uint32_t side) { return std::max<uint32_t>(side * side / 2, 32); }

bool EncodeLevel(const Nimb::Bitmap& bitmap, std::vector<uint8_t>& out) {
    if (bitmap.Width() != bitmap.Height() || !IsPowerOfTwo(bitmap.Width()) ||
        bitmap.BytesPerPixel() != 4)
        return false;
    std::unique_ptr<Nimb::Bitmap> enlarged;
    const Nimb::Bitmap* image = &bitmap;
    // Sides 1, 2 and 4 are scaled up to 8 x 8 before encoding.
    if (bitmap.Width() < kMinSide) {
        enlarged = bitmap.ScaledCopy(kMinSide, kMinSide);
        if (!enlarged)
            return false;
        image = enlarged.get();
    }
    const uint32_t side = image->Width(), blocks = side / 4;
    // Any other 4-byte format reads every alpha as 255, which makes every block opaque.
    const bool alphaMeaningful = image->Format() == Nimb::kPixelBGRA32;
    auto pixel = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = image->Row(y) + size_t(x) * 4;
        // The bytes lie in memory as B, G, R, A and are reordered into the r, g, b, a of Colour.
        return Colour{{p[2], p[1], p[0], alphaMeaningful ? p[3] : 255}};
    };

    std::vector<Colour> as(size_t(blocks) * blocks), bs(as.size());
    std::vector<uint32_t> words(as.size());
    for (uint32_t by = 0; by < blocks; ++by) {
        for (uint32_t bx = 0; bx < blocks; ++bx) {
            Colour lo{{255, 255, 255, 255}}, hi{{0, 0, 0, 0}};
            for (uint32_t i = 0; i < 16; ++i) {
                const Colour c = pixel(bx * 4 + i % 4, by * 4 + i / 4);
                for (int k = 0; k < 4; ++k) {
                    lo.c[k] = std::min(lo.c[k], c.c[k]);
                    hi.c[k] = std::max(hi.c[k], c.c[k]);
                }
            }
            // A block becomes translucent as soon as one of its pixels has alpha below 255; both
            // of its colours then use the translucent layouts.
            const bool opaque = lo.c[3] == 255;
            const size_t at = size_t(by) * blocks + bx;
            const uint32_t a = Pack(lo, opaque, false, as[at]);
            const uint32_t b = Pack(hi, opaque, true, bs[at]);
            // A is shifted past the mode bit into bits 1..15, and B fills bits 16..31.
            words[at] = b << 16 | a << 1;  // mode bit 0: four-step modulation
        }
    }

    const size_t start = out.size();
    out.resize(start + LevelBytes(side));
    for (uint32_t by = 0; by < blocks; ++by) {
        for (uint32_t bx = 0; bx < blocks; ++bx) {
            uint32_t modulation = 0;
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                const Colour c = pixel(x, y);
                // as and bs hold the decoded, quantised colours of the neighbouring blocks too. So
                // every block must be packed in the first pass before any pixel can be matched
                // against what a decoder will see.
                const Colour a = Blend(as, blocks, x, y), b = Blend(bs, blocks, x, y);
                int best = 0;
                // -1 marks that no candidate has been tried yet; on a tie the lower value stays.
                long bestError = -1;
                for (int m = 0; m < 4; ++m) {
                    long e = 0;
                    for (int k = 0; k < 4; ++k) {
                        const long d = Modulate(a.c[k], b.c[k], m) - c.c[k];
                        e += d * d;
                    }
                    if (bestError < 0 || e < bestError) {
                        bestError = e;
                        best = m;
                    }
                }
                modulation |= uint32_t(best) << (2 * i);
            }
            // Blocks are stored in Morton order, 8 bytes each.
            uint8_t* p = &out[start + size_t(Morton(bx, by, blocks)) * 8];
            platform::StoreLE32(p, modulation);
            platform::StoreLE32(p + 4, words[size_t(by) * blocks + bx]);
        }
    }
    return true;
}

bool DecodeLevel(const uint8_t* data, size_t size, uint32_t side, std::vector<uint8_t>& bgra) {
    // Any bytes beyond one level are ignored.
    if (side < kMinSide || !IsPowerOfTwo(side) || side > Nimb::Bitmap::kMaxSide ||
        size < LevelBytes(side))
        return false;
    const uint32_t blocks = side / 4;
    std::vector<Colour> as(size_t(blocks) * blocks), bs(as.size());
    std::vector<uint32_t> modulation(as.size());
    for (uint32_t by = 0; by < blocks; ++by) {
        for (uint32_t bx = 0; bx < blocks; ++bx) {
            const uint8_t* p = data + size_t(Morton(bx, by, blocks)) * 8;
            const uint32_t words = platform::LoadLE32(p + 4);
            const size_t at = size_t(by) * blocks + bx;
            modulation[at] = platform::LoadLE32(p);
            // Bit 0 is dropped and colour A's 15 bits are unpacked.
            as[at] = Unpack(words >> 1 & 0x7FFF, false);
            bs[at] = Unpack(words >> 16, true);
        }
    }
    bgra.assign(size_t(side) * side * 4, 0);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            const Colour a = Blend(as, blocks, x, y), b = Blend(bs, blocks, x, y);
            // The pixel's 2 bits sit at 2 * (4 * row + column) within its block's modulation word.
            const uint32_t m =
                modulation[size_t(y / 4) * blocks + x / 4] >> (2 * ((y % 4) * 4 + x % 4)) & 3;
            uint8_t* p = &bgra[(size_t(y) * side + x) * 4];
            // The channels are written back in B, G, R, A order.
            p[0] = uint8_t(Modulate(a.c[2], b.c[2], int(m)));
            p[1] = uint8_t(Modulate(a.c[1], b.c[1], int(m)));
            p[2] = uint8_t(Modulate(a.c[0], b.c[0], int(m)));
            p[3] = uint8_t(Modulate(a.c[3], b.c[3], int(m)));
        }
    }
    return true;
}

}  // namespace pvrtc
