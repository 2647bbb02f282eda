// Texture compression: the uncompressed mip chains.
#include "texture/texture_compress.h"

namespace {

// Pixel format of the uncompressed chain for each uncompressed format id.
const struct {
    int format;
    int pixelFormat;
} kUncompressed[] = {
    {1, Nimb::kPixelBGRA32},
    {3, Nimb::kPixelBGRX32},
    {5, Nimb::kPixelRGB24},
};

}  // namespace

bool TextureCompress::Compress(Nimb::Bitmap& source, const TextureFormatList& targets, int format,
                               bool, bool, bool, bool) {
    targets_ = targets;
    mips_.clear();
    if (source.Format() != Nimb::kPixelBGRA32 && source.Format() != Nimb::kPixelBGRX32)
        return false;
    const bool etc1 = targets_.Contains(texture_targets::kEtc1) && format == 28;
    if (!etc1 && (source.Format() == Nimb::kPixelBGRX32 || format == 3)) {
        for (uint32_t y = 0; y < source.Height(); ++y) {
            uint8_t* p = source.Row(y) + 3;
            for (uint32_t x = 0; x < source.Width(); ++x, p += 4)
                *p = 0xFF;
        }
    }
    for (const auto& u : kUncompressed) {
        if (u.format != format)
            continue;
        // The whole chain, whatever the mip-maps setting: the writer takes as
        // many levels as the texture keeps.
        auto level = source.ConvertedCopy(u.pixelFormat);
        while (level) {
            const uint32_t w = level->Width(), h = level->Height();
            auto next =
                w <= 1 && h < 2 ? nullptr : level->ScaledCopy(w / 2 ? w / 2 : 1, h / 2 ? h / 2 : 1);
            mips_.push_back(std::move(level));
            if (w <= 1 && h < 2)
                return true;
            level = std::move(next);
        }
        return false;
    }
    // Block-compressed formats need a back-end this build does not have.
    return false;
}
