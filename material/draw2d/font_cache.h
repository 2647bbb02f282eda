// The font cache: the fonts that were made, found either by style (for
// text drawn with a face, size and style) or by the name of the font tag
// they were created from. Entries sit in blocks of 16, searched in the
// order they were added.
//
// Font tags are the child containers of a tag container, one per font, the
// child's name being the tag:
//   "name"                 string  face name (empty: any)
//   "bold", "underline", "italic", "strike", "shadow", "smooth"
//                          int     non-zero sets the style
//   "charset"              string  character-set name
//   "size"                 int     font height, default 14
//   "spacing"              int     extra pixels after each character
//   "maxtexturesize", "numchars"   accepted and passed on
// Fonts made from tags ignore the locale's style settings.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "engine/kernel/pstring.h"

class Soup;
class TTFont;

// The tags the program knows; "swiss12" gives the default font.
extern const char* const kFontTagNames[11];
constexpr const char* kDefaultFontTag = "swiss12";

struct FontStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool shadow = false;
    bool smooth = false;
    int size = 0;
    Nimb::PString charset;  // may be empty
    Nimb::PString face;     // may be empty
    friend bool operator==(const FontStyle&, const FontStyle&) = default;
};

struct FontCacheEntry {
    FontStyle style;
    Nimb::PString tag;  // empty for fonts made by style
    TTFont* font = nullptr;
};

// Makes the font of a font tag of the container; a font that cannot be made
// ends the program with a fatal error.
TTFont* CreateTTFont(const Soup& container, const Nimb::PString& tag);

class FontCache {
public:
    static constexpr std::size_t kBlockEntries = 16;

    FontCache() = default;
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    static FontCache& Instance();

    // The font of the first entry of an equal style, else a new one (the
    // locale's style settings apply); null when it cannot be made.
    TTFont* FindOrCreate(const FontStyle& style);
    // The font of the first entry of the tag; null for an empty name.
    TTFont* FindByTag(const Nimb::PString& tag) const;
    void Add(const FontCacheEntry& entry);
    // One font per tag of the container, in order; "swiss12" becomes the
    // default font.
    void LoadFontTags(const Soup& container);
    // Releases and deletes every font, then forgets the entries.
    void DestroyFonts();
    // At exit: forgets the entries without deleting their fonts.
    void Clear();

    std::size_t Count() const;
    std::size_t BlockCount() const { return blocks_.size(); }

private:
    struct Block {
        std::array<FontCacheEntry, kBlockEntries> entries;
        std::size_t count = 0;
    };
    std::vector<std::unique_ptr<Block>> blocks_;
};
