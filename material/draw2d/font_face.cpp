// The rasteriser behind TrueType fonts: fontconfig finds the face file,
// FreeType sizes it, measures characters and renders their coverage.
#include "material/draw2d/font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>

#include "engine/bitmap.h"

namespace {

FT_Library gLibrary = nullptr;
// Counts library starts, so that a face opened under an earlier library
// (which took its faces with it) is not closed twice.
int gGeneration = 0;

// Sides beyond this are refused: no 2D text needs them, and they keep
// every cell computation far inside int.
constexpr int kMaxHeight = 2048;
// The cell of a request that names no height.
constexpr int kDefaultCell = 12;

int Round26(FT_Pos v) { return int((v + 32) >> 6); }

}  // namespace

struct FontFace::State {
    FT_Face face = nullptr;
    int generation = 0;
    bool emboldens = false;  // bold that the face lacks
    bool slants = false;     // italic that the face lacks
    bool antialiased = true;
    bool underline = false;
    bool strikeOut = false;
    int underlineTop = 0, underlineRows = 0;  // rows below the cell's top
    int strikeTop = 0, strikeRows = 0;
    uint32_t loaded = 0xFFFFFFFF;  // the character in the glyph slot
    int advance = 0;
};

bool FontFace::InitLibrary() {
    if (gLibrary != nullptr)
        return true;
    if (FcInit() != FcTrue)
        return false;
    if (FT_Init_FreeType(&gLibrary) != 0) {
        gLibrary = nullptr;
        return false;
    }
    ++gGeneration;
    return true;
}

void FontFace::DoneLibrary() {
    if (gLibrary == nullptr)
        return;
    FT_Done_FreeType(gLibrary);
    gLibrary = nullptr;
    // Every pattern is destroyed as soon as a face is found, so nothing
    // refers to fontconfig's configuration any more.
    FcFini();
}

bool FontFace::LibraryReady() { return gLibrary != nullptr; }

FontFace::FontFace(std::unique_ptr<State> state) : state_(std::move(state)) {}

FontFace::~FontFace() {
    if (state_->face != nullptr && gLibrary != nullptr && state_->generation == gGeneration)
        FT_Done_Face(state_->face);
}

