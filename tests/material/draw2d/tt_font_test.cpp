// TrueType fonts on DejaVu Sans: white space, quotes, control characters and
// code points past Unicode; the width rules; character sets; the locale's
// style switch for fonts by style but not by tag; the drop shadow; glyph
// keys of two fonts; the eleven font tags of a container.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "assetdb/interface_text.h"
#include "draw2d_test_support.h"
#include "engine/kernel/file.h"
#include "material/draw2d/font_cache.h"
#include "material/draw2d/font_face.h"
#include "material/draw2d/tt_font.h"
#include "platform/file_system.h"
#include "tags/soup.h"
#include "tags/text_format.h"

namespace {

using draw2dtest::Draw2DTest;

constexpr const char* kFace = "DejaVu Sans";

// Points the interface texts at a file holding the two locale settings.
class LocaleTexts {
public:
    // Writes both settings, quoted, into InterfaceText.txt in a new temporary folder. It then maps
    // "data" to that folder (with a trailing slash), clears the language and invalidates the
    // interface texts, so that the next read of the locale settings finds this file.
    LocaleTexts(const char* disablesItalic, const char* extraSpacing) {
        EXPECT_EQ(platform::fs::make_temp_directory("draw2d-", folder_), 0);
        std::ofstream out(folder_ + "/InterfaceText.txt");
        out << "locale-disables-italic \"" << disablesItalic << "\"\n";
        out << "locale-extra-spacing \"" << extraSpacing << "\"\n";
        out.close();
        Nimb::File::Subst("data", (folder_ + "/").c_str(), true);
        InterfaceTextDB::SetLanguage(nullptr);
        InterfaceTextDB::Invalidate();
    }
    // Undoes the "data" mapping and invalidates the texts again, so that later tests do not
    // inherit this locale. The error_code overload of remove_all means a failed removal does not
    // throw from the destructor.
    ~LocaleTexts() {
        Nimb::File::Subst("data", nullptr, false);
        InterfaceTextDB::Invalidate();
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
    // Copies are deleted because each copy would undo the mapping and remove the same folder.
    LocaleTexts(const LocaleTexts&) = delete;
    LocaleTexts& operator=(const LocaleTexts&) = delete;

private:
    std::string folder_;
};

// Adds the rasteriser class to the shared 2D set-up, and keeps each font made by a test alive
// until tear-down.
class TTFontTest : public Draw2DTest {
protected:
    void SetUp() override {
        Draw2DTest::SetUp();
        // Every font needs the rasteriser class: WithoutTheRasteriserFontsFail shows Init failing
        // once it is unloaded.
        ASSERT_TRUE(TTFont::LoadClass());
    }
    void TearDown() override {
        // The tear-down order matters. The test's own fonts go first, then the cache's, while the
        // rasteriser class is still loaded. The base class then resets the shared atlas and
        // surface.
        fonts_.clear();
        FontCache::Instance().DestroyFonts();
        TTFont::UnloadClass();
        Draw2DTest::TearDown();
    }

    // Each font lives behind its own unique_ptr, so a returned reference stays valid when later
    // calls grow fonts_. A failing Init is recorded as a test failure, but the font is still
    // returned.
    TTFont& Make(int flags, int size = 16, const char* charset = nullptr, int spacing = 0) {
        fonts_.push_back(std::make_unique<TTFont>(&kernel_));
        TTFont& font = *fonts_.back();
        EXPECT_TRUE(font.Init(kFace, size, flags, spacing, 64, 512, charset));
        return font;
    }

    struct Glyph {
        bool ok;
        float origin[2], size[2];
        int leading, cell, trailing;
    };
    // Glyph{} starts every field at zero. GetGlyph reports origin and size in atlas units, that is
    // texels over 512, together with the leading, cell and trailing widths.
    static Glyph GlyphOf(TTFont& font, uint32_t c) {
        Glyph g{};
        g.ok = font.GetGlyph(c, g.origin, g.size, g.leading, g.cell, g.trailing);
        return g;
    }

