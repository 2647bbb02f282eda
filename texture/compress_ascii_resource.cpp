// Texture description compiler: size limits, option handling, the choice of
// the output format and the compression of the locked mips.
#include "texture/compress_ascii_resource.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/config_data.h"
#include "engine/kernel/ascii.h"

namespace tf = texture_format;
namespace tt = texture_targets;

namespace {

// Options the converter hands on to the description as texture options.
const char* const kForwardedOptions[] = {"Hint",      "AlphaHint", "Anisotropy", "AutoMip",
                                         "MagFilter", "MinFilter", "MipFilter",  "Tile"};

// Android editions and their size settings; the first edition in the
// targets wins.
const struct {
    // Target name that selects this row.
    const char* edition;
    // Key in the "Texture" section whose signed value shifts both maxima.
    const char* biasKey;
    // Key in the "Texture" section whose value caps both maxima.
    const char* sizeKey;
} kAndroidEditions[] = {
    {tt::kZekw, "AndroidZEKWMaxTextureBias", "AndroidZEKWMaxTextureSize"},
    {tt::kVelmar, "AndroidVelmarMaxTextureBias", "AndroidVelmarMaxTextureSize"},
    {tt::kPilotix, "AndroidPilotixMaxTextureBias", "AndroidPilotixMaxTextureSize"},
};

// "Compression" values: the format without and with "atc" in the targets.
const struct {
    const char* name;
    // Format used when the targets lack "atc".
    int dxtc;
    int atc;
    // Whether the slot reports alpha in the output.
    bool alpha;
} kCompressionValues[] = {
    {"dxt1", tf::kDxt1, tf::kAtc, false},
    {"dxt1a", tf::kDxt1, tf::kAtcExplicitAlpha, true},
    {"dxt3", tf::kDxt3, tf::kAtcExplicitAlpha, true},
    {"dxt5", tf::kDxt5, tf::kAtcInterpolatedAlpha, true},
    {"none", tf::kUncompressed, tf::kUncompressed, true},
};

// The unsigned number at the start of the text, 0 when there is none.
uint32_t LeadingNumber(const std::string& text) {
    // strtoull stops at the first non-digit, so "512x256" gives 512 and "abc" gives 0; a leading
    // minus or a value past 32 bits also gives 0 rather than wrapping.
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    return text.empty() || text[0] == '-' || v > UINT32_MAX ? 0 : uint32_t(v);
}

// The largest power of two not above n (n > 0).
uint32_t FloorPowerOfTwo(uint32_t n) {
    // Comparing p with n / 2 keeps p from overflowing; for n = 100, p runs 1, 2, 4, … 64 and stops
    // because 64 > 50.
    uint32_t p = 1;
    while (p <= n / 2)
        p <<= 1;
    return p;
}

}  // namespace

CompressAsciiResource::CompressAsciiResource(const Nimb::PString& name,
                                             Nimb::ResourceDatabase* database)
    : AsciiTextureResource(name, database) {}

CompressAsciiResource::~CompressAsciiResource() = default;

// Resets both maxima from the targets: Android with DXTC gives 512, iOS or Android alone gives
// 256, and anything else gives kDefaultMaxSize. A MaxTextureSize read by LoadTxt therefore only
// survives when SetTargets runs first.
void CompressAsciiResource::SetTargets(const TextureFormatList& targets) {
    targets_ = targets;
    uint32_t size = kDefaultMaxSize;
    if (targets_.Contains(tt::kAndroid) && targets_.Contains(tt::kDxtc))
        size = 512;
    else if (targets_.Contains(tt::kIos) || targets_.Contains(tt::kAndroid))
        size = 256;
    maxWidth_ = maxHeight_ = size;
}

int CompressAsciiResource::LoadTxt(const char* path) {
    // Returns 0 on success and 1 on failure, with the reason in lastError_.
    if (!options_) {
        lastError_ = "no converter options";
        return 1;
    }
    forceOptions_ = options_->Has("forceOptions");
    if (options_->Has("MaxTextureSize")) {
        const auto values = options_->Values("MaxTextureSize");
        // A single value sets only the width maximum, leaving the height maximum as it was; a
        // value of 0 is later raised to 1 by GetSize.
        maxWidth_ = LeadingNumber(values[0]);
        if (values.size() > 1)
            maxHeight_ = LeadingNumber(values[1]);
    }
    // Forced options are applied after the description, so they win;
    // otherwise before it, as defaults that the description overrides.
    if (forceOptions_ && AsciiTextureResource::LoadTxt(path) != 0)
        return 1;
    Nimb::ConfigData record;
    // Only listed keys that the options hold are copied into the record.
    for (const char* key : kForwardedOptions)
        if (options_->Has(key))
            record.Add(key, options_->Value(key));
    if (!ApplyTextureOptions(record))
        return 1;
    if (!forceOptions_ && AsciiTextureResource::LoadTxt(path) != 0)
        return 1;
    return 0;
}

