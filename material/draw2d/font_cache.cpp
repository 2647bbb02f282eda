// The font cache and the fonts of font tags.
#include "material/draw2d/font_cache.h"

#include "engine/os.h"
#include "foundation/diagnostics/fatal_error.h"
#include "material/draw2d/tt_font.h"
#include "tags/soup.h"

// Eleven font tag names, matching the declared array size of 11.
const char* const kFontTagNames[11] = {
    "font8",   "font12",         "font21",  "mainmenu_titles", "mainmenu_items", "swiss",
    "swiss12", "swiss12_italic", "swiss10", "textbox",         "verdana",
};

namespace {

// Fallbacks used when a font tag leaves out size, numchars or maxtexturesize.
constexpr int kDefaultTagSize = 14;
constexpr int kDefaultNumChars = 64;
constexpr int kDefaultMaxTextureSize = 512;
// The size of the style recorded for fonts made from tags.
constexpr int kTagStyleSize = 12;

struct StyleKey {
    const char* key;
    int flag;
};

// Each key that holds a nonzero int in a tag's soup ORs its flag into the font's flags.
constexpr StyleKey kStyleKeys[] = {
    {"bold", kFontBold},        {"underline", kFontUnderline}, {"italic", kFontItalic},
    {"strike", kFontStrikeOut}, {"shadow", kFontShadow},       {"smooth", kFontSmooth},
};

// Turns an empty string into null, so Init receives null for an unset face or charset.
const char* OrNull(const Nimb::PString& s) { return s.IsEmpty() ? nullptr : s.c_str(); }

}  // namespace

// Reads the tag's child soup, and the flags always include kFontIgnoreLocale. When Init fails, the
// font is released and deleted before the fatal error is raised with the face, charset and tag.
TTFont* CreateTTFont(const Soup& container, const Nimb::PString& tag) {
    const Soup child = container.GetNamedSoup(tag);
    const std::string face = child.GetNamedText("name");
    int flags = kFontIgnoreLocale;
    for (const StyleKey& k : kStyleKeys)
        if (child.GetNamedInt(k.key, 0) != 0)
            flags |= k.flag;
    const std::string charset = child.GetNamedText("charset");
    auto* font = new TTFont(Nimb::ToolRenderKernel());
    if (!font->Init(face.c_str(), child.GetNamedInt("size", kDefaultTagSize), flags,
                    child.GetNamedInt("spacing", 0),
                    child.GetNamedInt("numchars", kDefaultNumChars),
                    child.GetNamedInt("maxtexturesize", kDefaultMaxTextureSize), charset.c_str())) {
        font->Release();
        delete font;
        VelmarFatalError(
            "CreateTTFont> Unable to load font '%s' (with charset '%s') for font-tag '%s'",
            face.c_str(), charset.c_str(), tag.c_str());
    }
    return font;
}

FontCache& FontCache::Instance() {
    static FontCache cache;
    return cache;
}

// Sums the filled entries of every block.
std::size_t FontCache::Count() const {
    std::size_t n = 0;
    for (const auto& block : blocks_)
        n += block->count;
    return n;
}

// A linear search by style. On a miss, the style's booleans become flags. A font that fails Init
// is released, deleted and not cached, so the next call with the same style tries again. New
// entries get an empty tag.
TTFont* FontCache::FindOrCreate(const FontStyle& style) {
    for (const auto& block : blocks_)
        for (std::size_t i = 0; i < block->count; ++i)
            if (block->entries[i].style == style)
                return block->entries[i].font;
    int flags = 0;
    flags |= style.bold ? kFontBold : 0;
    flags |= style.underline ? kFontUnderline : 0;
    flags |= style.italic ? kFontItalic : 0;
    flags |= style.strike ? kFontStrikeOut : 0;
    flags |= style.shadow ? kFontShadow : 0;
    flags |= style.smooth ? kFontSmooth : 0;
    auto* font = new TTFont(Nimb::ToolRenderKernel());
    if (!font->Init(OrNull(style.face), style.size, flags, 0, kDefaultNumChars,
                    kDefaultMaxTextureSize, OrNull(style.charset))) {
        font->Release();
        delete font;
        return nullptr;
    }
    Add({style, Nimb::PString(), font});
    return font;
}

// An empty tag returns null at once. Entries made by FindOrCreate carry empty tags, so they never
// match here.
TTFont* FontCache::FindByTag(const Nimb::PString& tag) const {
    if (tag.IsEmpty())
        return nullptr;
    for (const auto& block : blocks_)
        for (std::size_t i = 0; i < block->count; ++i)
            if (block->entries[i].tag == tag)
                return block->entries[i].font;
    return nullptr;
}

// Each block holds kBlockEntries entries and is owned through a pointer, so existing entries stay
// in place when a block is added.
void FontCache::Add(const FontCacheEntry& entry) {
    if (blocks_.empty() || blocks_.back()->count == kBlockEntries)
        blocks_.push_back(std::make_unique<Block>());
    Block& block = *blocks_.back();
    block.entries[block.count++] = entry;
}

// Every tag's entry gets the same style, size 12 with the other fields at their defaults. A
// FindOrCreate for that style therefore finds the earliest such entry. The tag named by
// kDefaultFontTag also becomes the default font.
void FontCache::LoadFontTags(const Soup& container) {
    const Nimb::PString defaultTag(kDefaultFontTag);
    for (uint32_t i = 0; i < container.CountTags(); ++i) {
        const Nimb::PString tag = container.GetIndexedTagName(i).PString();
        TTFont* font = CreateTTFont(container, tag);
        FontStyle style;
        style.size = kTagStyleSize;
        Add({style, tag, font});
        if (tag == defaultTag)
            TTFont::SetDefaultFont(font);
    }
}

// Releases and deletes every cached font, then drops all blocks.
void FontCache::DestroyFonts() {
    for (const auto& block : blocks_)
        for (std::size_t i = 0; i < block->count; ++i) {
            block->entries[i].font->Release();
            delete block->entries[i].font;
        }
    blocks_.clear();
}

// Drops the entries without releasing or deleting their fonts.
void FontCache::Clear() { blocks_.clear(); }
