// TextureCompress: turns one 32-bit source bitmap (one face of a texture,
// already at its output size) into the chain of mip images of one output
// display format, largest first. The uncompressed formats are produced here;
// the block-compressing back-ends plug in behind CompressLevel.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/bitmap.h"
#include "texture/texture_format_list.h"

class TextureCompress {
public:
    TextureCompress() = default;
    virtual ~TextureCompress() = default;
    TextureCompress(const TextureCompress&) = delete;
    TextureCompress& operator=(const TextureCompress&) = delete;

    // Fills the mip images for format id `format` (1, 3, 5 uncompressed; the
    // block formats through the back-ends). The source must have pixel format
    // 2 or 3; with format 3, or a format-3 source, its alpha bytes become 0xFF
    // first. False when the format cannot be produced for these targets.
    [[nodiscard]] bool Compress(Nimb::Bitmap& source, const TextureFormatList& targets, int format,
                                bool outputAlpha, bool wrap, bool normalMap, bool mipMaps);

    uint32_t MipCount() const { return uint32_t(mips_.size()); }
    // Null beyond the last mip.
    const Nimb::Bitmap* Mip(uint32_t level) const {
        return level < mips_.size() ? mips_[level].get() : nullptr;
    }

private:
    TextureFormatList targets_;
    std::vector<std::unique_ptr<Nimb::Bitmap>> mips_;
};
