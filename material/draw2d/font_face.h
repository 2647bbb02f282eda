// The rasteriser behind TrueType fonts: a face found through fontconfig by
// family name, weight, slant and a language hint, sized and drawn with
// FreeType. It supplies what the fonts measure and draw with: the cell height
// and ascent, A/B/C widths of a character (A the left bearing, B the width of
// its image, C the rest of the advance) and a white-on-black coverage image
// of a character at a given cell origin.
//
// A weight of bold that the family lacks is made by emboldening, an italic it
// lacks by slanting. Underline and strike-out are drawn as bars across the
// character's advance. Faces must be closed before the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Nimb {
class Bitmap;
}

struct FontRequest {
    std::string family;  // UTF-8; empty: fontconfig's default
    // > 0: cell height (ascent + descent); < 0: character height; 0: 12-pixel cell.
    int height = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    bool antialiased = true;
    const char* language = nullptr;  // fontconfig language hint, or null
};

struct CharWidths {
    int a = 0, b = 0, c = 0;
};

class FontFace {
public:
    // The library for every face; false when FreeType cannot start.
    [[nodiscard]] static bool InitLibrary();
    static void DoneLibrary();
    static bool LibraryReady();

    // Null when no face can be found or opened, or the library is not ready.
    static std::unique_ptr<FontFace> Open(const FontRequest& request);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    int CellHeight() const { return height_; }
    int Ascent() const { return ascent_; }
    // The face's file, for diagnostics and tests.
    const std::string& File() const { return file_; }

    // False when the character cannot be loaded.
    bool Widths(uint32_t codePoint, CharWidths& out);
    // The character's advance alone (what a text-extent measure gives).
    int Advance(uint32_t codePoint);
    // Draws the character's coverage (blue, green and red all set to it,
    // alpha 0) with its cell's top-left corner at (x, y); false when it
    // cannot be loaded.
    bool Draw(uint32_t codePoint, Nimb::Bitmap& target, int x, int y);

private:
    struct State;
    explicit FontFace(std::unique_ptr<State> state);
    bool Load(uint32_t codePoint);

    std::unique_ptr<State> state_;
    std::string file_;
    int height_ = 0;
    int ascent_ = 0;
};
