// The two image tests of the texture checks, done with as little decoding as
// they allow: the size comes from the image header alone, and the
// uniform-colour test stops at the first pixel that differs from the first
// one (PNG rows are decoded one at a time for it; other formats are decoded
// whole and then compared).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace VETLib {

// Each side of a texture image must be 0 or a power of two.
constexpr bool IsPowerOfTwoOrZero(uint32_t side) { return (side & (side - 1)) == 0; }

// True when each of the width x height pixels equals the first one, byte for
// byte over bytesPerPixel; rows lie pitch bytes apart. An image without
// pixels counts as uniform.
bool IsUniformColour(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                     uint32_t pitch);

// The size an image file's header states, within the image loaders' caps;
// false when the file cannot be read or its header is refused.
[[nodiscard]] bool ReadTextureImageSize(const std::string& path, uint32_t& width, uint32_t& height);

enum class UniformScan { Uniform, Varied, Unloadable };
// Reads the header's size and loads the image (within the loaders' caps) only
// as far as the uniform-colour answer needs.
UniformScan ScanTextureImage(const std::string& path, uint32_t& width, uint32_t& height);
// The same for an image file's bytes.
UniformScan ScanTextureImageBytes(const uint8_t* data, size_t size, uint32_t& width,
                                  uint32_t& height);

}  // namespace VETLib
