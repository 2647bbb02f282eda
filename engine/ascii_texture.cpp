// Texture descriptions: reading the text, the texture options, loading the
// source images with their alpha, and the base answers of the writer.
#include "engine/ascii_texture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/image_file.h"
#include "engine/kernel/ascii.h"
#include "engine/kernel/file.h"
#include "engine/texture_writer.h"
#include "platform/file_system.h"

namespace Nimb {

namespace {

// A description is a few lines; anything bigger is not one.
constexpr int64_t kMaxDescriptionBytes = 1 << 20;
// Reading goes in pieces of this many characters, as a fixed line buffer
// of 512 bytes would.
constexpr size_t kLinePiece = 511;

std::string Lower(const std::string& s) { return AsciiLowered(s); }

// Strips only spaces and tabs from both ends: "  a b\t" becomes "a b", and an all-blank string
// becomes empty.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

// Accepts only decimal digits, with no sign; the nine-digit cap keeps n below 1,000,000,000, so it
// cannot overflow uint32_t before the range check, and "016" reads as 16.
bool ParseNumber(const std::string& v, uint32_t lo, uint32_t hi, uint32_t& out) {
    if (v.empty() || v.size() > 9)
        return false;
    uint32_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + uint32_t(c - '0');
    }
    if (n < lo || n > hi)
        return false;
    out = n;
    return true;
}

struct Word {
    const char* text;
    int value;
};

// Matching is exact and case-sensitive, and the first match wins; callers lower-case the value
// first.
bool ParseWord(const std::string& v, const Word* words, size_t n, int& out) {
    for (size_t i = 0; i < n; ++i)
        if (v == words[i].text) {
            out = words[i].value;
            return true;
        }
    return false;
}

const Word kFilters[] = {
    {"point", kFilterPoint}, {"linear", kFilterLinear}, {"anisotropic", kFilterAnisotropic}};
const Word kMipFilters[] = {
    {"none", kFilterNone}, {"point", kFilterPoint}, {"linear", kFilterLinear}};
// S goes in the high four bits and T in the low four, and the Tile setter unpacks them with >> 4
// and & 15, so these wrap constants must fit in four bits.
const Word kTiles[] = {{"st", kWrapRepeat << 4 | kWrapRepeat},
                       {"s", kWrapRepeat << 4 | kWrapClamp},
                       {"t", kWrapClamp << 4 | kWrapRepeat},
                       {"none", kWrapClamp << 4 | kWrapClamp}};
// Both "box" and "auto" turn mipmaps on.
const Word kAutoMips[] = {{"none", 0}, {"box", 1}, {"auto", 1}};
const Word kBools[] = {{"yes", 1}, {"no", 0}, {"true", 1}, {"false", 0}, {"1", 1}, {"0", 0}};
const Word kCompressionKinds[] = {
    {"auto", kCompressionByOption}, {"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}};

// The table length comes from the array type, so a call site cannot pass a wrong count.
template <size_t N>
bool Pick(const std::string& v, const Word (&words)[N], int& out) {
    return ParseWord(v, words, N, out);
}

// One texture option: applies the lower-cased value; false when not allowed.
using OptionSetter = bool (*)(TextureSettings&, int8_t& compressionKind, const std::string& value);

// Values over 255 characters are refused, and the field stays unchanged on failure.
bool SetText(std::string& field, const std::string& v) {
    if (v.size() > 255)
        return false;
    field = v;
    return true;
}

// Keys are matched case-insensitively by ApplyTextureOptions; each setter uses "parse && (assign,
// true)", so the field is written only when the parse succeeded, and the comma makes the
// expression true.
const struct {
    const char* key;
    OptionSetter set;
} kOptions[] = {
    {"Hint", [](TextureSettings& s, int8_t&, const std::string& v) { return SetText(s.hint, v); }},
    {"AlphaHint",
     [](TextureSettings& s, int8_t&, const std::string& v) { return SetText(s.alphaHint, v); }},
    {"Anisotropy",
     [](TextureSettings& s, int8_t&, const std::string& v) {
         uint32_t n;
         return ParseNumber(v, 1, 16, n) && (s.anisotropy = uint8_t(n), true);
     }},
    {"AutoMip",
     [](TextureSettings& s, int8_t&, const std::string& v) {
         int on;
         return Pick(v, kAutoMips, on) && (s.useMipMaps = on != 0, true);
     }},
    {"MagFilter",
     [](TextureSettings& s, int8_t&, const std::string& v) {
         int f;
         return Pick(v, kFilters, f) && (s.magFilter = uint8_t(f), true);
     }},
    {"MinFilter",
     [](TextureSettings& s, int8_t&, const std::string& v) {
         int f;
         return Pick(v, kFilters, f) && (s.minFilter = uint8_t(f), true);
     }},
    {"MipFilter",
     [](TextureSettings& s, int8_t&, const std::string& v) {
         int f;
         return Pick(v, kMipFilters, f) && (s.mipFilter = uint8_t(f), true);
     }},
    {"Tile",
     [](TextureSettings& s, int8_t&, const std::string& v) {
         int t;
         // For "t" the packed value is clamp in the high bits and repeat in the low bits, so wrapS
         // becomes clamp and wrapT becomes repeat.
         return Pick(v, kTiles, t) && (s.wrapS = uint8_t(t >> 4), s.wrapT = uint8_t(t & 15), true);
     }},
    {"CompressionKind",
     [](TextureSettings&, int8_t& kind, const std::string& v) {
         int k;
         return Pick(v, kCompressionKinds, k) && (kind = int8_t(k), true);
     }},
    {"NormalMap",
     [](TextureSettings& s, int8_t&, const std::string& v) {
         int b;
         return Pick(v, kBools, b) && (s.normalMap = b != 0, true);
     }},
    {"ModifyMap",
     [](TextureSettings& s, int8_t&, const std::string& v) {
         uint32_t n;
         return ParseNumber(v, 0, 255, n) && (s.modifyMap = uint8_t(n), true);
     }},
    {"MipMaps",
     [](TextureSettings& s, int8_t&, const std::string& v) {
         uint32_t n;
         // 0 is allowed and means no limit: OwnMipCount then uses 32.
         return ParseNumber(v, 0, 32, n) && (s.mipLimit = n, true);
     }},
};

// Descriptions over 1 MiB or with a negative size are refused, a short read fails, and an empty
// file yields an empty text and true.
bool ReadWholeFile(const char* path, std::string& out, std::string& error) {
    File file;
    if (file.Open(path, File::kReadPlain) < 0) {
        error = "cannot open the description";
        return false;
    }
    const int64_t size = file.Size();
    if (size < 0 || size > kMaxDescriptionBytes) {
        error = "the description is too large";
        return false;
    }
    out.assign(size_t(size), '\0');
    if (size && file.Read(out.data(), unsigned(size)) != unsigned(size)) {
        error = "cannot read the description";
        return false;
    }
    (void)file.Close();  // read only: nothing is lost on a failed close
    return true;
}

// The image file named by a description value, in the description's folder.
std::string ImagePath(const std::string& folder, const std::string& value) {
    // The value is lower-cased and matched case-insensitively against the folder's entries;
    // without a match the lowered path is returned anyway, and opening it later reports the error.
    const std::string lower = Lower(value);
    if (auto found = platform::fs::resolve_case_insensitive(folder, lower))
        return *found;
    return folder + "/" + lower;
}

// Alpha kind of a bitmap's alpha bytes (format 2), or none.
int8_t AlphaKindOf(const Bitmap& b) {
    // Only BGRA32 bitmaps are examined, at the fourth byte of each pixel; the scan stops at the
    // first value other than 0 or 255, so any such value gives graded, zeros with the rest 255
    // give one-bit, and all 255 gives none.
    if (b.Format() != kPixelBGRA32)
        return kAlphaNone;
    bool graded = false, transparent = false;
    for (uint32_t y = 0; y < b.Height() && !graded; ++y) {
        const uint8_t* p = b.Row(y) + 3;
        for (uint32_t x = 0; x < b.Width(); ++x, p += 4) {
            if (*p == 0)
                transparent = true;
            else if (*p != 0xFF) {
                graded = true;
                break;
            }
        }
    }
    return graded ? kAlphaGraded : transparent ? kAlphaOneBit : kAlphaNone;
}

}  // namespace

// A line longer than 511 characters is cut into pieces, each parsed as a line of its own, so a
// 600-character line becomes 511 and 89. Primary= and Alpha= must start the line, are matched with
// case, are checked before trimming, and a later one overwrites an earlier one.
void ParseTextureDescription(const std::string& text, std::string& primary, std::string& alpha,
                             ConfigData& record) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        if (end - pos > kLinePiece)
            end = pos + kLinePiece;
        std::string line = text.substr(pos, end - pos);
        pos = end;
        // CR and LF are dropped so that CRLF files parse the same as LF files.
        line.erase(
            std::remove_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }),
            line.end());
        if (line.rfind("Primary=", 0) == 0) {
            primary = line.substr(8);
            continue;
        }
        if (line.rfind("Alpha=", 0) == 0) {
            alpha = line.substr(6);
            continue;
        }
        const std::string trimmed = Trim(line);
        // Blank lines and lines starting with ';', '#' or "//" are skipped, as are lines without
        // '='; the key and value split at the first '='.
        if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#' ||
            trimmed.rfind("//", 0) == 0)
            continue;
        const size_t eq = trimmed.find('=');
        if (eq == std::string::npos)
            continue;
        record.Add(Trim(trimmed.substr(0, eq)), Trim(trimmed.substr(eq + 1)));
    }
}

