// A basic PVRTC encoder, 4 bits a pixel, for square textures whose side is a
// power of two (levels below 8 x 8 are encoded enlarged to 8 x 8, the
// format's least size).
//
// Each 4 x 4 block is 8 bytes, blocks in Morton order (bit 2i of the index
// from the block row, bit 2i + 1 from the column): a u32 LE of 2-bit
// modulation values (pixel x, y at bit 2 * (4 * y + x)), then a u32 LE of
// colours: bit 0 the modulation mode (0 here: weights 0, 3/8, 5/8, 1),
// bits 1..15 colour A, bits 16..31 colour B. A colour whose top bit is set
// is opaque (A: R5 G5 B4, B: R5 G5 B5), else translucent (A: A3 R4 G4 B3,
// B: A3 R4 G4 B4). A pixel's two colours are the bilinear blend of the four
// blocks around it (block colours sit at the blocks' centres, wrapping at
// the edges); its modulation value picks a point between them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/bitmap.h"

namespace pvrtc {

constexpr uint32_t kMinSide = 8;

// Whether side is a power of two (1, 2, 4 ...).
bool IsPowerOfTwo(uint32_t side);
// Bytes of one encoded level of the given side: max(side * side / 2, 32).
uint32_t LevelBytes(uint32_t side);
// Encodes a square 32-bit bitmap whose side is a power of two; appends the
// level's bytes. False for any other bitmap.
[[nodiscard]] bool EncodeLevel(const Nimb::Bitmap& bitmap, std::vector<uint8_t>& out);
// Decodes one level of the given side (at least 8) into B, G, R, A pixels.
[[nodiscard]] bool DecodeLevel(const uint8_t* data, size_t size, uint32_t side,
                               std::vector<uint8_t>& bgra);

}  // namespace pvrtc
