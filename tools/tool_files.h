// File helpers of the stand-in compression tools: reading a source image and
// writing the output file in one piece.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/bitmap.h"

namespace tool_files {

// The image as a 32-bit bitmap; null with a message on standard error.
std::unique_ptr<Nimb::Bitmap> LoadSource(const std::string& path);
// Writes the bytes as a new file; false with a message on standard error.
[[nodiscard]] bool WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace tool_files
