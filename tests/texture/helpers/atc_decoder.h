// Test helper: an ATC decoder written from the format's public description
// (independent of the kit's encoder), for the RGB, explicit-alpha and
// interpolated-alpha blocks. Output: R, G, B, A bytes, rows top down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace atc_test {

// kRgb blocks are 8 bytes; the alpha kinds are 16, an 8-byte alpha half before the colour half.
enum Kind { kRgb, kExplicitAlpha, kInterpolatedAlpha };

// Widens 5 bits to 8 by copying the top bits into the low ones: 31 becomes 255, 0 stays 0.
inline int Ex5(int v) { return (v << 3) | (v >> 2); }
inline int Ex6(int v) { return (v << 2) | (v >> 4); }
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Decodes one colour block into 16 RGB triples.
inline void DecodeColour(const uint8_t* b, int out[16][3]) {
    // Both endpoints are little-endian 16-bit words; c0 is read as 5:5:5 with its top bit as a
    // mode flag, c1 as 5:6:5.
    const uint32_t c0 = b[0] | b[1] << 8, c1 = b[2] | b[3] << 8;
    const int a[3] = {Ex5(c0 >> 10 & 31), Ex5(c0 >> 5 & 31), Ex5(c0 & 31)};
    const int z[3] = {Ex5(c1 >> 11 & 31), Ex6(c1 >> 5 & 63), Ex5(c1 & 31)};
    int pal[4][3];
    for (int k = 0; k < 3; ++k) {
        // Flag set: black, a minus z / 4 clamped at 0, a, z; a = 200, z = 100 gives 0, 175, 200,
        // 100.
        if (c0 & 0x8000) {
            pal[0][k] = 0;
            const int d = a[k] - z[k] / 4;
            pal[1][k] = d < 0 ? 0 : d;
            pal[2][k] = a[k];
        } else {
            pal[0][k] = a[k];
            // Otherwise the middle entries lie 3/8 and 5/8 of the way: a = 200, z = 100 gives 162
            // and 137.
            pal[1][k] = (5 * a[k] + 3 * z[k]) / 8;
            pal[2][k] = (3 * a[k] + 5 * z[k]) / 8;
        }
        pal[3][k] = z[k];
    }
    // Two bits per pixel, pixel 0 lowest; Decode places pixel i at column i % 4, row i / 4.
    const uint32_t idx = Le32(b + 4);
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 3; ++k)
            out[i][k] = pal[idx >> (2 * i) & 3][k];
}

inline void DecodeAlpha(Kind kind, const uint8_t* b, int out[16]) {
    const uint64_t bits = uint64_t(Le32(b)) | uint64_t(Le32(b + 4)) << 32;
    if (kind == kExplicitAlpha) {
        // Four bits per pixel times 17: 15 gives 255, 8 gives 136.
        for (int i = 0; i < 16; ++i)
            out[i] = int(bits >> (4 * i) & 15) * 17;
        return;
    }
    const int a0 = b[0], a1 = b[1];
    int pal[8] = {a0, a1};
    // Ordered endpoints give six steps in sevenths; otherwise four in fifths plus 0 and 255, e.g.
    // a0 = 100, a1 = 200 gives 120, 140, 160, 180.
    if (a0 > a1) {
        for (int i = 1; i < 7; ++i)
            pal[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i < 5; ++i)
            pal[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        pal[6] = 0;
        pal[7] = 255;
    }
    const uint64_t idx = bits >> 16;
    for (int i = 0; i < 16; ++i)
        out[i] = pal[idx >> (3 * i) & 7];
}

// False when the data is too short for the image.
inline bool Decode(Kind kind, const uint8_t* data, size_t size, uint32_t w, uint32_t h,
                   std::vector<uint8_t>& rgba) {
    const size_t block = kind == kRgb ? 8 : 16;
    // Sides round up to whole blocks: 6 x 6 needs 2 x 2 blocks.
    const uint32_t bw = (w + 3) / 4, bh = (h + 3) / 4;
    if (size < size_t(bw) * bh * block)
        return false;
    rgba.assign(size_t(w) * h * 4, 0);
    for (uint32_t by = 0; by < bh; ++by) {
        for (uint32_t bx = 0; bx < bw; ++bx) {
            const uint8_t* b = data + (size_t(by) * bw + bx) * block;
            int alpha[16];
            for (int& a : alpha)
                a = 255;
            if (kind != kRgb) {
                DecodeAlpha(kind, b, alpha);
                b += 8;
            }
            int rgb[16][3];
            DecodeColour(b, rgb);
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                // Edge blocks past the image's sides are dropped.
                if (x >= w || y >= h)
                    continue;
                uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
                p[0] = uint8_t(rgb[i][0]);
                p[1] = uint8_t(rgb[i][1]);
                p[2] = uint8_t(rgb[i][2]);
                p[3] = uint8_t(alpha[i]);
            }
        }
    }
    return true;
}

}  // namespace atc_test