// Counts the halvings of the larger side down to 1, plus one: 256x64 gives 9, 300 gives 9 (300,
// 150, 75, 37, 18, 9, 4, 2, 1), and 0x0 gives 1.
uint32_t DisplayMipCount(uint32_t width, uint32_t height) {
    uint32_t side = width > height ? width : height;
    uint32_t n = 1;
    while (side > 1) {
        side >>= 1;
        ++n;
    }
    return n;
}

AsciiTextureResource::AsciiTextureResource(const PString& name, ResourceDatabase* database)
    : Resource(name, database) {}

AsciiTextureResource::~AsciiTextureResource() = default;

// Returns 0 on success and 1 on failure, with lastError_ set. Options are applied before the
// primary image is required, and options applied before a failure stay in settings_.
int AsciiTextureResource::LoadTxt(const char* path) {
    lastError_.clear();
    std::string text;
    if (!path || !ReadWholeFile(path, text, lastError_))
        return 1;
    std::string systemPath;
    if (!File::ToSystemPath(path, systemPath, true)) {
        lastError_ = "the description has no file-system path";
        return 1;
    }
    const size_t slash = systemPath.find_last_of('/');
    // A path without a slash uses the current folder ".".
    const std::string folder = slash == std::string::npos ? "." : systemPath.substr(0, slash);

    std::string primary, alpha;
    ConfigData record;
    ParseTextureDescription(text, primary, alpha, record);
    if (!ApplyTextureOptions(record))
        return 1;
    if (primary.empty()) {
        lastError_ = "the description names no primary image";
        return 1;
    }

    // Only the headers now: the pixels are loaded by the mip lock.
    auto headerOf = [&](const std::string& file, uint32_t& w, uint32_t& h) {
        File f;
        if (f.Open(file.c_str(), File::kReadPlain) < 0) {
            lastError_ = "cannot open image '" + file + "'";
            return false;
        }
        const int64_t size = f.Size();
        // The size is capped before the whole file is allocated, because the header check reads
        // from the full file contents.
        if (size < 0 || uint64_t(size) > kMaxImageFileBytes) {
            lastError_ = "image '" + file + "' is too large";
            return false;
        }
        // Every header check needs at most the whole file (JPEG headers
        // may sit behind large metadata blocks).
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        if (size && f.Read(bytes.data(), unsigned(size)) != unsigned(size)) {
            lastError_ = "cannot read image '" + file + "'";
            return false;
        }
        std::string why;
        if (!ReadImageHeader(bytes.data(), bytes.size(), ImageLimits{}, w, h, &why)) {
            lastError_ = "image '" + file + "': " + why;
            return false;
        }
        return true;
    };
    // The resolved paths are kept so that LoadSource can open the same files when a mip lock loads
    // the pixels.
    primaryPath_ = ImagePath(folder, primary);
    alphaPath_ = alpha.empty() ? std::string() : ImagePath(folder, alpha);
    uint32_t w = 0, h = 0;
    if (!headerOf(primaryPath_, w, h))
        return 1;
    if (!alphaPath_.empty()) {
        uint32_t aw = 0, ah = 0;
        if (!headerOf(alphaPath_, aw, ah))
            return 1;
        if (aw != w || ah != h) {
            lastError_ = "primary and alpha images differ in size";
            return 1;
        }
    }
    // The size is stored only after every header passes, and depth_ = 1 marks a loaded
    // description, which GetMipLock requires.
    width_ = w;
    height_ = h;
    depth_ = 1;
    return 0;
}