bool CompressAsciiResource::LoadConfigData(const Nimb::ConfigData& data) {
    // Only the first listed edition that the targets contain is used; the break ends the loop even
    // when the data has no "Texture" section.
    if (targets_.Contains(tt::kAndroid)) {
        for (const auto& e : kAndroidEditions) {
            if (!targets_.Contains(e.edition))
                continue;
            if (const Nimb::ConfigData* section = data.Find("Texture")) {
                int32_t bias = 0;
                if (section->GetInt(e.biasKey, bias)) {
                    // Shift counts wrap at 32, as the machine's shifts do.
                    if (bias > 0) {
                        // For example, bias 2 turns a maximum of 256 into 1024 and bias -1 turns
                        // it into 128, before the size key below can cap it.
                        const uint32_t n = uint32_t(bias) & 31;
                        maxWidth_ <<= n;
                        maxHeight_ <<= n;
                    } else if (bias < 0) {
                        const uint32_t n = (0u - uint32_t(bias)) & 31;
                        maxWidth_ >>= n;
                        maxHeight_ >>= n;
                    }
                }
                uint32_t size = 0;
                // The size setting can only lower a maximum, never raise it.
                if (section->GetUInt(e.sizeKey, size)) {
                    if (maxWidth_ > size)
                        maxWidth_ = size;
                    if (maxHeight_ > size)
                        maxHeight_ = size;
                }
            }
            break;
        }
    }
    // The base parses the data only after the maxima are adjusted.
    return AsciiTextureResource::LoadConfigData(data);
}

// A zero side from the base is returned unchanged; otherwise the size is made square for PVRTC
// where required and then scaled down to fit both maxima.
void CompressAsciiResource::GetSize(uint32_t& width, uint32_t& height) {
    AsciiTextureResource::GetSize(width, height);
    if (width == 0 || height == 0)
        return;
    if ((targets_.Contains(tt::kIos) || targets_.Contains(tt::kPvrtc)) && compressionKind_ != 0 &&
        width != height) {
        // PVRTC wants square sides; a power of two keeps every mip square too.
        width = height = FloorPowerOfTwo(width < height ? width : height);
    }
    // A bias or setting may have brought a maximum to 0: no side goes below 1.
    const uint32_t maxW = maxWidth_ ? maxWidth_ : 1;
    const uint32_t maxH = maxHeight_ ? maxHeight_ : 1;
    if (width > maxW) {
        // The height follows the same ratio, truncated: 1000 x 500 with a width maximum of 256
        // becomes 256 x 128; very thin images keep a height of at least 1.
        const uint32_t h = uint32_t(double(height) / double(width) * double(maxW));
        height = h ? h : 1;
        width = maxW;
    }
    // This runs on the already narrowed width, so both limits hold at the end.
    if (height > maxH) {
        const uint32_t w = uint32_t(double(width) / double(height) * double(maxH));
        width = w ? w : 1;
        height = maxH;
    }
}

// The three slots serve opaque, one-bit alpha and graded alpha sources, and all start uncompressed
// with alpha. PVRTC and ETC1 targets ignore the option, and the caller must make sure options_ is
// set.
void CompressAsciiResource::ReadCompressionOption(Slot slots[3]) const {
    for (int i = 0; i < 3; ++i)
        slots[i] = {tf::kUncompressed, true};
    if (targets_.Contains(tt::kIos) || targets_.Contains(tt::kPvrtc)) {
        slots[0] = {tf::kPvrtc4, false};
        slots[1] = slots[2] = {tf::kPvrtc4Alpha, true};
        return;
    }
    if (targets_.Contains(tt::kEtc1)) {
        slots[0] = {tf::kEtc1, false};
        return;
    }
    if (!targets_.Contains(tt::kDxtc) && !targets_.Contains(tt::kAtc))
        return;
    const bool atc = targets_.Contains(tt::kAtc);
    const auto values = options_->Values("Compression");
    // Values past the third are ignored, and an unknown name leaves its slot at the default. For
    // example, "dxt1 dxt5" without atc gives DXT1 opaque, DXT5 with alpha, then uncompressed.
    for (size_t i = 0; i < values.size() && i < 3; ++i) {
        const std::string v = Nimb::AsciiLowered(values[i]);
        if (v == "auto") {
            // Only in the first position; later it is ignored.
            if (i != 0)
                continue;
            if (atc) {
                slots[0] = {tf::kAtc, false};
                slots[1] = {tf::kAtcExplicitAlpha, true};
                slots[2] = {tf::kAtcInterpolatedAlpha, true};
            } else {
                slots[0] = {tf::kDxt1, false};
                slots[1] = {tf::kDxt1, true};
                slots[2] = {tf::kDxt5, true};
            }
            return;
        }
        for (const auto& c : kCompressionValues)
            if (v == c.name)
                slots[i] = {atc ? c.atc : c.dxtc, c.alpha};
    }
}

