// The engine's bitmap writer: saves a bitmap of pixel format 1, 2 or 3 as an
// image file whose encoding follows the file name's extension (".jpg" and
// ".jpeg" JPEG through TurboJPEG, ".png" PNG through libpng, ".bmp" an
// uncompressed 24-bit BMP).
#pragma once

#include <string>

#include "engine/bitmap.h"

namespace Nimb {

// JPEG quality of saved images.
constexpr int kJpegSaveQuality = 90;

// Writes the file (a kernel path); false with a reason for an unknown
// extension, a raw bitmap, a failed encoding or a failed write. A failed
// write may leave a partial file behind.
[[nodiscard]] bool SaveImageFile(const Bitmap& bitmap, const char* path, std::string* error);

}  // namespace Nimb
