// ETC1 through libETC1 (Android's encoder, Apache-2.0).
#include "platform/etc1/etc1_kit.h"

#include <android/ETC1/etc1.h>

namespace platform::etc1_kit {

namespace {

// Capping each side at 16384 also keeps width * 3 in Valid far below the uint32_t limit.
constexpr uint32_t kMaxSide = 16384;

bool Valid(uint32_t width, uint32_t height, uint32_t stride) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
           stride >= width * 3;
}

}  // namespace

uint32_t EncodedSize(uint32_t width, uint32_t height) {
    return etc1_get_encoded_data_size(width, height);
}

bool EncodeImage(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t stride, uint8_t* out,
                 size_t outSize) {
    // outSize is checked against EncodedSize so the encoder cannot write past out; a 5 x 5 image,
    // for example, is padded to 8 x 8, four blocks, 32 bytes.
    if (!rgb || !out || !Valid(width, height, stride) || outSize < EncodedSize(width, height))
        return false;
    // 3 is the bytes per pixel, and libETC1 returns 0 on success.
    return etc1_encode_image(rgb, width, height, 3, stride, out) == 0;
}

bool DecodeImage(const uint8_t* blocks, size_t size, uint32_t width, uint32_t height, uint8_t* rgb,
                 uint32_t stride) {
    // The same size check keeps the decoder from reading past the end of blocks.
    if (!blocks || !rgb || !Valid(width, height, stride) || size < EncodedSize(width, height))
        return false;
    return etc1_decode_image(blocks, rgb, width, height, 3, stride) == 0;
}

}  // namespace platform::etc1_kit
