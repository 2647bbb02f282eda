// TrueType fonts for 2D drawing: a face of the wanted family, size and style
// that measures advance widths, rasterises single characters, shades them
// (opacity, optional drop shadow) and stores them in the shared glyph atlas,
// from which a caller gets texture coordinates.
//
// Widths follow the A/B/C rules of the font's characters: with underline or
// strike-out the whole advance is image (B = A + B + C, A = C = 0); italic
// widens the image by one pixel at the expense of C; `spacing` is added to C.
// White space advances by the space width without an image, unless underline
// or strike-out must draw it; control characters have no width.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Nimb {
class Bitmap;
class RenderKernel;
}  // namespace Nimb

class FontFace;

// Font flag bits.
enum FontFlag : int {
    kFontBold = 0x001,
    kFontUnderline = 0x002,
    kFontItalic = 0x004,
    kFontStrikeOut = 0x020,
    kFontShadow = 0x040,
    kFontSmooth = 0x080,
    kFontIgnoreLocale = 0x100,
};

// Character-set values by name (case ignored); 1, the default set, for a
// name that is not in the table or none.
int CharsetFromName(const char* name);
constexpr int kDefaultCharset = 1;

// The index of the first Unicode block (with its OS/2 range bit) that holds
// the code point; false with 0 when none does.
bool UnicodeBlockIndex(uint32_t codePoint, int& index);
// The block table: range bit, first and last code point, name; ended by a
// row with bit -1.
struct UnicodeBlock {
    int bit;
    uint32_t first, last;
    const char* name;
};
extern const UnicodeBlock kUnicodeBlocks[];
// The flag for characters that may not stand in file names, true for others.
bool AllowsCharacter(char c, bool flag);

class TTFont {
public:
    explicit TTFont(Nimb::RenderKernel* kernel);
    ~TTFont();
    TTFont(const TTFont&) = delete;
    TTFont& operator=(const TTFont&) = delete;

    // Starts the rasteriser; needed before any font is initialised.
    static bool LoadClass();
    // Stops it and empties the glyph atlas; after the last font is released.
    static void UnloadClass();
    static void SetDefaultFont(TTFont* font);
    static TTFont* DefaultFont();

    // face: a family name in the ANSI code page (empty or null: any);
    // numchars and maxtexturesize are accepted and not used.
    bool Init(const char* face, int size, int flags, int spacing, int numchars, int maxtexturesize,
              const char* charset);
    // Closes the face, forgets the widths, stops being the default font.
    void Release();

    int GetAdvance(uint32_t codePoint);
    // UTF-8 text of `length` bytes (negative: up to its NUL).
    int MeasureTextWidth(const char* text, int length);
    // A character's cell in the atlas: UV origin and size, and the pen moves
    // (leading offset, cell width, trailing offset) that add up to its
    // advance. False when it has an image that cannot be stored.
    bool GetGlyph(uint32_t codePoint, float uvOrigin[2], float uvSize[2], int& leading,
                  int& cellWidth, int& trailing);

    bool BeginText() { return true; }
    // Blends color into the target where the glyph's atlas cell (from
    // GetGlyph) is at least half opaque, the cell's top-left corner at pen;
    // clipped to the target. Nothing for a null target; false without an
    // atlas texture.
    bool DrawGlyph(Nimb::Bitmap* target, const int pen[2], const float uvOrigin[2],
                   const float uvSize[2], uint32_t color);
    void EndText();
    void ClearCaches(bool forgetWidths);

    // Draws a character's coverage (white on black) into the bitmap with its
    // cell's top-left corner at (x, y).
    void RenderGlyph(uint32_t codePoint, Nimb::Bitmap& bitmap, int x, int y);
    // Turns coverage into opacity over the rectangle [x0, x1) x [y0, y1),
    // with the drop shadow when the font has one.
    void ShadeGlyph(Nimb::Bitmap& bitmap, int x0, int y0, int x1, int y1) const;

    int FontId() const { return fontId_; }
    int Flags() const { return flags_; }
    int CellHeight() const { return cellHeight_; }
    int Ascent() const { return ascent_; }
    int SpaceWidth() const { return spaceWidth_; }
    int ShadowOffset() const { return shadowOffset_; }
    int Size() const { return size_; }
    // The character set the face was asked for (after any retry).
    int Charset() const { return charset_; }
    const FontFace* Face() const { return face_.get(); }
    // The render kernel the font was made for.
    Nimb::RenderKernel* GetRenderKernel() const { return kernel_; }

private:
    // The A + B + C width of a character under this font's rules.
    int MeasureGlyph(uint32_t codePoint);
    bool HasLines() const { return (flags_ & (kFontUnderline | kFontStrikeOut)) != 0; }

    int fontId_;
    int localeExtraSpacing_ = 0;
    std::unique_ptr<FontFace> face_;
    Nimb::RenderKernel* kernel_;
    std::unordered_map<uint32_t, int> advanceWidths_;  // by code point
    int cellHeight_ = 0;
    int shadowOffset_ = 0;
    int ascent_ = 0;
    int spaceWidth_ = 0;
    int spacing_ = 0;
    int size_ = 0;
    int flags_ = 0;
    int charset_ = kDefaultCharset;
    std::vector<uint8_t> cellPixels_;  // the glyph cell being made
};