    std::vector<std::unique_ptr<TTFont>> fonts_;
};

TEST_F(TTFontTest, TheTestFaceIsDejaVuSans) {
    TTFont& font = Make(kFontSmooth);
    ASSERT_NE(font.Face(), nullptr);
    EXPECT_NE(font.Face()->File().find("DejaVuSans"), std::string::npos) << font.Face()->File();
    // At size 16 the cell height equals the requested size.
    EXPECT_EQ(font.CellHeight(), 16);
    EXPECT_GT(font.Ascent(), 10);
    EXPECT_LT(font.Ascent(), 16);
    EXPECT_GT(font.SpaceWidth(), 0);
    EXPECT_EQ(font.GetRenderKernel(), &kernel_);
}

TEST_F(TTFontTest, WhiteSpaceAdvancesByTheSpaceWidthWithoutAGlyph) {
    TTFont& font = Make(kFontSmooth);
    // Tab, space, no-break space, em space and ideographic space: each advances by the space width
    // and has an empty image.
    const uint32_t spaces[] = {0x09, 0x20, 0xA0, 0x2003, 0x3000};
    for (uint32_t c : spaces) {
        EXPECT_EQ(font.GetAdvance(c), font.SpaceWidth()) << std::hex << c;
        const Glyph g = GlyphOf(font, c);
        EXPECT_TRUE(g.ok);
        EXPECT_EQ(g.cell, font.SpaceWidth()) << std::hex << c;
        EXPECT_EQ(g.size[0], 0.0f);
    }
    // None of the white-space characters stored an image in the atlas.
    EXPECT_EQ(GlyphAtlas::Instance().Count(), 0u);
}

TEST_F(TTFontTest, WithLinesWhiteSpaceIsDrawnAndMeasuredAsASpace) {
    // With underline or strike-out the line must run through white space too. So each white-space
    // character is measured as the space and drawn from the space's image.
    for (int flag : {kFontUnderline, kFontStrikeOut}) {
        TTFont& font = Make(flag | kFontSmooth);
        const int space = font.GetAdvance(0x20);
        EXPECT_EQ(font.GetAdvance(0x09), space) << flag;
        EXPECT_EQ(font.GetAdvance(0x3000), space) << flag;
        const Glyph tab = GlyphOf(font, 0x09);
        ASSERT_TRUE(tab.ok);
        // The tab's cell is the space's advance plus one, the same +1 that the atlas image of 'M'
        // shows below.
        EXPECT_EQ(tab.cell, space + 1);
        EXPECT_GT(tab.size[0], 0.0f);
        // Stored as the space, whose image is the line.
        const GlyphRect* r = GlyphAtlas::Instance().Find(MakeGlyphKey(font.FontId(), 0x20));
        ASSERT_NE(r, nullptr) << flag;
        EXPECT_EQ(GlyphAtlas::Instance().Find(MakeGlyphKey(font.FontId(), 0x09)), nullptr);
        // Counts fully opaque texels in the column one texel right of the image's left edge. Since
        // >> binds before ==, each row adds 1 only when the alpha byte is 0xFF.
        int lit = 0;
        for (int y = r->y0; y < r->y1; ++y)
            lit += GlyphAtlas::Instance().GetTexture()->Texel(uint32_t(r->x0 + 1), uint32_t(y)) >>
                       24 ==
                   0xFF;
        EXPECT_GT(lit, 0) << "no line drawn, flag " << flag;
    }
}

TEST_F(TTFontTest, RightQuoteIsAnApostrophe) {
    TTFont& font = Make(kFontSmooth);
    EXPECT_EQ(font.GetAdvance(0x2019), font.GetAdvance(0x27));
    const Glyph quote = GlyphOf(font, 0x2019);
    const Glyph apostrophe = GlyphOf(font, 0x27);
    ASSERT_TRUE(quote.ok);
    EXPECT_EQ(quote.origin[0], apostrophe.origin[0]);
    EXPECT_EQ(quote.origin[1], apostrophe.origin[1]);
    // The quote and the apostrophe share one atlas entry.
    EXPECT_EQ(GlyphAtlas::Instance().Count(), 1u);
    // The UTF-8 form of U+2019 measures as one apostrophe.
    EXPECT_EQ(font.MeasureTextWidth("\xE2\x80\x99", -1), font.GetAdvance(0x27));
}

TEST_F(TTFontTest, ControlsHaveNoWidthAndCodePointsPastUnicodeOne) {
    TTFont& font = Make(kFontSmooth);
    // Every control character except the tab has a zero total width. The tab is skipped because it
    // counts as white space.
    for (uint32_t c = 0; c < 0x20; ++c) {
        if (c == 0x09)
            continue;
        EXPECT_EQ(font.GetAdvance(c), 0) << c;
        const Glyph g = GlyphOf(font, c);
        EXPECT_TRUE(g.ok);
        EXPECT_EQ(g.cell + g.leading + g.trailing, 0);
    }
    // Values above 0x10FFFF advance by 1 with an empty cell, while 0x10FFFF itself is measured
    // from the face.
    for (uint32_t c : {0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(font.GetAdvance(c), 1) << std::hex << c;
        const Glyph g = GlyphOf(font, c);
        EXPECT_TRUE(g.ok);
        EXPECT_EQ(g.cell, 0);
    }
    EXPECT_GT(font.GetAdvance(0x10FFFF), 1);  // the last code point is measured
    // None of these characters added an atlas image.
    EXPECT_EQ(GlyphAtlas::Instance().Count(), 0u);
}

TEST_F(TTFontTest, MeasuresTextAsTheSumOfItsAdvances) {
    TTFont& font = Make(kFontSmooth);
    const int a = font.GetAdvance('A');
    const int zhe = font.GetAdvance(0x416);
    struct Row {
        const char* name;
        const char* text;
        int length;
        int width;
    };
    // A length of -1 reads up to the terminating NUL, while a positive length counts bytes. So
    // with length 2, "A" plus a two-byte sequence starting at byte 1 measures only a. The
    // five-byte sequence counts as a single code point past Unicode, giving width 1. The embedded
    // NUL is a zero-width control, so length 3 gives 2 * a.
    const Row rows[] = {
        {"ascii", "AA", -1, 2 * a},
        {"cyrillic", "A\xD0\x96", -1, a + zhe},
        {"length cuts", "AAAA", 2, 2 * a},
        {"controls", "A\n\rA", -1, 2 * a},
        {"sequence past the length", "A\xD0\x96", 2, a},
        {"five-byte sequence", "\xF8\x88\x80\x80\x80", -1, 1},
        {"embedded NUL counts nothing", "A\0A", 3, 2 * a},
        {"empty", "", -1, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(font.MeasureTextWidth(r.text, r.length), r.width) << r.name;
    // Null text measures 0, whatever length is given.
    EXPECT_EQ(font.MeasureTextWidth(nullptr, 4), 0);
}

TEST_F(TTFontTest, WidthRulesForLinesItalicAndSpacing) {
    TTFont& plain = Make(kFontSmooth);
    TTFont& spaced = Make(kFontSmooth, 16, nullptr, 3);
    TTFont& italic = Make(kFontSmooth | kFontItalic);
    TTFont& underlined = Make(kFontSmooth | kFontUnderline);
    for (uint32_t c : {uint32_t('A'), uint32_t('j'), 0x416u}) {
        // A spacing of 3 adds 3 to each advance, for example 11 becomes 14.
        EXPECT_EQ(spaced.GetAdvance(c), plain.GetAdvance(c) + 3) << c;
        // Italic moves a pixel from C to B; lines fold A and C into B: the
        // sum stays the face's advance.
        EXPECT_EQ(italic.GetAdvance(c), plain.GetAdvance(c)) << c;
        EXPECT_EQ(underlined.GetAdvance(c), plain.GetAdvance(c)) << c;
    }
}

TEST_F(TTFontTest, CharsetNames) {
    struct Row {
        const char* name;
        int value;
    };
    // Names match without regard to case. Null, empty, "default" and unknown names all give 1, and
    // the trailing space makes "greek " unknown.
    const Row rows[] = {{"GREEK", 161}, {"greek", 161},   {"Greek", 161}, {"latin", 1},
                        {nullptr, 1},   {"", 1},          {"ansi", 0},    {"ShiftJIS", 128},
                        {"thai", 222},  {"RUSSIAN", 204}, {"default", 1}, {"greek ", 1}};
    for (const Row& r : rows)
        EXPECT_EQ(CharsetFromName(r.name), r.value) << (r.name ? r.name : "(null)");
    EXPECT_EQ(Make(kFontSmooth, 12, "GREEK").Charset(), 161);
    EXPECT_EQ(Make(kFontSmooth, 12, "latin").Charset(), 1);
}

// When the locale disables italic, a font found by style loses both bold and italic, and the same
// style finds the same cached font. A font made from a tag gets kFontIgnoreLocale and keeps both
// styles.
TEST_F(TTFontTest, LocaleThatDisablesItalicMakesStylesRegularButNotTags) {
    LocaleTexts texts("1", "0");
    FontStyle style;
    style.bold = true;
    style.italic = true;
    style.size = 14;
    style.face = Nimb::PString(kFace);
    TTFont* byStyle = FontCache::Instance().FindOrCreate(style);
    ASSERT_NE(byStyle, nullptr);
    EXPECT_EQ(byStyle->Flags() & (kFontBold | kFontItalic), 0);
    EXPECT_EQ(FontCache::Instance().FindOrCreate(style), byStyle);

    Soup container;
    container.EnsureContainer();
    Soup tag;
    tag.EnsureContainer();
    tag.SetNamedText("name", kFace);
    tag.SetNamedInt("bold", 1);
    tag.SetNamedInt("italic", 1);
    container.SetNamedSoup("boldita", tag);
    std::unique_ptr<TTFont> byTag(CreateTTFont(container, Nimb::PString("boldita")));
    EXPECT_EQ(byTag->Flags(), kFontIgnoreLocale | kFontBold | kFontItalic);
    // The tag names no size, and the font made from it has size 14.
    EXPECT_EQ(byTag->Size(), 14);
}

// With "0" the style's bold and italic come through, and no other flag is set.
TEST_F(TTFontTest, LocaleThatKeepsItalicKeepsTheStyle) {
    LocaleTexts texts("0", "0");
    FontStyle style;
    style.bold = true;
    style.italic = true;
    style.size = 14;
    TTFont* font = FontCache::Instance().FindOrCreate(style);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->Flags(), kFontBold | kFontItalic);
}

TEST_F(TTFontTest, LocaleExtraSpacingMeasuresCharactersPastAsciiByTheirAdvance) {
    // The reference font is made before the locale texts exist, so its advances carry no locale
    // spacing.
    TTFont& reference = Make(kFontSmooth);
    const int a = reference.GetAdvance('A');
    const int eacute = reference.GetAdvance(0xE9);
    LocaleTexts texts("0", "2");
    TTFont& spaced = Make(kFontSmooth, 16, nullptr, 3);
    // With extra spacing "2", the font's spacing of 3 is added to 'A' but not to U+00E9.
    // Characters past ASCII keep the face's advance.
    EXPECT_EQ(spaced.GetAdvance('A'), a + 3);
    EXPECT_EQ(spaced.GetAdvance(0xE9), eacute);
}

// The shadow adds one texel to both the cell height and the cell width. Leading plus cell plus
// trailing still equals the unshadowed advance.
TEST_F(TTFontTest, ShadowWidensTheCellAndKeepsTheAdvance) {
    TTFont& plain = Make(kFontSmooth);
    TTFont& shadowed = Make(kFontSmooth | kFontShadow);
    EXPECT_EQ(shadowed.CellHeight(), plain.CellHeight() + 1);
    for (uint32_t c : {uint32_t('W'), uint32_t('i'), 0x416u}) {
        const Glyph p = GlyphOf(plain, c);
        const Glyph s = GlyphOf(shadowed, c);
        ASSERT_TRUE(p.ok && s.ok);
        EXPECT_EQ(s.cell, p.cell + 1) << c;
        EXPECT_EQ(p.leading + p.cell + p.trailing, plain.GetAdvance(c));
        EXPECT_EQ(s.leading + s.cell + s.trailing, shadowed.GetAdvance(c));
        EXPECT_EQ(shadowed.GetAdvance(c), plain.GetAdvance(c));
        // The height in atlas units is the cell height over 512, for example 17 / 512 for a cell
        // of 17.
        EXPECT_FLOAT_EQ(s.size[1], float(shadowed.CellHeight()) / 512);
    }
}

// In every row the lit pixel becomes opaque 0xFF808080. Only the shadow row puts black at alpha
// 0x80 diagonally below-right, at (2, 2). Without smoothing, the untouched pixels become
// transparent white 0x00FFFFFF; with smoothing they stay 0.
TEST_F(TTFontTest, ShadingTurnsCoverageIntoOpacity) {
    // One rendered pixel of coverage 0x80 at (1, 1) of a 3 x 3 image.
    struct Row {
        const char* name;
        int flags;
        uint32_t lit, shadow, rest;
    };
    const Row rows[] = {
        {"shadow", kFontShadow | kFontSmooth, 0xFF808080, 0x80000000, 0},
        {"smooth", kFontSmooth, 0xFF808080, 0, 0},
        {"plain", 0, 0xFF808080, 0x00FFFFFF, 0x00FFFFFF},
    };
    for (const Row& r : rows) {
        TTFont& font = Make(r.flags);
        auto image = draw2dtest::Filled(3, 3, 0);
        draw2dtest::SetPixel(*image, 1, 1, 0x00808080);
        font.ShadeGlyph(*image, 0, 0, 3, 3);
        EXPECT_EQ(draw2dtest::Pixel(*image, 1, 1), r.lit) << r.name;
        EXPECT_EQ(draw2dtest::Pixel(*image, 2, 2), r.shadow) << r.name;
        EXPECT_EQ(draw2dtest::Pixel(*image, 0, 0), r.rest) << r.name;
        EXPECT_EQ(draw2dtest::Pixel(*image, 2, 1), r.rest) << r.name;
    }
}

// The two fonts differ only by bold, yet they get different ids. So each one's 'M' is a separate
// atlas entry.
TEST_F(TTFontTest, GlyphsOfTwoFontsKeepApartInTheAtlas) {
    TTFont& a = Make(kFontSmooth);
    TTFont& b = Make(kFontSmooth | kFontBold);
    EXPECT_NE(a.FontId(), b.FontId());
    const Glyph ga = GlyphOf(a, 'M');
    const Glyph gb = GlyphOf(b, 'M');
    ASSERT_TRUE(ga.ok && gb.ok);
    EXPECT_NE(ga.origin[0], gb.origin[0]);
    EXPECT_EQ(GlyphAtlas::Instance().Count(), 2u);
    // A glyph's image: opaque coverage inside, a cell of the advance + 1.
    const GlyphRect* r = GlyphAtlas::Instance().Find(MakeGlyphKey(a.FontId(), 'M'));
    ASSERT_NE(r, nullptr);
    // The image is one texel wider than the advance and exactly one cell tall. More than 20 of its
    // texels must be fully opaque.
    EXPECT_EQ(r->x1 - r->x0, a.GetAdvance('M') + 1);
    EXPECT_EQ(r->y1 - r->y0, a.CellHeight());
    int opaque = 0;
    for (int y = r->y0; y < r->y1; ++y)
        for (int x = r->x0; x < r->x1; ++x)
            opaque +=
                GlyphAtlas::Instance().GetTexture()->Texel(uint32_t(x), uint32_t(y)) >> 24 == 0xFF;
    EXPECT_GT(opaque, 20);
}

TEST_F(TTFontTest, DrawsARunOfTextIntoTheAtlas) {
    TTFont& regular = Make(kFontSmooth, 20);
    TTFont& shadowed = Make(kFontSmooth | kFontShadow | kFontBold, 24);
    TTFont& mono = Make(kFontUnderline, 14);
    const char* lines[] = {"The quick brown fox jumps over the lazy dog 0123456789",
                           "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5"
                           "\xD1\x89\xD1\x91 \xD1\x8D\xD1\x82\xD0\xB8\xD1\x85",
                           "It\xE2\x80\x99s \xC3\xA9t\xC3\xA9\tTAB"};
    // BeginText on one font opens the run for all three fonts, which is why a single EndText below
    // ends it.
    regular.BeginText();
    for (TTFont* font : {&regular, &shadowed, &mono})
        for (const char* line : lines)
            for (const char* p = line; *p;) {
                int used = 1;
                // DecodeUTF8Char sets used to the number of bytes it consumed, which moves p to
                // the next character.
                const uint32_t c = DecodeUTF8Char(reinterpret_cast<const unsigned char*>(p), used);
                p += used;
                const Glyph g = GlyphOf(*font, c);
                ASSERT_TRUE(g.ok) << std::hex << c;
                // The pen sits at the origin and no target is passed, so only DrawGlyph's success
                // is checked.
                const int pen[2] = {0, 0};
                EXPECT_TRUE(font->DrawGlyph(nullptr, pen, g.origin, g.size, 0xFFFFFFFF));
            }
    // The atlas must be bound before EndText, because ClearInUse acts only on a bound atlas.
    // Without the bind the atlas would stay locked.
    ASSERT_TRUE(BindGlyphAtlas());
    regular.EndText();
    EXPECT_FALSE(GlyphAtlas::Instance().IsLocked());
    EXPECT_GT(GlyphAtlas::Instance().Count(), 100u);
    const std::string png = draw2dtest::DumpAtlas("glyph_atlas_text.png");
    EXPECT_FALSE(png.empty());
    std::printf("atlas written to %s\n", png.c_str());
}

// fonts.txt defines eleven tags, all held in one block of the cache, and each one carries
// kFontIgnoreLocale.
TEST_F(TTFontTest, CreatesTheElevenFontTagsOfAContainer) {
    Soup container;
    ASSERT_TRUE(
        container.LoadFromFile(nullptr, std::string(VELMAR_TEST_DATA) + "/draw2d/fonts.txt"));
    FontCache& cache = FontCache::Instance();
    cache.LoadFontTags(container);
    EXPECT_EQ(cache.Count(), 11u);
    EXPECT_EQ(cache.BlockCount(), 1u);
    for (const char* name : kFontTagNames) {
        TTFont* font = cache.FindByTag(Nimb::PString(name));
        ASSERT_NE(font, nullptr) << name;
        EXPECT_NE(font->Flags() & kFontIgnoreLocale, 0) << name;
        EXPECT_GT(font->SpaceWidth(), 0) << name;
        EXPECT_GT(font->MeasureTextWidth("Velmar", -1), 0) << name;
    }
    EXPECT_EQ(TTFont::DefaultFont(), cache.FindByTag(Nimb::PString("swiss12")));
    // An empty tag and an unknown tag both give null.
    EXPECT_EQ(cache.FindByTag(Nimb::PString()), nullptr);
    EXPECT_EQ(cache.FindByTag(Nimb::PString("font9")), nullptr);
    struct Row {
        const char* tag;
        int size, flags;
    };
    const Row rows[] = {
        {"textbox", 14, kFontIgnoreLocale | kFontStrikeOut},
        {"mainmenu_titles", 24,
         kFontIgnoreLocale | kFontBold | kFontItalic | kFontShadow | kFontSmooth},
        {"swiss10", 10, kFontIgnoreLocale | kFontUnderline},
    };
    for (const Row& r : rows) {
        TTFont* font = cache.FindByTag(Nimb::PString(r.tag));
        EXPECT_EQ(font->Size(), r.size) << r.tag;
        EXPECT_EQ(font->Flags(), r.flags) << r.tag;
    }
    EXPECT_EQ(cache.FindByTag(Nimb::PString("verdana"))->Charset(), 204);
    // Spacing adds to every advance.
    TTFont* items = cache.FindByTag(Nimb::PString("mainmenu_items"));
    // The tag measures 'A' one texel wider than a 16-point smooth shadowed font of the test face;
    // that extra 1 is its spacing.
    EXPECT_EQ(items->GetAdvance('A'), Make(kFontSmooth | kFontShadow, 16).GetAdvance('A') + 1);
    // Releasing the default font clears it.
    TTFont::DefaultFont()->Release();
    EXPECT_EQ(TTFont::DefaultFont(), nullptr);
}

// Twenty sizes take two blocks, where eleven fonts took one. Asking again for size 9 returns the
// existing font without adding one, while a different charset makes a new font.
TEST_F(TTFontTest, FontCacheFindsEqualStylesAndGrowsByBlocks) {
    FontCache& cache = FontCache::Instance();
    FontStyle style;
    style.smooth = true;
    style.face = Nimb::PString(kFace);
    for (int size = 8; size < 8 + 20; ++size) {
        style.size = size;
        ASSERT_NE(cache.FindOrCreate(style), nullptr);
    }
    EXPECT_EQ(cache.Count(), 20u);
    EXPECT_EQ(cache.BlockCount(), 2u);
    style.size = 9;
    TTFont* nine = cache.FindOrCreate(style);
    EXPECT_EQ(nine->Size(), 9);
    EXPECT_EQ(cache.Count(), 20u);
    style.charset = Nimb::PString("greek");
    EXPECT_NE(cache.FindOrCreate(style), nine);
    EXPECT_EQ(cache.Count(), 21u);
}

// With the rasteriser unloaded, Init fails, and FindOrCreate answers null without counting a font.
TEST_F(TTFontTest, WithoutTheRasteriserFontsFail) {
    TTFont::UnloadClass();
    TTFont font(&kernel_);
    EXPECT_FALSE(font.Init(kFace, 12, 0, 0, 64, 512, nullptr));
    FontStyle style;
    style.size = 12;
    EXPECT_EQ(FontCache::Instance().FindOrCreate(style), nullptr);
    EXPECT_EQ(FontCache::Instance().Count(), 0u);
}

// With the rasteriser unloaded, CreateTTFont on the tag ends the process with a message naming the
// font, the charset and the tag. EXPECT_DEATH runs it in a child process, and the parentheses are
// escaped because the expected message is a regular expression.
TEST_F(TTFontTest, AFontTagThatCannotBeMadeIsFatal) {
    Soup container;
    container.EnsureContainer();
    Soup tag;
    tag.EnsureContainer();
    tag.SetNamedText("name", "Nothing");
    tag.SetNamedText("charset", "greek");
    container.SetNamedSoup("broken", tag);
    TTFont::UnloadClass();
    EXPECT_DEATH((void)CreateTTFont(container, Nimb::PString("broken")),
                 "CreateTTFont> Unable to load font 'Nothing' \\(with charset 'greek'\\) for "
                 "font-tag 'broken'");
}

TEST(UnicodeBlocks, FirstBlockHoldingTheCodePoint) {
    struct Row {
        uint32_t c;
        bool found;
        int bit;
    };
    // 0x1F and 0x7F are controls, and 0x10000 lies past the last block, so none of them is found.
    const Row rows[] = {{0x41, true, 0},    {0x1F, false, 0},   {0x7F, false, 0},
                        {0x416, true, 9},   {0x4E2D, true, 59}, {0xA000, true, 83},
                        {0x10000, false, 0}};
    for (const Row& r : rows) {
        // The index starts at -5 so that the test can see a miss overwrite it with 0.
        int index = -5;
        EXPECT_EQ(UnicodeBlockIndex(r.c, index), r.found) << std::hex << r.c;
        if (r.found)
            EXPECT_EQ(kUnicodeBlocks[index].bit, r.bit) << std::hex << r.c;
        else
            EXPECT_EQ(index, 0);
    }
    // '?' is allowed only when the second argument is true, while 'a' is allowed either way.
    EXPECT_FALSE(AllowsCharacter('?', false));
    EXPECT_TRUE(AllowsCharacter('?', true));
    EXPECT_TRUE(AllowsCharacter('a', false));
}

}  // namespace