int CompressAsciiResource::GetFormat() { return GetCompressionFormat(); }

// Chooses the format in stages: the option slot for the source's alpha kind, a grade from the size
// and compressionKind_ for the first target family found, the option again if forceOptions_ is
// set, and finally the 4-pixel alignment check. outputAlpha_ is set as a side effect, so callers
// must read it after this call.
int CompressAsciiResource::GetCompressionFormat() {
    outputAlpha_ = true;
    if (!options_ || alphaKind_ == Nimb::kAlphaUnknown)
        return tf::kUncompressed;

    int optionFormat = tf::kUncompressed;
    bool optionAlpha = false;
    if (options_->Has("Compression")) {
        // This changes alphaKind_ itself, so the later stages also treat a one-bit normal map as
        // graded.
        if (settings_.normalMap && alphaKind_ == Nimb::kAlphaOneBit)
            alphaKind_ = Nimb::kAlphaGraded;
        Slot slots[3];
        ReadCompressionOption(slots);
        // Slots serve the alpha kinds 0, 2 and 1 in this order.
        const int slot = alphaKind_ == Nimb::kAlphaNone     ? 0
                         : alphaKind_ == Nimb::kAlphaOneBit ? 1
                                                            : 2;
        optionFormat = slots[slot].format;
        optionAlpha = slots[slot].alpha;
        outputAlpha_ = optionAlpha;
    }

    int result = optionFormat;
    const bool small = targets_.Contains(tt::kIos) || targets_.Contains(tt::kPvrtc) ||
                       targets_.Contains(tt::kEtc1);
    // On desktop targets 64 x 32 keeps the grade from compressionKind_, while 32 x 32, or any side
    // below 8, gives grade 0.
    const uint32_t minLongSide = small ? 8 : 64;
    uint32_t w = 0, h = 0;
    GetSize(w, h);
    const uint32_t longSide = w > h ? w : h, shortSide = w < h ? w : h;
    const int grade = longSide < minLongSide || shortSide < 8 ? 0 : compressionKind_;
    const bool alpha = alphaKind_ != Nimb::kAlphaNone;
    if (grade == 0) {
        result = alpha ? tf::kUncompressed : tf::kUncompressedOpaque;
        outputAlpha_ = alpha;
    } else if (grade >= 1 && grade <= 3) {
        // The first family the targets hold decides.
        if (targets_.Contains(tt::kAtc)) {
            // Grade 1 is handled separately, so only indexes 2 and 3 are read.
            static const int kAtcGrades[] = {0, 0, tf::kAtcExplicitAlpha,
                                             tf::kAtcInterpolatedAlpha};
            if (grade == 1) {
                result = alpha ? tf::kAtcExplicitAlpha : tf::kAtc;
                outputAlpha_ = alpha;
            } else {
                result = kAtcGrades[grade];
                outputAlpha_ = true;
            }
        } else if (targets_.Contains(tt::kDxtc)) {
            // Grades 1 to 3 select DXT1, DXT3 and DXT5.
            static const int kDxtcGrades[] = {0, tf::kDxt1, tf::kDxt3, tf::kDxt5};
            result = kDxtcGrades[grade];
            outputAlpha_ = grade == 1 ? alpha : true;
        } else if (targets_.Contains(tt::kEtc1)) {
            // ETC1 has no alpha: sources with alpha stay uncompressed.
            if (grade == 1 && !alpha) {
                result = tf::kEtc1;
                outputAlpha_ = false;
            } else {
                result = tf::kUncompressed;
                outputAlpha_ = true;
            }
        } else if (grade > 1) {
            // With no known family, the result stays the option's format.
            outputAlpha_ = true;
        }
    }
    if (forceOptions_) {
        // The forced option replaces the grade's choice, but the alignment check below still
        // applies.
        result = optionFormat;
        outputAlpha_ = optionAlpha;
    }
    // Blocks are 4 x 4 pixels: other sizes stay uncompressed.
    if (w % 4 || h % 4)
        return outputAlpha_ ? tf::kUncompressed : tf::kUncompressedOpaque;
    return result;
}

uint32_t CompressAsciiResource::GetNumMipLevels() {
    uint32_t w = 0, h = 0;
    GetSize(w, h);
    const uint32_t display = Nimb::DisplayMipCount(w, h);
    const uint32_t own = OwnMipCount();
    // The count is the smaller of the display's limit for the fitted size and the resource's own
    // count.
    return display < own ? display : own;
}

