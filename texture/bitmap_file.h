// Writing a 32-bit bitmap to an image file for the outside tools: BMP
// (32 bits a pixel, rows bottom up) or TGA (uncompressed, 32 bits, rows top
// down), chosen by the file name's extension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/bitmap.h"

namespace texture_files {

// The file's bytes; empty for a bitmap that is not 32-bit.
std::vector<uint8_t> EncodeBmp(const Nimb::Bitmap& bitmap);
std::vector<uint8_t> EncodeTga(const Nimb::Bitmap& bitmap);

// Writes ".tga" names as TGA and every other name as BMP. False when the
// bitmap cannot be encoded or the file cannot be written.
[[nodiscard]] bool SaveBitmapFile(const std::string& path, const Nimb::Bitmap& bitmap);

}  // namespace texture_files
