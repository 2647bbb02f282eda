// The glyph atlas: small images (text glyphs of every font and the white
// texel of 2D drawing) packed on shelves into one 512 x 512 texture, so that
// 2D text draws from a single texture.
//
// Two regions share the texture: images up to 32 pixels high fill shelves
// from the top edge down, taller ones from the bottom edge up; neither may
// grow into the other's current extent. Each image is stored with a one-pixel
// border that repeats its edge pixels (so bilinear filtering at a glyph's
// edge never picks up a neighbour). Texture coordinates are texels / 512.
//
// A text run is: lookups (each sets `locked`), Upload before drawing,
// ClearInUse at the end. While locked, a full atlas refuses new images rather
// than discard rectangles already handed out; otherwise it starts over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Nimb {
class Bitmap;
class Texture;
}  // namespace Nimb

// A glyph's key: its code point in the low 21 bits, its font's id above them,
// so that no code point (plane 16 included) can meet another font's glyph.
using GlyphKey = int64_t;
constexpr int kGlyphKeyFontShift = 21;
constexpr GlyphKey kWhiteTexelKey = -1;
inline GlyphKey MakeGlyphKey(int fontId, uint32_t codePoint) {
    return GlyphKey(uint32_t(fontId)) << kGlyphKeyFontShift | GlyphKey(codePoint & 0x1FFFFF);
}

// A stored image in texels, without its border: x1 = x0 + width.
struct GlyphRect {
    int x0, y0, x1, y1;
    friend bool operator==(const GlyphRect&, const GlyphRect&) = default;
};

class GlyphAtlas {
public:
    static constexpr int kSize = 512;
    static constexpr float kTexelToUV = 0.001953125f;  // 1 / 512
    // Images up to this height go to the top region.
    static constexpr int kShortHeight = 32;

    GlyphAtlas() = default;
    ~GlyphAtlas();
    GlyphAtlas(const GlyphAtlas&) = delete;
    GlyphAtlas& operator=(const GlyphAtlas&) = delete;

    // The process-wide atlas shared by every font and the drawing surface.
    static GlyphAtlas& Instance();

    // Places a bitmap of format 2 or 3 under the key (replacing an entry of
    // the same key, whose space is not reused). False for an empty image,
    // one wider or taller than 510, another format, when the texture cannot
    // be created, and when the atlas is full while locked.
    [[nodiscard]] bool Insert(GlyphKey key, const Nimb::Bitmap& image);
    // The key's UV origin and size; false with zero outputs when absent.
    // A hit marks the atlas locked.
    bool Lookup(GlyphKey key, float origin[2], float size[2]);
    // Removes the key; the shelves start over once the atlas is empty.
    void Erase(GlyphKey key);
    // Flushes pending 2D drawing, then forgets every entry and shelf. The
    // texture keeps its texels; `bound` and `locked` stay.
    void Reset();
    // End of a text run: clears `locked` and `bound` once the atlas was bound.
    void ClearInUse();
    // Puts the texture on stage 0 of the drawing surface.
    bool Upload();
    // Creates the 512 x 512 texture on the running program's display.
    bool CreateTexture();
    // Forgets every entry and deletes the texture (shelves stay).
    void ReleaseTexture();

    // For tests and measurements.
    const Nimb::Texture* GetTexture() const { return texture_; }
    const GlyphRect* Find(GlyphKey key) const;
    std::size_t Count() const { return glyphs_.size(); }
    bool IsLocked() const { return locked_; }
    bool IsBound() const { return bound_; }
    int CursorX(int region) const { return cursorX_[std::size_t(region)]; }
    int ShelfY(int region) const { return shelfY_[std::size_t(region)]; }
    int RowHeight(int region) const { return rowHeight_[std::size_t(region)]; }
    // How often a full atlas started over.
    uint64_t Overflows() const { return overflows_; }

private:
    void ResetShelves();

    // Looked up for every character drawn: hashed, no order is needed.
    std::unordered_map<GlyphKey, GlyphRect> glyphs_;
    bool bound_ = false;
    bool locked_ = false;
    Nimb::Texture* texture_ = nullptr;  // one reference
    // Region 0 (short images, from the top) and 1 (tall ones, from the bottom).
    std::array<int, 2> cursorX_{};
    std::array<int, 2> shelfY_{};     // the current shelf's distance from the region's edge
    std::array<int, 2> rowHeight_{};  // the tallest bordered image on the current shelf
    uint64_t overflows_ = 0;
    std::vector<uint8_t> scratch_;  // the bordered copy being stored
};

// Thin entry points over the process-wide atlas.
bool BindGlyphAtlas();
bool HasAtlasGlyph(GlyphKey key);
// Looks the key up, else inserts the image and looks it up.
bool GetOrAddAtlasGlyph(GlyphKey key, const Nimb::Bitmap& image, float origin[2], float size[2]);
void EraseAtlasGlyph(GlyphKey key);
void ClearAtlasInUse();