// Unknown keys are ignored, a repeated key applies again over the earlier value, and values are
// lower-cased before the setter runs; the first bad value stops the loop, and the error shows the
// value as written.
bool AsciiTextureResource::ApplyTextureOptions(const ConfigData& record) {
    for (size_t i = 0; i < record.Count(); ++i) {
        const ConfigData& entry = record.Child(i);
        for (const auto& option : kOptions) {
            if (!EqualsIgnoreCaseASCII(option.key, entry.Name().c_str()))
                continue;
            if (!option.set(settings_, compressionKind_, Lower(entry.Value()))) {
                lastError_ = "bad value '" + entry.Value() + "' for " + option.key;
                return false;
            }
            break;
        }
    }
    return true;
}

void AsciiTextureResource::GetSize(uint32_t& width, uint32_t& height) {
    width = width_;
    height = height_;
}

int AsciiTextureResource::GetFormat() { return GetCompressionFormat(); }

// alphaKind_ is set only by LoadSource, so the answer depends on whether a mip lock has loaded the
// images.
int AsciiTextureResource::GetCompressionFormat() { return alphaKind_ == kAlphaNone ? 3 : 1; }

uint32_t AsciiTextureResource::OwnMipCount() const {
    if (!settings_.useMipMaps)
        return 1;
    // Without mipmaps only the base level is counted, and a mipLimit of 0 stands for 32.
    return settings_.mipLimit ? settings_.mipLimit : 32;
}

