// TrueType fonts: initialisation with the locale rules and the character-set
// retry, the width rules, glyph cells in the atlas, and shading.
#include "material/draw2d/tt_font.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assetdb/interface_text.h"
#include "engine/bitmap.h"
#include "engine/kernel/ascii.h"
#include "engine/texture.h"
#include "foundation/diagnostics/log.h"
#include "material/draw2d/font_face.h"
#include "material/draw2d/glyph_atlas.h"
#include "tags/text_format.h"

namespace {

// Each TTFont takes the next id when it is constructed, and ids are never reused. The id fills the
// upper bits of the font's glyph keys, so two fonts never share an atlas entry for the same
// character.
int gNextFontId = 0;
// Set by SetDefaultFont and cleared by Release of that same font, so DefaultFont may return null.
TTFont* gDefaultFont = nullptr;

constexpr uint32_t kTab = 0x09;
constexpr uint32_t kSpace = 0x20;
// GetAdvance gives code points above this a width of 1, and GetGlyph gives them an empty cell.
constexpr uint32_t kLastCodePoint = 0x10FFFF;
// Measured and drawn as the apostrophe, so the two share one width entry and one atlas glyph.
constexpr uint32_t kRightSingleQuote = 0x2019;
constexpr uint32_t kApostrophe = 0x27;
// Face names are cut to this many characters.
constexpr std::size_t kMaxFaceName = 256;

struct Charset {
    const char* name;
    int value;
    const char* language;  // the rasteriser's hint, or null
};

// CharsetFromName looks entries up by name and LanguageOf by value; charset_ keeps the value.
constexpr Charset kCharsets[] = {
    {"ansi", 0, nullptr},    {"baltic", 186, "lt"},     {"big5", 136, "zh-tw"},
    {"default", 1, nullptr}, {"easteurope", 238, "pl"}, {"gb2312", 134, "zh-cn"},
    {"greek", 161, "el"},    {"hangul", 129, "ko"},     {"mac", 77, nullptr},
    {"oem", 255, nullptr},   {"russian", 204, "ru"},    {"shiftjis", 128, "ja"},
    {"symbol", 2, nullptr},  {"turkish", 162, "tr"},    {"vietnamese", 163, "vi"},
    {"johab", 130, "ko"},    {"arabic", 178, "ar"},     {"hebrew", 177, "he"},
    {"thai", 222, "th"},
};

// The first entry with the value wins, so "hangul" and "johab" both give "ko". Entries without a
// hint, and unknown values, give null, and Open then asks fontconfig without a language.
const char* LanguageOf(int charset) {
    for (const Charset& c : kCharsets)
        if (c.value == charset)
            return c.language;
    return nullptr;
}

// White space of the wide-character classification (code points up to U+FFFF).
bool IsWideSpace(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Characters below the space other than TAB draw nothing and have no width.
bool IsControl(uint32_t c) { return c < kSpace && c != kTab; }

// The locale's setting for the key. Init compares it with "1" or reads it as a decimal number.
Nimb::PString LocaleText(const char* key) {
    return InterfaceTextDB::Instance().GetString(Nimb::PString(key), false);
}

// The face name in UTF-8, cut to its first 256 characters.
std::string FaceNameUTF8(const char* face) {
    if (face == nullptr)
        return {};
    // strnlen stops after 256 bytes even without a terminator, so a longer name is cut before
    // conversion.
    const std::size_t n = strnlen(face, kMaxFaceName);
    // Each byte of the code page takes at most three bytes of UTF-8.
    std::string buffer(n * 3 + 1, '\0');
    std::memcpy(buffer.data(), face, n);
    // The conversion works in the buffer itself. A non-zero result falls back to the original
    // bytes, cut at the same length.
    if (ConvertACPToUTF8(buffer.data(), buffer.size()) != 0)
        return std::string(face, n);
    // The buffer is zero past the converted text, so strlen finds its end and the spare room is
    // dropped.
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

}  // namespace

// Entries run in code point order with inclusive ranges, and the entry with bit -1 ends the table.
// The ranges leave gaps, such as U+007F to U+009F, which UnicodeBlockIndex reports as no block.
const UnicodeBlock kUnicodeBlocks[] = {
    {0, 0x0020, 0x007E, "Basic Latin"},
    {1, 0x00A0, 0x00FF, "Latin-1 Supplement"},
    {2, 0x0100, 0x017F, "Latin Extended-A"},
    {3, 0x0180, 0x024F, "Latin Extended-B"},
    {4, 0x0250, 0x02AF, "IPA Extensions"},
    {5, 0x02B0, 0x02FF, "Spacing Modifier Letters"},
    {6, 0x0300, 0x036F, "Combining Diacritical Marks"},
    {7, 0x0370, 0x03FF, "Greek"},
    {9, 0x0400, 0x04FF, "Cyrillic"},
    {10, 0x0530, 0x058F, "Armenian"},
    {11, 0x0590, 0x05FF, "Hebrew"},
    {13, 0x0600, 0x06FF, "Arabic"},
    {71, 0x0700, 0x074F, "Syriac"},
    {72, 0x0780, 0x07BF, "Thaana"},
    {15, 0x0900, 0x097F, "Devanagari"},
    {16, 0x0980, 0x09FF, "Bengali"},
    {17, 0x0A00, 0x0A7F, "Gurmukhi"},
    {18, 0x0A80, 0x0AFF, "Gujarati"},
    {19, 0x0B00, 0x0B7F, "Oriya"},
    {20, 0x0B80, 0x0BFF, "Tamil"},
    {21, 0x0C00, 0x0C7F, "Telugu"},
    {22, 0x0C80, 0x0CFF, "Kannada"},
    {23, 0x0D00, 0x0D7F, "Malayalam"},
    {73, 0x0D80, 0x0DFF, "Sinhala"},
    {24, 0x0E00, 0x0E7F, "Thai"},
    {25, 0x0E80, 0x0EFF, "Lao"},
    {70, 0x0F00, 0x0FFF, "Tibetan"},
    {74, 0x1000, 0x109F, "Myanmar"},
    {26, 0x10A0, 0x10FF, "Georgian"},
    {28, 0x1100, 0x11FF, "Hangul Jamo"},
    {75, 0x1200, 0x137F, "Ethiopic"},
    {76, 0x13A0, 0x13FF, "Cherokee"},
    {77, 0x1400, 0x167F, "Unified Canadian Aboriginal Syllabics"},
    {78, 0x1680, 0x169F, "Ogham"},
    {79, 0x16A0, 0x16FF, "Runic"},
    {80, 0x1780, 0x17FF, "Khmer"},
    {81, 0x1800, 0x18AF, "Mongolian"},
    {29, 0x1E00, 0x1EFF, "Latin Extended Additional"},
    {30, 0x1F00, 0x1FFF, "Greek Extended"},
    {31, 0x2000, 0x206F, "General Punctuation"},
    {32, 0x2070, 0x209F, "Superscripts And Subscripts"},
    {33, 0x20A0, 0x20CF, "Currency Symbols"},
    {34, 0x20D0, 0x20FF, "Combining Diacritical Marks For Symbols"},
    {35, 0x2100, 0x214F, "Letterlike Symbols"},
    {36, 0x2150, 0x218F, "Number Forms"},
    {37, 0x2190, 0x21FF, "Arrows"},
    {38, 0x2200, 0x22FF, "Mathematical Operators"},
    {39, 0x2300, 0x23FF, "Miscellaneous Technical"},
    {40, 0x2400, 0x243F, "Control Pictures"},
    {41, 0x2440, 0x245F, "Optical Character Recognition"},
    {42, 0x2460, 0x24FF, "Enclosed Alphanumerics"},
    {43, 0x2500, 0x257F, "Box Drawing"},
    {44, 0x2580, 0x259F, "Block Elements"},
    {45, 0x25A0, 0x25FF, "Geometric Shapes"},
    {46, 0x2600, 0x26FF, "Miscellaneous Symbols"},
    {47, 0x2700, 0x27BF, "Dingbats"},
    {82, 0x2800, 0x28FF, "Braille Patterns"},
    {59, 0x2E80, 0x2FDF, "CJK Radicals"},
    {48, 0x3000, 0x303F, "CJK Symbols And Punctuation"},
    {49, 0x3040, 0x309F, "Hiragana"},
    {50, 0x30A0, 0x30FF, "Katakana"},
    {51, 0x3100, 0x312F, "Bopomofo"},
    {52, 0x3130, 0x318F, "Hangul Compatibility Jamo"},
    {53, 0x3190, 0x319F, "CJK Miscellaneous"},
    {51, 0x31A0, 0x31BF, "Bopomofo Extended"},
    {54, 0x3200, 0x32FF, "Enclosed CJK Letters And Months"},
    {55, 0x3300, 0x33FF, "CJK Compatibility"},
    {59, 0x3400, 0x4DBF, "CJK Unified Ideographs Extension A"},
    {59, 0x4E00, 0x9FFF, "CJK Unified Ideographs"},
    {83, 0xA000, 0xA48C, "Yi, Yi Radicals"},
    {56, 0xAC00, 0xD7A3, "Hangul"},
    {57, 0xD800, 0xDFFF, "Surrogates"},
    {60, 0xE000, 0xF8FF, "Private Use Area"},
    {61, 0xF900, 0xFAFF, "CJK Compatibility Ideographs"},
    {62, 0xFB00, 0xFB4F, "Alphabetic Presentation Forms"},
    {63, 0xFB50, 0xFDFF, "Arabic Presentation Forms-A"},
    {64, 0xFE20, 0xFE2F, "Combining Half Marks"},
    {65, 0xFE30, 0xFE4F, "CJK Compatibility Forms"},
    {66, 0xFE50, 0xFE6F, "Small Form Variants"},
    {67, 0xFE70, 0xFEFE, "Arabic Presentation Forms-B"},
    {68, 0xFF00, 0xFFEF, "Halfwidth And Fullwidth Forms"},
    {69, 0xFFF0, 0xFFFD, "Specials"},
    {-1, 0, 0, nullptr},
};

// Names compare ignoring ASCII case, so "Russian" and "RUSSIAN" both match. A null or unknown name
// gives kDefaultCharset.
int CharsetFromName(const char* name) {
    if (name == nullptr)
        return kDefaultCharset;
    for (const Charset& c : kCharsets)
        if (Nimb::EqualsIgnoreCaseASCII(name, c.name))
            return c.value;
    return kDefaultCharset;
}

// A linear scan where index is the position in kUnicodeBlocks, not its bit. For U+00E9 it stops at
// position 1. A code point in a gap or above U+FFFD sets index 0 and returns false.
bool UnicodeBlockIndex(uint32_t codePoint, int& index) {
    for (int i = 0; kUnicodeBlocks[i].bit >= 0; ++i) {
        if (codePoint >= kUnicodeBlocks[i].first && codePoint <= kUnicodeBlocks[i].last) {
            index = i;
            return true;
        }
    }
    index = 0;
    return false;
}

// Only the nine characters listed depend on the flag; every other character is allowed.
bool AllowsCharacter(char c, bool flag) {
    switch (c) {
    case '$':
    case '%':
    case '*':
    case '.':
    case '/':
    case '<':
    case '>':
    case '?':
    case '\\':
        return flag;
    default:
        return true;
    }
}

TTFont::TTFont(Nimb::RenderKernel* kernel) : fontId_(gNextFontId++), kernel_(kernel) {}

TTFont::~TTFont() { Release(); }

// Must succeed before Init can open a face, because Init returns false while the library is not
// ready.
bool TTFont::LoadClass() {
    if (FontFace::InitLibrary())
        return true;
    VelmarLog("TTFont::LoadClass> FreeType could not be started");
    return false;
}

// The library goes first, then the atlas texture with every glyph entry, so glyphs cached for any
// font are gone afterwards.
void TTFont::UnloadClass() {
    FontFace::DoneLibrary();
    GlyphAtlas::Instance().ReleaseTexture();
}

void TTFont::SetDefaultFont(TTFont* font) { gDefaultFont = font; }

TTFont* TTFont::DefaultFont() { return gDefaultFont; }

// The two unnamed int parameters are ignored.
bool TTFont::Init(const char* face, int size, int flags, int spacing, int, int,
                  const char* charset) {
    size_ = size;
    // Fonts made with kFontIgnoreLocale keep their styles. Others lose italic when the locale's
    // setting is "1".
    if ((flags & kFontIgnoreLocale) == 0) {
        if ((flags & kFontItalic) != 0 && LocaleText("locale-disables-italic") == "1")
            flags &= ~kFontItalic;
        if ((flags & kFontBold) != 0 && LocaleText("locale-disables-italic") == "1")
            flags &= ~kFontBold;
    }
    // strtol gives 0 for a missing or non-numeric setting, which turns off the advance-only
    // measuring in MeasureGlyph. The setting is read even for fonts that ignore the locale.
    localeExtraSpacing_ = int(std::strtol(LocaleText("locale-extra-spacing").c_str(), nullptr, 10));

    // The old face is dropped before the library check, so a failed Init leaves the font without a
    // face and MeasureGlyph yields zero widths.
    face_.reset();
    flags_ = flags;
    spacing_ = spacing;
    charset_ = CharsetFromName(charset);
    if (!FontFace::LibraryReady())
        return false;

    const char* name = face ? face : "";
    FontRequest request;
    request.family = FaceNameUTF8(face);
    request.height = size;
    request.bold = (flags & kFontBold) != 0;
    request.italic = (flags & kFontItalic) != 0;
    request.underline = (flags & kFontUnderline) != 0;
    request.strikeOut = (flags & kFontStrikeOut) != 0;
    request.antialiased = (flags & kFontSmooth) != 0;
    // At most two attempts: first the requested character set, then kDefaultCharset with its own
    // language hint. A request already on the default fails after one.
    for (;;) {
        request.language = LanguageOf(charset_);
        face_ = FontFace::Open(request);
        if (face_)
            break;
        VelmarLog("TTFont::Init> '%s' CreateFontW failed", name);
        if (charset_ == kDefaultCharset) {
            VelmarLog("TTFont::Init> '%s' failed retry", name);
            return false;
        }
        VelmarLog("TTFont::Init> '%s' retrying with DEFAULT_CHARSET", name);
        charset_ = kDefaultCharset;
    }

    cellHeight_ = face_->CellHeight();
    ascent_ = face_->Ascent();
    shadowOffset_ = 0;
    // A pixel takes shadow from its up-left neighbour, so the shadow falls one pixel right and
    // below. The cell therefore grows by a row here and by a column in GetGlyph.
    if ((flags_ & kFontShadow) != 0) {
        shadowOffset_ = 1;
        cellHeight_ += 1;
    }
    // The space width is stored in advanceWidths_ too, and GetAdvance and GetGlyph use it for
    // every wide space. A re-Init takes it from that cache rather than measuring again.
    if (HasLines() || spaceWidth_ == 0) {
        const auto it = advanceWidths_.find(kSpace);
        if (it != advanceWidths_.end()) {
            spaceWidth_ = it->second;
        } else {
            spaceWidth_ = MeasureGlyph(kSpace);
            advanceWidths_[kSpace] = spaceWidth_;
        }
    }
    return true;
}

// Frees the face and widths but leaves the font's glyphs in the atlas under its id.
void TTFont::Release() {
    face_.reset();
    advanceWidths_.clear();
    if (gDefaultFont == this)
        gDefaultFont = nullptr;
}

// A face gives A, B and C widths. When HasLines is true they fold into one B with no bearings.
// Italic adds one to B and takes it from C, leaving the sum unchanged, and spacing_ adds to C: A
// 1, B 5, C 1 with spacing 2 gives 9.
int TTFont::MeasureGlyph(uint32_t codePoint) {
    CharWidths w;
    if (!face_ || !face_->Widths(codePoint, w))
        w = CharWidths{};
    if (HasLines()) {
        w.b = w.a + w.b + w.c;
        w.a = w.c = 0;
    }
    if ((flags_ & kFontItalic) != 0) {
        w.b += 1;
        w.c -= 1;
    }
    w.c += spacing_;
    // Locales with extra spacing measure a character the way text drawing
    // lays it out: by its advance alone.
    if (codePoint > 126 && localeExtraSpacing_ != 0)
        return face_ ? face_->Advance(codePoint) : 0;
    return w.a + w.b + w.c;
}

// Controls give 0 before the range check. Wide spaces return the space width without a cache
// entry. Other characters are measured once and cached under their code point, after the quote
// mapping.
int TTFont::GetAdvance(uint32_t c) {
    if (IsControl(c))
        return 0;
    if (c > kLastCodePoint)
        return 1;
    if (c <= 0xFFFF && IsWideSpace(c)) {
        if (!HasLines() && spaceWidth_ != 0)
            return spaceWidth_;
        c = kSpace;
    }
    if (c == kRightSingleQuote)
        c = kApostrophe;
    const auto it = advanceWidths_.find(c);
    if (it != advanceWidths_.end())
        return it->second;
    const int width = MeasureGlyph(c);
    advanceWidths_.emplace(c, width);
    return width;
}

// A negative length means a terminated string. The result is the sum of GetAdvance over the
// decoded characters.
int TTFont::MeasureTextWidth(const char* text, int length) {
    if (text == nullptr)
        return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const std::size_t end = length < 0 ? std::strlen(text) : std::size_t(length);
    int width = 0;
    for (std::size_t at = 0; at < end;) {
        const unsigned char lead = bytes[at];
        // The sequence length the decoder reads for this lead byte; one that
        // would run past the text ends the loop uncounted.
        const std::size_t need = lead < 0xC0   ? 1
                                 : lead < 0xE0 ? 2
                                 : lead < 0xF0 ? 3
                                 : lead < 0xF8 ? 4
                                 : lead < 0xFC ? 5
                                               : 6;
        // For "a\xC3" with length 2, 'a' counts, then C3 needs two bytes with one left, so the
        // width is that of 'a' alone.
        if (need > end - at)
            break;
        int used = 1;
        // A zero byte counts as U+0000, a control of width 0, and the loop goes on to end. Each
        // step is at least one byte even when the decoder reports none.
        const uint32_t c = lead == 0 ? 0 : DecodeUTF8Char(bytes + at, used);
        width += GetAdvance(c);
        at += std::size_t(used > 0 ? used : 1);
    }
    return width;
}

// The outputs start at zero, so controls and out-of-range characters return true with an empty
// cell. When HasLines is false, a wide space gives only a cell width and no image.
bool TTFont::GetGlyph(uint32_t c, float uvOrigin[2], float uvSize[2], int& leading, int& cellWidth,
                      int& trailing) {
    uvOrigin[0] = uvOrigin[1] = 0;
    uvSize[0] = uvSize[1] = 0;
    leading = cellWidth = trailing = 0;
    if (IsControl(c) || c > kLastCodePoint)
        return true;
    if (c <= 0xFFFF && IsWideSpace(c)) {
        if (!HasLines()) {
            cellWidth = spaceWidth_;
            return true;
        }
        c = kSpace;
    }
    if (c == kRightSingleQuote)
        c = kApostrophe;
    const int advance = GetAdvance(c);
    // One column more than the advance for overhangs (italic, smoothing),
    // and the shadow's; the trailing offset takes both back.
    cellWidth = advance + shadowOffset_ + 1;
    // An advance of 7 with a shadow gives a 9-pixel cell and a trailing offset of -2, so the pen
    // still moves by 7.
    trailing = -(shadowOffset_ + 1);

    GlyphAtlas& atlas = GlyphAtlas::Instance();
    const GlyphKey key = MakeGlyphKey(fontId_, c);
    // A hit returns before any rendering. A miss renders the cell, shades it and stores it.
    if (atlas.Lookup(key, uvOrigin, uvSize))
        return true;
    if (cellWidth <= 0 || cellHeight_ <= 0)
        return false;
    // The cell's pixels live in memory the font keeps from glyph to glyph.
    const std::size_t pitch = std::size_t(cellWidth) * 4;
    // Refuses cells larger than the bitmap limit before the shared buffer is resized.
    if (pitch * std::size_t(cellHeight_) > Nimb::Bitmap::kMaxPixels * 4)
        return false;
    // cellPixels_ is reused for every glyph. Insert copies the image into the atlas's scratch and
    // texture before the next glyph overwrites it.
    cellPixels_.resize(pitch * std::size_t(cellHeight_));
    auto bitmap =
        Nimb::Bitmap::Alias(uint32_t(cellWidth), uint32_t(cellHeight_), Nimb::kPixelBGRA32,
                            uint32_t(pitch), cellPixels_.data(), uint32_t(cellPixels_.size()));
    if (!bitmap)
        return false;
    RenderGlyph(c, *bitmap, 0, 0);
    ShadeGlyph(*bitmap, 0, 0, cellWidth, cellHeight_);
    // Insert may start the atlas over when it is full and unlocked, dropping other fonts' glyphs.
    // The second Lookup then marks it locked.
    return atlas.Insert(key, *bitmap) && atlas.Lookup(key, uvOrigin, uvSize);
}

// Copies a glyph from the atlas texture to a bitmap, blending color wherever the texel alpha is at
// least 0x80. A null target counts as done. Multiplying the UVs by 512 turns them back into
// texels: an origin of 0.0390625 gives texel 20.
bool TTFont::DrawGlyph(Nimb::Bitmap* target, const int pen[2], const float uvOrigin[2],
                       const float uvSize[2], uint32_t color) {
    if (target == nullptr)
        return true;
    const Nimb::Texture* texture = GlyphAtlas::Instance().GetTexture();
    if (texture == nullptr)
        return false;
    const auto x0 = int64_t(std::lround(uvOrigin[0] * GlyphAtlas::kSize));
    const auto y0 = int64_t(std::lround(uvOrigin[1] * GlyphAtlas::kSize));
    const auto w = int64_t(std::lround(uvSize[0] * GlyphAtlas::kSize));
    const auto h = int64_t(std::lround(uvSize[1] * GlyphAtlas::kSize));
    // Opacity is the texel's alpha: texels at least half opaque are ink.
    for (int64_t v = 0; v < h; ++v) {
        const int64_t y = int64_t(pen[1]) + v;
        if (y < 0 || y >= int64_t(target->Height()))
            continue;
        for (int64_t u = 0; u < w; ++u) {
            const int64_t x = int64_t(pen[0]) + u;
            if (x < 0 || x >= int64_t(target->Width()))
                continue;
            if ((texture->Texel(uint32_t(x0 + u), uint32_t(y0 + v)) >> 24) >= 0x80)
                target->BlendPixel({int32_t(x), int32_t(y)}, color);
        }
    }
    return true;
}

// Ends a text run, so a full atlas may start over again.
void TTFont::EndText() { GlyphAtlas::Instance().ClearInUse(); }

// Glyph images stay in the atlas; only the widths can be dropped.
void TTFont::ClearCaches(bool forgetWidths) {
    GlyphAtlas::Instance().ClearInUse();
    if (forgetWidths)
        advanceWidths_.clear();
}

// x and y place the cell origin, but the clear covers the whole bitmap.
void TTFont::RenderGlyph(uint32_t c, Nimb::Bitmap& bitmap, int x, int y) {
    if (bitmap.BytesPerPixel() != 4)
        return;
    // The character is drawn on a black section the bitmap's size, which
    // then replaces the bitmap's pixels.
    std::memset(bitmap.Data(), 0, bitmap.DataSize());
    CharWidths w;
    // Widths loads the glyph, and Draw finds it still in the slot. A character that fails to load
    // leaves the cell black.
    if (face_ && face_->Widths(c, w))
        (void)face_->Draw(c, bitmap, x, y);
}

// Turns white-on-black coverage into the stored image, clipped to the bitmap, in one of three ways
// chosen by the shadow and smooth flags.
void TTFont::ShadeGlyph(Nimb::Bitmap& bitmap, int x0, int y0, int x1, int y1) const {
    if (bitmap.BytesPerPixel() != 4)
        return;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, int(bitmap.Width()));
    y1 = std::min(y1, int(bitmap.Height()));
    const bool shadow = (flags_ & kFontShadow) != 0;
    const bool clearToWhite = (flags_ & (kFontShadow | kFontSmooth)) == 0;
    // Pixels as 0xAARRGGBB values (B, G, R, A in memory).
    auto load = [](const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    auto store = [](uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); };
    if (!shadow && !clearToWhite) {
        // Smooth without shadow: covered pixels become opaque, the rest stay.
        for (int y = y0; y < y1; ++y) {
            uint8_t* p = bitmap.Row(uint32_t(y)) + std::size_t(x0) * 4;
            for (int x = x0; x < x1; ++x, p += 4) {
                const uint32_t v = load(p);
                // Any covered pixel keeps its gray and becomes opaque, while empty pixels stay 0.
                store(p, v | (v != 0 ? 0xFF000000u : 0u));
            }
        }
        return;
    }
    // Bottom row first: a pixel's up-left neighbour is still as rendered
    // when the pixel is shaded.
    for (int y = y1 - 1; y >= y0; --y) {
        uint8_t* row = bitmap.Row(uint32_t(y));
        const uint8_t* above = y > y0 ? bitmap.Row(uint32_t(y - 1)) : nullptr;
        for (int x = x0; x < x1; ++x) {
            uint8_t* p = row + std::size_t(x) * 4;
            const uint32_t v = load(p);
            if (v != 0) {
                // Covered pixels keep their gray and become opaque whatever the flags.
                store(p, v | 0xFF000000u);
                continue;
            }
            // The up-left pixel is still raw coverage with alpha 0, so its blue byte is the
            // coverage. A coverage of 0x80 there gives 0x80000000, a half-opaque black.
            const uint32_t upLeft =
                shadow && above && x > x0 ? load(above + std::size_t(x - 1) * 4) : 0;
            // With a shadow, an empty pixel with no covered up-left neighbour stays 0. With
            // neither shadow nor smooth, every empty pixel becomes transparent white.
            if (upLeft != 0)
                store(p, (upLeft & 0xFF) << 24);  // black, as opaque as the coverage
            else if (clearToWhite)
                store(p, 0x00FFFFFFu);
        }
    }
}