// Compresses each face at GetSize's size into faces_, indexed by face. On failure lastError_, and
// for library failures compressionError_, tell why, and faces_ keeps only the faces finished
// before the failure.
bool CompressAsciiResource::CompressLockedMips() {
    faces_.clear();
    compressionError_.clear();
    uint32_t baseW = 0, baseH = 0;
    AsciiTextureResource::GetSize(baseW, baseH);
    uint32_t w = 0, h = 0;
    GetSize(w, h);
    for (uint32_t face = 0; face < Depth(); ++face) {
        // Mip 0 is read at the base size and then scaled when the fitted size differs.
        auto bitmap = AsciiTextureResource::GetMip(0, face, baseW, baseH);
        if (!bitmap) {
            lastError_ = "source image not loaded";
            return false;
        }
        if (w != baseW || h != baseH) {
            bitmap = bitmap->ScaledCopy(w, h);
            if (!bitmap) {
                lastError_ = "out of memory";
                return false;
            }
        }
        // The compression works on the pixels in place.
        if (!bitmap->DetachAlias()) {
            lastError_ = "out of memory";
            return false;
        }
        // Modify mode 1 inverts byte 1, green in BGRA, of every pixel that is not all zero; for
        // example 200 becomes 55.
        if (settings_.modifyMap == 1 &&
            (bitmap->Format() == Nimb::kPixelBGRA32 || bitmap->Format() == Nimb::kPixelBGRX32)) {
            for (uint32_t y = 0; y < bitmap->Height(); ++y) {
                uint8_t* p = bitmap->Row(y);
                for (uint32_t x = 0; x < bitmap->Width(); ++x, p += 4)
                    if (p[0] | p[1] | p[2] | p[3])
                        p[1] = uint8_t(255 - p[1]);
            }
        }
        const bool wrap =
            settings_.wrapS == Nimb::kWrapRepeat || settings_.wrapT == Nimb::kWrapRepeat;
        // The format is fetched per face, just before Compress, because this call also sets the
        // outputAlpha_ passed to it.
        const int format = GetCompressionFormat();
        auto compress = std::make_unique<TextureCompress>();
        if (!compress->Compress(*bitmap, targets_, format, outputAlpha_, wrap, settings_.normalMap,
                                settings_.useMipMaps)) {
            lastError_ = "cannot compress to format " + std::to_string(format);
            compressionError_ = compress->LibraryError();
            return false;
        }
        faces_.push_back(std::move(compress));
    }
    return true;
}

bool CompressAsciiResource::GetMipLock() {
    if (!AsciiTextureResource::GetMipLock())
        return false;
    if (!CompressLockedMips()) {
        // The message is saved because the unlock could overwrite lastError_, and the compression
        // error is the one to report.
        const std::string why = lastError_;
        (void)GetMipUnlock();
        lastError_ = why;
        return false;
    }
    return true;
}

bool CompressAsciiResource::GetMipUnlock() {
    if (!AsciiTextureResource::GetMipUnlock())
        return false;
    // The compressed faces are dropped only after the base has accepted the unlock.
    faces_.clear();
    return true;
}

std::unique_ptr<Nimb::Bitmap> CompressAsciiResource::GetMip(uint32_t level, uint32_t face, uint32_t,
                                                            uint32_t) {
    // The last two arguments are ignored, since sizes come from the compressed mip; faces_ is
    // filled only while a lock is held or after SaveToDatabase.
    if (face >= faces_.size())
        return nullptr;
    const Nimb::Bitmap* mip = faces_[face]->Mip(level);
    if (!mip || mip->DataSize() == 0)
        return nullptr;
    // Built from the compressed mip's data pointer, pitch and size; faces_ owns that mip, and
    // GetMipUnlock clears it.
    return Nimb::Bitmap::Alias(mip->Width(), mip->Height(), mip->Format(), mip->Pitch(),
                               const_cast<uint8_t*>(mip->Data()), mip->DataSize());
}

bool CompressAsciiResource::SaveCompiled(const char* path, Nimb::Display*) {
    if (!GetMipLock())
        return false;
    // A null database name makes WriteCompiled write to the path itself.
    const bool ok = WriteCompiled(nullptr, path);
    // The lock succeeded, so the base cannot refuse the unlock.
    const bool unlocked = GetMipUnlock();
    return ok && unlocked;
}

bool CompressAsciiResource::SaveToDatabase(const char* databaseName, const char* relativePath) {
    // Compresses without taking the mip lock, unlike SaveCompiled, and leaves faces_ filled
    // afterwards.
    if (!CompressLockedMips())
        return false;
    return WriteCompiled(databaseName, relativePath);
}
