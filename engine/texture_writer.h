// The engine's texture writer: lays out the body of a compiled texture
// ("FTMM" in a NIRF container) from a texture resource's answers. The body is
// described byte for byte in texture_file_format.md beside this file.
#pragma once

#include <cstdint>

#include "engine/nirf.h"

namespace Nimb {

class AsciiTextureResource;

// The NIRF type tag of compiled textures (0x46544D4D).
constexpr uint32_t kTextureTag = MakeTag('F', 'T', 'M', 'M');

// Writes the body after the NIRF header: format, size, faces, mip count,
// the sampling settings, then every face's mips from the largest. The
// resource's mips must be locked. False when a mip is missing or a write
// failed.
[[nodiscard]] bool WriteTextureBody(NIRFFile& file, AsciiTextureResource& texture);

}  // namespace Nimb
