// The ETC1 compression kit: encodes a 24-bit image (bytes R, G, B) into ETC1
// blocks, backed by Android's libETC1. Each 4 x 4 block is 8 bytes, its two
// 32-bit halves most significant byte first; blocks row by row, left to
// right; the image is extended to multiples of 4 by the encoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::etc1_kit {

// Bytes of the encoded image: 8 per 4 x 4 block.
uint32_t EncodedSize(uint32_t width, uint32_t height);
// Encodes rows `stride` bytes apart into out, which holds EncodedSize bytes.
// False for an empty image, a stride below width * 3 or a short output.
[[nodiscard]] bool EncodeImage(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t stride,
                               uint8_t* out, size_t outSize);
// Decodes EncodedSize bytes into rows `stride` bytes apart (3 bytes a pixel).
[[nodiscard]] bool DecodeImage(const uint8_t* blocks, size_t size, uint32_t width, uint32_t height,
                               uint8_t* rgb, uint32_t stride);

}  // namespace platform::etc1_kit