uint32_t AsciiTextureResource::GetNumMipLevels() {
    uint32_t w = 0, h = 0;
    GetSize(w, h);
    const uint32_t display = DisplayMipCount(w, h);
    const uint32_t own = OwnMipCount();
    // The smaller of the two counts: 256x64 with MipMaps=4 gives 4, and with MipMaps=0 it gives
    // min(9, 32) = 9.
    return display < own ? display : own;
}

bool AsciiTextureResource::LoadSource() {
    auto primary = LoadImageFile(primaryPath_.c_str(), &lastError_);
    if (!primary) {
        lastError_ = "image '" + primaryPath_ + "': " + lastError_;
        return false;
    }
    if (!alphaPath_.empty()) {
        auto alpha = LoadImageFile(alphaPath_.c_str(), &lastError_);
        if (!alpha) {
            lastError_ = "image '" + alphaPath_ + "': " + lastError_;
            return false;
        }
        if (alpha->Width() != primary->Width() || alpha->Height() != primary->Height()) {
            lastError_ = "primary and alpha images differ in size";
            return false;
        }
        // A primary image that is not BGRA32 is converted, so that each pixel has a fourth byte to
        // receive the alpha.
        auto combined = primary->Format() == kPixelBGRA32 ? std::move(primary)
                                                          : primary->ConvertedCopy(kPixelBGRA32);
        if (!combined) {
            lastError_ = "out of memory";
            return false;
        }
        for (uint32_t y = 0; y < combined->Height(); ++y) {
            uint8_t* d = combined->Row(y);
            const uint8_t* s = alpha->Row(y);
            for (uint32_t x = 0; x < combined->Width(); ++x, d += 4, s += 4)
                d[3] = uint8_t((unsigned(s[0]) + s[1] + s[2]) / 3);
        }
        primary = std::move(combined);
    }
    // Compared with the header size recorded by LoadTxt, so an image replaced after the
    // description was read is refused.
    if (primary->Width() != width_ || primary->Height() != height_) {
        lastError_ = "image '" + primaryPath_ + "' changed since the description was read";
        return false;
    }
    alphaKind_ = AlphaKindOf(*primary);
    source_ = std::move(primary);
    return true;
}

