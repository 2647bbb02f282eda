// Image files of texture sources: BMP, TGA, PNG and JPEG, decoded into 32-bit
// bitmaps (pixel format 2 when the file carries alpha, 3 otherwise).
//
// Decoding is done by Debian's libraries: libpng (PNG), libjpeg-turbo's
// TurboJPEG interface (JPEG) and stb_image (BMP, TGA). Before any of them
// allocates pixel memory, the header's width and height are read and checked
// against the caps and against the file: an uncompressed picture must be
// wholly present, a compressed one may not claim more pixels than its
// encoding could produce from the bytes there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/bitmap.h"

namespace Nimb {

enum class ImageKind { Unknown, Bmp, Tga, Png, Jpeg };

struct ImageLimits {
    uint32_t maxSide = Bitmap::kMaxSide;
    uint64_t maxPixels = Bitmap::kMaxPixels;
};

// Files larger than this are not read.
constexpr uint64_t kMaxImageFileBytes = uint64_t(256) << 20;

// The kind by the file's signature; TGA, which has none, for anything else
// of at least a TGA header's size.
ImageKind SniffImageKind(const uint8_t* data, size_t size);

// The picture's size as its header states it, checked against the limits and
// the data; false with a reason when the header is unreadable or refused.
[[nodiscard]] bool ReadImageHeader(const uint8_t* data, size_t size, const ImageLimits& limits,
                                   uint32_t& width, uint32_t& height, std::string* error);

// Null with a reason on failure.
std::unique_ptr<Bitmap> DecodeImage(const uint8_t* data, size_t size, std::string* error,
                                    const ImageLimits& limits = {});
// Reads the file (a kernel path) and decodes it.
std::unique_ptr<Bitmap> LoadImageFile(const char* path, std::string* error,
                                      const ImageLimits& limits = {});
// The same for a path inside the data folder root (null or empty: none).
std::unique_ptr<Bitmap> LoadImageFile(const char* root, const char* path, std::string* error,
                                      const ImageLimits& limits = {});

}  // namespace Nimb
