// Compiled-texture bodies; the layout is texture_file_format.md.
#include "engine/texture_writer.h"

#include "engine/ascii_texture.h"
#include "engine/bitmap.h"

namespace Nimb {

namespace {

// Bits of the single flags byte written after the sampling settings.
enum : uint8_t { kFlagNormalMap = 1, kFlagMipMaps = 2 };

// Written as a length byte and then that many bytes, with no terminator; a 300-character hint is
// written as 255 and its first 255 bytes.
void WriteText(NIRFFile& file, const std::string& text) {
    // Options keep these at 255 characters.
    const size_t n = text.size() > 255 ? 255 : text.size();
    file.WriteU8(uint8_t(n));
    file.WriteBytes(text.data(), n);
}

// A raw bitmap is written as its data size and its bytes as stored; any other format needs a
// nonzero pixel size.
bool WriteMip(NIRFFile& file, const Bitmap& mip) {
    if (mip.Format() == kPixelRaw) {
        file.WriteU32(mip.DataSize());
        file.WriteBytes(mip.Data(), mip.DataSize());
        return true;
    }
    const uint32_t bpp = mip.BytesPerPixel();
    if (!bpp)
        return false;
    // Both sizes are taken in 64 bits, so a mip above 4 GiB is refused instead of wrapping in the
    // 32-bit size field. With width 3 and 4 bytes a pixel, a row is 12 bytes; a pitch of 16 leaves
    // 4 bytes of each row unwritten.
    const uint64_t row = uint64_t(mip.Width()) * bpp;
    const uint64_t size = row * mip.Height();
    if (size > UINT32_MAX || row > mip.Pitch())
        return false;
    file.WriteU32(uint32_t(size));
    // Rows packed: the pitch of an aliased bitmap may be wider.
    for (uint32_t y = 0; y < mip.Height(); ++y)
        file.WriteBytes(mip.Row(y), size_t(row));
    return true;
}

}  // namespace

bool WriteTextureBody(NIRFFile& file, AsciiTextureResource& texture) {
    const int format = texture.GetFormat();
    uint32_t width = 0, height = 0;
    texture.GetSize(width, height);
    const uint32_t faces = texture.Depth();
    const uint32_t mips = texture.GetNumMipLevels();
    const TextureSettings& s = texture.Settings();

    // The header fields go out in this fixed order ahead of the pixel data.
    file.WriteU32(uint32_t(format));
    file.WriteU32(width);
    file.WriteU32(height);
    file.WriteU32(faces);
    file.WriteU32(mips);
    file.WriteU8(s.magFilter);
    file.WriteU8(s.minFilter);
    file.WriteU8(s.mipFilter);
    file.WriteU8(s.anisotropy);
    file.WriteU8(s.wrapS);
    file.WriteU8(s.wrapT);
    file.WriteU8(uint8_t((s.normalMap ? kFlagNormalMap : 0) | (s.useMipMaps ? kFlagMipMaps : 0)));
    file.WriteU8(uint8_t(texture.AlphaKind()));
    WriteText(file, s.hint);
    WriteText(file, s.alphaHint);

    // Faces outside, levels inside: all of face 0's levels come before face 1's.
    for (uint32_t face = 0; face < faces; ++face) {
        for (uint32_t level = 0; level < mips; ++level) {
            // Each level halves the sides, never below 1: a 256 x 64 texture's level 7 is 2 x 1.
            const uint32_t w = width >> level ? width >> level : 1;
            const uint32_t h = height >> level ? height >> level : 1;
            auto mip = texture.GetMip(level, face, w, h);
            // The first missing or unwritable mip stops the body; what was already written stays
            // in the file.
            if (!mip || !WriteMip(file, *mip))
                return false;
        }
    }
    // Single writes are not checked, so a failure at any earlier write shows only here.
    return !file.Failed();
}

}  // namespace Nimb