// Locks are counted: only the first one loads the pixels, and nested ones just increment; if the
// load fails, locks_ stays 0.
bool AsciiTextureResource::GetMipLock() {
    if (depth_ == 0) {
        lastError_ = "no description loaded";
        return false;
    }
    if (locks_ == 0 && !LoadSource())
        return false;
    ++locks_;
    return true;
}

bool AsciiTextureResource::GetMipUnlock() {
    if (locks_ == 0)
        return false;
    // The last unlock frees the pixels, and an unlock with no lock held returns false.
    if (--locks_ == 0)
        source_.reset();
    return true;
}

std::unique_ptr<Bitmap> AsciiTextureResource::GetMip(uint32_t level, uint32_t face, uint32_t width,
                                                     uint32_t height) {
    // Requires a held lock, because source_ exists only then; since depth_ is 1, only face 0
    // passes.
    if (!source_ || face >= depth_ || level >= 32)
        return nullptr;
    // A zero size is derived from the level, with at least 1 per side: 300x200 at level 3 gives
    // 37x25, and at level 9 both sides shift to 0 and become 1x1.
    if (width == 0 || height == 0) {
        width = source_->Width() >> level;
        height = source_->Height() >> level;
        width += width == 0;
        height += height == 0;
    }
    // At full size the result is an alias of source_'s pixels, usable only while the lock holds;
    // any other size is a scaled copy.
    if (width == source_->Width() && height == source_->Height())
        return Bitmap::Alias(width, height, source_->Format(), source_->Pitch(), source_->Data(),
                             source_->DataSize());
    return source_->ScaledCopy(width, height);
}

// Accepts any record without reading it.
bool AsciiTextureResource::LoadConfigData(const ConfigData&) { return true; }

bool AsciiTextureResource::SaveCompiled(const char* path, Display*) {
    // The lock around the write makes the pixels present for the texture body; the display
    // argument is not used.
    if (!GetMipLock())
        return false;
    const bool ok = WriteCompiled(nullptr, path);
    // The lock succeeded, so the unlock cannot be refused.
    const bool unlocked = GetMipUnlock();
    return ok && unlocked;
}

bool AsciiTextureResource::WriteCompiled(const char* root, const char* path) {
    NIRFFile file;
    if (!file.Open(root, path, NIRFFile::kCreateFlags)) {
        lastError_ = std::string("cannot open '") + path + "' for writing";
        return false;
    }
    NIRFWriteHeader(file, kTextureTag);
    const bool written = WriteTextureBody(file, *this);
    // Close runs even when the body failed, and the two results are checked separately; an error
    // already set by the body writer is kept over the generic one.
    const bool closed = file.Close();
    if (!written || !closed) {
        if (lastError_.empty())
            lastError_ = std::string("cannot write '") + path + "'";
        // A partial texture would load as a broken one: remove it.
        std::string systemPath;
        if (File::ToSystemPath(root, path, systemPath))
            (void)File::Unlink(systemPath.c_str());
        return false;
    }
    return true;
}

}  // namespace Nimb
