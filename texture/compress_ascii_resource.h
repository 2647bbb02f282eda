// CompressAsciiResource: the resource type of "convert-tex.txt" names. It
// reads a texture description through the engine's description resource and
// answers the texture writer so that the compiled file holds the texture in
// the compressed format chosen for a list of targets:
//   - the maximum output size follows the targets, the "MaxTextureSize"
//     option and, for Android editions, the engine's settings;
//   - the converter's options are defaults for the description, or override
//     it with "forceOptions";
//   - the format follows the targets, the compression kind, the alpha kind,
//     the output size and the "Compression" option.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ascii_texture.h"
#include "engine/options.h"
#include "texture/texture_compress.h"
#include "texture/texture_format_list.h"

// Display format ids of compiled textures.
namespace texture_format {
constexpr int kUncompressed = 1;        // 32-bit with alpha
constexpr int kUncompressedOpaque = 3;  // 32-bit, alpha forced opaque
constexpr int kDxt1 = 10;
constexpr int kDxt3 = 11;
constexpr int kDxt5 = 12;
constexpr int kPvrtc4 = 23;
constexpr int kPvrtc4Alpha = 24;
constexpr int kAtc = 25;
constexpr int kAtcExplicitAlpha = 26;
constexpr int kAtcInterpolatedAlpha = 27;
constexpr int kEtc1 = 28;
}  // namespace texture_format

class CompressAsciiResource : public Nimb::AsciiTextureResource {
public:
    static constexpr uint32_t kDefaultMaxSize = 2048;
    // The resource type this class serves.
    static constexpr const char* kExtension = "convert-tex.txt";
    static constexpr const char* kTypeId = "A6805E60-4C54-1278-1111-00010251467D";

    CompressAsciiResource(const Nimb::PString& name, Nimb::ResourceDatabase* database);
    ~CompressAsciiResource() override;

    // Copies the list and sets the default maximum size for it: 512 x 512
    // with both "android" and "dxtc", else 256 x 256 with "ios" or "android",
    // else 2048 x 2048.
    void SetTargets(const TextureFormatList& targets);
    // The converter's option set, kept by pointer; set before LoadTxt.
    void SetOptions(const Nimb::Options* options) { options_ = options; }
    // Compresses the mips the caller has locked through the base and writes
    // the compiled file inside the named data folder. Does not unlock.
    [[nodiscard]] bool SaveToDatabase(const char* databaseName, const char* relativePath);

    int LoadTxt(const char* path) override;
    void GetSize(uint32_t& width, uint32_t& height) override;
    bool SaveCompiled(const char* path, Nimb::Display* display) override;
    int GetFormat() override;
    // Also sets OutputAlpha.
    int GetCompressionFormat() override;
    uint32_t GetNumMipLevels() override;
    bool GetMipLock() override;
    // A bitmap that refers to the compressed data (which stays here); null
    // beyond the last face or level or for an empty level.
    std::unique_ptr<Nimb::Bitmap> GetMip(uint32_t level, uint32_t face, uint32_t width,
                                         uint32_t height) override;
    bool GetMipUnlock() override;
    bool LoadConfigData(const Nimb::ConfigData& data) override;

    const TextureFormatList& Targets() const { return targets_; }
    bool ForceOptions() const { return forceOptions_; }
    bool OutputAlpha() const { return outputAlpha_; }
    uint32_t MaxWidth() const { return maxWidth_; }
    uint32_t MaxHeight() const { return maxHeight_; }
    uint32_t CompressedFaces() const { return uint32_t(faces_.size()); }
    // The library's text of this resource's last failed compression (see
    // TextureCompress::LibraryError); empty when none.
    const std::string& CompressionError() const { return compressionError_; }

private:
    struct Slot {
        int format;
        bool alpha;
    };
    // The "Compression" option's formats for the alpha kinds 0, 2 and 1.
    void ReadCompressionOption(Slot slots[3]) const;
    // Scales, modifies and compresses every face of the locked source.
    bool CompressLockedMips();

    std::vector<std::unique_ptr<TextureCompress>> faces_;
    std::string compressionError_;
    const Nimb::Options* options_ = nullptr;
    TextureFormatList targets_;
    bool forceOptions_ = false;
    bool outputAlpha_ = false;
    uint32_t maxWidth_ = kDefaultMaxSize;
    uint32_t maxHeight_ = kDefaultMaxSize;
};
