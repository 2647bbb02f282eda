// Nimb::AsciiTextureResource: the engine's texture-description resource. It
// reads a description (name.texture.txt), loads the source images it names
// and answers the texture writer's questions (size, format, mips, settings).
//
// Description format: text lines, each at most 511 characters (a longer line
// goes on as the next line). A line starting with "Primary=" or "Alpha="
// (exact case) names the primary or the alpha image: the rest of the line,
// CR and LF cut, the last such line of each kind winning. The image is looked
// up in lower case in the description's folder (then without regard to case).
// Any other line "Key=Value" sets a texture option; keys compare without
// regard to case, blanks around key and value are dropped, unknown keys are
// ignored, and lines that start with ';', '#' or "//" are comments:
//
//   Hint=<text>        usage hint, kept as lower-case text (255 at most)
//   AlphaHint=<text>   alpha usage hint, likewise
//   Anisotropy=<n>     1 to 16
//   AutoMip=none|box|auto      none: no mip maps
//   MagFilter=point|linear|anisotropic   (MinFilter likewise)
//   MipFilter=none|point|linear
//   Tile=st|s|t|none   which directions repeat (the others clamp); default st
//   CompressionKind=0|1|2|3|auto   0 none, 1 to 3 the block-compression
//                      grades; auto (the default) leaves it to the converter
//   NormalMap=yes|no   the normal-map hint
//   ModifyMap=<n>      0 to 255; 1 inverts the green channel
//   MipMaps=<n>        the most mip levels kept, 0 (default) all
// A known key with a value outside its list fails the load.
//
// Alpha: with an alpha image its brightness ((r + g + b) / 3) becomes the
// texture's alpha (both images must have the same size); otherwise the
// primary image's own alpha channel, if any. The alpha kind is 0 when there
// is no alpha or every alpha byte is 255, 2 when the alpha bytes are only 0
// and 255, and 1 when they are graded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/bitmap.h"
#include "engine/config_data.h"
#include "engine/resource.h"

namespace Nimb {

class Display;  // the render display; the null renderer has none

// Reads description text: the primary and alpha image names (left as they
// were when the text names none) and every other "Key=Value" line, in order,
// as children of record.
void ParseTextureDescription(const std::string& text, std::string& primary, std::string& alpha,
                             ConfigData& record);

// The number of mip levels a display keeps for a texture of that size: the
// full chain down to 1 x 1.
uint32_t DisplayMipCount(uint32_t width, uint32_t height);

enum TextureFilter : uint8_t {
    kFilterNone = 0,
    kFilterPoint = 1,
    kFilterLinear = 2,
    kFilterAnisotropic = 3
};
enum TextureWrap : uint8_t { kWrapClamp = 1, kWrapRepeat = 2 };

// Alpha kinds.
enum : int8_t { kAlphaUnknown = -1, kAlphaNone = 0, kAlphaGraded = 1, kAlphaOneBit = 2 };
// The compression kind that leaves the choice to the converter's option.
constexpr int8_t kCompressionByOption = -1;

struct TextureSettings {
    std::string hint;
    std::string alphaHint;
    uint8_t anisotropy = 1;
    uint8_t magFilter = kFilterLinear;
    uint8_t minFilter = kFilterLinear;
    uint8_t mipFilter = kFilterLinear;
    uint8_t wrapS = kWrapRepeat;
    uint8_t wrapT = kWrapRepeat;
    bool useMipMaps = true;
    uint32_t mipLimit = 0;  // 0: every level
    bool normalMap = false;
    uint8_t modifyMap = 0;
};

class AsciiTextureResource : public Resource {
public:
    AsciiTextureResource(const PString& name, ResourceDatabase* database);
    ~AsciiTextureResource() override;

    // Reads the description at the kernel path and the headers of its
    // images: 0 success, 1 failure (LastError says why).
    int LoadTxt(const char* path) override;
    // The output size; the base answers the source image's size.
    virtual void GetSize(uint32_t& width, uint32_t& height);
    // Locks the mips, writes the compiled file to the kernel path and
    // unlocks.
    virtual bool SaveCompiled(const char* path, Display* display);
    // The format the writer records; the same as GetCompressionFormat.
    virtual int GetFormat();
    // The display format of the output; the base stores pixels uncompressed:
    // 3 when opaque, else 1.
    virtual int GetCompressionFormat();
    virtual uint32_t GetNumMipLevels();
    // Loads the source images (counted: the first lock loads, the last
    // unlock frees).
    virtual bool GetMipLock();
    // Mip `level` of face `face` at the given size (0 x 0: the base's size
    // for that level); null when not locked or out of range.
    virtual std::unique_ptr<Bitmap> GetMip(uint32_t level, uint32_t face, uint32_t width,
                                           uint32_t height);
    virtual bool GetMipUnlock();
    // Settings from the engine's configuration; the base has none to read.
    virtual bool LoadConfigData(const ConfigData& data);

    // Applies every texture option of the record (names as in the
    // description); false at the first value that is not allowed.
    [[nodiscard]] bool ApplyTextureOptions(const ConfigData& record);

    const TextureSettings& Settings() const { return settings_; }
    int8_t AlphaKind() const { return alphaKind_; }
    int8_t CompressionKind() const { return compressionKind_; }
    // Number of faces (slices): 1 once a description with a primary image
    // is loaded, else 0.
    uint32_t Depth() const { return depth_; }
    uint32_t SourceWidth() const { return width_; }
    uint32_t SourceHeight() const { return height_; }
    // Mip levels the description allows.
    uint32_t OwnMipCount() const;
    bool IsLocked() const { return locks_ > 0; }
    const std::string& PrimaryPath() const { return primaryPath_; }
    const std::string& AlphaPath() const { return alphaPath_; }
    const std::string& LastError() const { return lastError_; }

protected:
    // Writes the compiled texture through the texture writer: root names a
    // data folder (null: none). False when the file cannot be opened or
    // written.
    bool WriteCompiled(const char* root, const char* path);

    int8_t alphaKind_ = kAlphaUnknown;
    int8_t compressionKind_ = kCompressionByOption;
    TextureSettings settings_;
    std::string lastError_;

private:
    bool LoadSource();

    std::string primaryPath_;  // file-system paths of the images
    std::string alphaPath_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t depth_ = 0;
    uint32_t locks_ = 0;
    std::unique_ptr<Bitmap> source_;
};

}  // namespace Nimb
