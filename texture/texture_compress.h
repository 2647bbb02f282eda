// TextureCompress: turns one 32-bit source bitmap (one face of a texture,
// already at its output size) into the chain of mip images of one output
// display format, largest first. The uncompressed formats are produced here;
// the block formats come from the back-end of the target list's family:
//   "dxtc"          NVIDIA Texture Tools (DXT1, DXT3, DXT5 with its mips)
//   "pvrtc", "ios"  the PVRTC tool (PVRTexTool.exe), whole chain in one run;
//                   with "atc" listed too, the ATC tool (TheCompressonator.exe)
//                   level by level
//   "etc1"          the ETC1 kit, level by level
//   "atc"           the ATC kit, level by level
// Compressed levels are raw (pixel format 5) bitmaps of the level's size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/bitmap.h"
#include "engine/kernel/mutex.h"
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
    // first (not for ETC1, which drops alpha). False when the format cannot be
    // produced for these targets or a back-end fails; images made before a
    // failure stay.
    [[nodiscard]] bool Compress(Nimb::Bitmap& source, const TextureFormatList& targets, int format,
                                bool outputAlpha, bool wrap, bool normalMap, bool mipMaps);

    // One level through the list's level back-end: the tool with "pvrtc" or
    // "ios", else ETC1 with "etc1", else ATC with "atc"; false otherwise.
    [[nodiscard]] bool CompressLevel(Nimb::Bitmap& bitmap, int format);
    // Whether the tool writes the whole chain: "pvrtc" or "ios" listed, "atc" not.
    bool ToolMakesMips() const;

    [[nodiscard]] bool CompressEtc1(const Nimb::Bitmap& bitmap);
    [[nodiscard]] bool CompressAtc(const Nimb::Bitmap& bitmap, int format);
    [[nodiscard]] bool CompressWithTool(const Nimb::Bitmap& bitmap, int format);

    // The library's format for a DXT format id: 10 is DXT1 (1), or DXT1 with
    // alpha (2) when the output keeps alpha; 11 DXT3 (3); 12 DXT5 (4); any
    // other id DXT1.
    static int LibraryFormat(int format, bool outputAlpha);
    // NVIDIA Texture Tools at its fastest quality instead of production;
    // tests that only need a valid file.
    static void SetFastestQualityForTest(bool fastest);
    // True when DXT output depends on nothing but the input: the installed
    // NVIDIA Texture Tools is the build whose unset colour index the back-end
    // repairs (see nvtt_index_repair.h).
    static bool DxtOutputRepeatable();

    // NVIDIA Texture Tools' text of this object's last failed compression;
    // empty when it has none (the kits and tools leave no text).
    const std::string& LibraryError() const { return libraryError_; }
    void SetLibraryError(std::string text) { libraryError_ = std::move(text); }

    uint32_t MipCount() const { return uint32_t(mips_.size()); }
    // Null beyond the last mip.
    const Nimb::Bitmap* Mip(uint32_t level) const {
        return level < mips_.size() ? mips_[level].get() : nullptr;
    }
    void AppendMip(std::unique_ptr<Nimb::Bitmap> mip) { mips_.push_back(std::move(mip)); }

private:
    bool CompressUncompressed(const Nimb::Bitmap& source, int pixelFormat);
    bool CompressNvtt(const Nimb::Bitmap& source, int format, bool outputAlpha, bool wrap,
                      bool normalMap, bool mipMaps);

    TextureFormatList targets_;
    std::vector<std::unique_ptr<Nimb::Bitmap>> mips_;
    std::string libraryError_;
    // Held while the ATC tool runs for this object.
    Nimb::Mutex mutex_;
};