namespace {

// The file, index, weight and slant fontconfig offers for a request.
struct Match {
    std::string file;
    int index = 0;
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
};

bool FindFace(const FontRequest& request, Match& out) {
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        return false;
    if (!request.family.empty())
        FcPatternAddString(pattern, FC_FAMILY,
                           reinterpret_cast<const FcChar8*>(request.family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, request.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (request.language != nullptr) {
        FcLangSet* languages = FcLangSetCreate();
        if (languages != nullptr) {
            FcLangSetAdd(languages, reinterpret_cast<const FcChar8*>(request.language));
            FcPatternAddLangSet(pattern, FC_LANG, languages);
            FcLangSetDestroy(languages);
        }
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr)
        return false;
    FcChar8* file = nullptr;
    const bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
    if (found) {
        out.file = reinterpret_cast<const char*>(file);
        (void)FcPatternGetInteger(match, FC_INDEX, 0, &out.index);
        (void)FcPatternGetInteger(match, FC_WEIGHT, 0, &out.weight);
        (void)FcPatternGetInteger(match, FC_SLANT, 0, &out.slant);
    }
    FcPatternDestroy(match);
    return found;
}

}  // namespace

std::unique_ptr<FontFace> FontFace::Open(const FontRequest& request) {
    if (gLibrary == nullptr || std::abs(request.height) > kMaxHeight)
        return nullptr;
    Match match;
    if (!FindFace(request, match))
        return nullptr;
    auto state = std::make_unique<State>();
    if (FT_New_Face(gLibrary, match.file.c_str(), match.index, &state->face) != 0)
        return nullptr;
    state->generation = gGeneration;
    std::unique_ptr<FontFace> font(new FontFace(std::move(state)));
    font->file_ = match.file;
    State& s = *font->state_;
    FT_Face face = s.face;
    if (!FT_IS_SCALABLE(face))
        return nullptr;

    // A positive height is the cell (ascent + descent), a negative one the
    // character's em height.
    const int cell = request.height == 0 ? kDefaultCell : request.height;
    FT_Error error;
    if (cell > 0) {
        FT_Size_RequestRec size{FT_SIZE_REQUEST_TYPE_CELL, 0, FT_Long(cell) * 64, 0, 0};
        error = FT_Request_Size(face, &size);
    } else {
        error = FT_Set_Pixel_Sizes(face, 0, FT_UInt(-cell));
    }
    if (error != 0)
        return nullptr;
    const FT_Size_Metrics& m = face->size->metrics;
    const int designCell = face->ascender - face->descender;
    if (cell > 0 && designCell > 0) {
        font->height_ = cell;
        font->ascent_ = int(std::lround(double(cell) * face->ascender / designCell));
    } else {
        font->ascent_ = int((m.ascender + 63) >> 6);
        font->height_ = font->ascent_ + int((-m.descender + 63) >> 6);
    }

    s.emboldens = request.bold && match.weight < FC_WEIGHT_DEMIBOLD;
    s.slants = request.italic && match.slant == FC_SLANT_ROMAN;
    s.antialiased = request.antialiased;
    s.underline = request.underline;
    s.strikeOut = request.strikeOut;
    const FT_Fixed yScale = m.y_scale;
    s.underlineRows = std::max(1, Round26(FT_MulFix(face->underline_thickness, yScale)));
    s.underlineTop =
        font->ascent_ - Round26(FT_MulFix(face->underline_position, yScale)) - s.underlineRows / 2;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const FT_Short strikePos =
        os2 && os2->yStrikeoutSize > 0 ? os2->yStrikeoutPosition : FT_Short(face->ascender / 4);
    const FT_Short strikeSize =
        os2 && os2->yStrikeoutSize > 0 ? os2->yStrikeoutSize : face->underline_thickness;
    s.strikeRows = std::max(1, Round26(FT_MulFix(strikeSize, yScale)));
    s.strikeTop = font->ascent_ - Round26(FT_MulFix(strikePos, yScale));
    return font;
}

bool FontFace::Load(uint32_t codePoint) {
    State& s = *state_;
    if (s.loaded == codePoint)
        return true;
    s.loaded = 0xFFFFFFFF;
    if (gLibrary == nullptr || s.generation != gGeneration)
        return false;
    // A character the face lacks draws as the face's missing-glyph box.
    const FT_UInt index = FT_Get_Char_Index(s.face, codePoint);
    const FT_Int32 flags =
        FT_LOAD_DEFAULT | (s.antialiased ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO);
    if (FT_Load_Glyph(s.face, index, flags) != 0)
        return false;
    FT_GlyphSlot slot = s.face->glyph;
    // Both act on the outline, so they come before rendering.
    if (s.emboldens)
        FT_GlyphSlot_Embolden(slot);
    if (s.slants)
        FT_GlyphSlot_Oblique(slot);
    if (FT_Render_Glyph(slot, s.antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
        return false;
    s.advance = Round26(slot->advance.x);
    s.loaded = codePoint;
    return true;
}

bool FontFace::Widths(uint32_t codePoint, CharWidths& out) {
    if (!Load(codePoint))
        return false;
    const FT_GlyphSlot slot = state_->face->glyph;
    out.a = slot->bitmap_left;
    out.b = int(slot->bitmap.width);
    out.c = state_->advance - out.a - out.b;
    return true;
}

int FontFace::Advance(uint32_t codePoint) { return Load(codePoint) ? state_->advance : 0; }

namespace {

// Raises the coverage of one pixel of a 32-bit bitmap (blue, green and red).
void Cover(Nimb::Bitmap& target, int x, int y, uint8_t value) {
    if (x < 0 || y < 0 || uint32_t(x) >= target.Width() || uint32_t(y) >= target.Height())
        return;
    uint8_t* p = target.Row(uint32_t(y)) + std::size_t(x) * 4;
    const uint8_t v = std::max(p[0], value);
    p[0] = p[1] = p[2] = v;
}

void Bar(Nimb::Bitmap& target, int x, int width, int top, int rows) {
    for (int y = top; y < top + rows; ++y)
        for (int i = 0; i < width; ++i)
            Cover(target, x + i, y, 0xFF);
}

}  // namespace

bool FontFace::Draw(uint32_t codePoint, Nimb::Bitmap& target, int x, int y) {
    if (target.BytesPerPixel() != 4 || !Load(codePoint))
        return false;
    const State& s = *state_;
    const FT_GlyphSlot slot = s.face->glyph;
    const FT_Bitmap& image = slot->bitmap;
    const int left = x + slot->bitmap_left;
    const int top = y + ascent_ - slot->bitmap_top;
    assert(image.pitch >= 0);
    // The part of the image that falls inside the target.
    const int col0 = std::max(0, -left);
    const int col1 = std::min(int(image.width), int(target.Width()) - left);
    const int row0 = std::max(0, -top);
    const int row1 = std::min(int(image.rows), int(target.Height()) - top);
    const bool mono = image.pixel_mode == FT_PIXEL_MODE_MONO;
    for (int row = row0; row < row1; ++row) {
        const unsigned char* line = image.buffer + std::size_t(row) * unsigned(image.pitch);
        uint8_t* out = target.Row(uint32_t(top + row)) + std::size_t(left + col0) * 4;
        for (int col = col0; col < col1; ++col, out += 4) {
            const uint8_t v =
                mono ? ((line[col >> 3] >> (7 - (col & 7))) & 1 ? 0xFF : 0) : line[col];
            if (v > out[0])
                out[0] = out[1] = out[2] = v;
        }
    }
    if (s.underline)
        Bar(target, x, s.advance, y + s.underlineTop, s.underlineRows);
    if (s.strikeOut)
        Bar(target, x, s.advance, y + s.strikeTop, s.strikeRows);
    return true;
}
