// The Image script class: pictures made, cleared and resized from scripts
// (with the size cap), colours, the shapes' fill and outline passes, images
// drawn onto themselves, text drawn through the TrueType fonts, export and
// import, and hostile sizes and coordinates.
#include <climits>
#include <cmath>

#include "data_classes_fixture.h"
#include "engine/display.h"
#include "engine/os.h"
#include "material/draw2d/font_cache.h"
#include "material/draw2d/glyph_atlas.h"
#include "material/draw2d/tt_font.h"

namespace bindings_test {
namespace {

// OtherPart draws into a 1 x 1 destination rectangle at (x, y) from a source rectangle of `other`.
// NullImage passes null as the third parameter of DrawImage. ExportImport returns 0, or the number
// of the first failed check on the exported soup.
constexpr const char* kImageScript = R"(
  public Image img;
  public Image other;
  public Image New() { img = NewImage(); return img; }
  public Image NewOther() { other = NewImage(); return other; }
  public void OtherClear(int w, int h) { other.Clear(w, h); }
  public void Drop() { img = null; other = null; }
  public int Width() { return img.GetWidth(); }
  public int Height() { return img.GetHeight(); }
  public void Clear(int w, int h) { img.Clear(w, h); }
  public void Resize(int w, int h, bool scale) { img.Resize(w, h, scale); }
  public void LineColor(float r, float g, float b, float a) { img.SetLineColor(r, g, b, a); }
  public void FillColor(float r, float g, float b, float a) { img.SetFillColor(r, g, b, a); }
  public void Point(int x, int y) { img.DrawPoint(x, y); }
  public void Line(int x1, int y1, int x2, int y2) { img.DrawLine(x1, y1, x2, y2); }
  public void Rect(int x1, int y1, int x2, int y2) { img.DrawRect(x1, y1, x2, y2); }
  public void Circle(int x, int y, int r) { img.DrawCircle(x, y, r); }
  public void Triangle(int x1, int y1, int x2, int y2, int x3, int y3) {
    img.DrawTriangle(x1, y1, x2, y2, x3, y3);
  }
  public void SelfIn(int x1, int y1, int x2, int y2) { img.DrawImage(x1, y1, x2, y2, img); }
  public void OtherAt(int x, int y) { img.DrawImage(x, y, other); }
  public void OtherPart(int x, int y, int sx1, int sy1, int sx2, int sy2) {
    img.DrawImage(x, y, x + 1, y + 1, other, sx1, sy1, sx2, sy2);
  }
  public void NullImage() { img.DrawImage(0, 0, null); }
  public void Font(string face, int points) { img.SetTextFont(face, points); }
  public int Measure(string s) { return img.MeasureTextWidth(s); }
  public void Text(int x, int y, string s) { img.DrawText(x, y, s); }
  public Soup Export() { return img.ExportImage(); }
  public void Import(Soup s) { img.ImportImage(s); }
  public int ExportImport() {
    Soup s = img.ExportImage();
    if (!s.IsLocked()) return 1;
    if (s.CountTags() != 0) return 2;
    img.ImportImage(s);
    img.ImportImage(NewSoup());
    return 0;
  }
)";

// Reads four bytes at column x of row y with no bounds check and packs byte 0 into the low bits,
// so memory bytes B, G, R, A read as 0xAARRGGBB.
uint32_t PixelAt(const Nimb::Bitmap& b, uint32_t x, uint32_t y) {
    const uint8_t* p = b.Row(y) + x * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Text needs a display for the glyph atlas and the font rasteriser.
class ImageTest : public DataClassTest {
protected:
    // The display and render kernel are set and the font class is loaded before the base setup and
    // the script. TearDown undoes this in reverse, destroying the cached fonts before the font
    // class is unloaded.
    void SetUp() override {
        kernel_.SetDisplay(&display_);
        Nimb::SetToolRenderKernel(&kernel_);
        ASSERT_TRUE(TTFont::LoadClass());
        DataClassTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(LoadT(kImageScript));
        image_ = Native<GSOImage>(Call("$Image@T::New()"));
        ASSERT_NE(image_, nullptr);
    }
    void TearDown() override {
        ASSERT_TRUE(Call("$void@T::Drop()").ok);
        DataClassTest::TearDown();
        FontCache::Instance().DestroyFonts();
        TTFont::UnloadClass();
        Nimb::SetToolRenderKernel(nullptr);
    }

    // Callers give only the method part of the signature; Int casts the raw value to int32_t so
    // that negative results read as negative.
    bool Do(const std::string& signature, std::initializer_list<std::uint32_t> args = {}) {
        return Call("$void@T::" + signature, args).ok;
    }
    int32_t Int(const std::string& signature) {
        return int32_t(Call("$int@T::" + signature).value);
    }
    // Dereferences the picture, so it is used only after a Clear or Resize has made one.
    const Nimb::Bitmap& Picture() const { return *image_->Picture(); }

    Nimb::Display display_;
    Nimb::RenderKernel kernel_{nullptr, 0};
    GSOImage* image_ = nullptr;
};

TEST_F(ImageTest, NewImagesHaveNoPictureAndDrawNothing) {
    EXPECT_EQ(Int("Width()"), 0);
    EXPECT_EQ(Int("Height()"), 0);
    // New images start with opaque white lines and a fully transparent fill.
    EXPECT_EQ(image_->LineColor(), 0xFFFFFFFFu);
    EXPECT_EQ(image_->FillColor(), 0u);
    ASSERT_TRUE(Do("Line(int,int,int,int)", {0, 0, 5, 5}));
    ASSERT_TRUE(Do("Rect(int,int,int,int)", {0, 0, 5, 5}));
    ASSERT_TRUE(Do("Text(int,int,string)", {0, 0, host_->String(context_, "abc")}));
    EXPECT_EQ(image_->ChangeCount(), 0);

    // A side of 0 or less makes no picture, yet counts a change.
    ASSERT_TRUE(Do("Clear(int,int)", {0, 10}));
    // uint32_t(-5) passes -5 as the width, so neither call makes a picture, yet each one adds to
    // the change count.
    ASSERT_TRUE(Do("Clear(int,int)", {uint32_t(-5), 100000}));
    EXPECT_EQ(image_->Picture(), nullptr);
    EXPECT_EQ(image_->ChangeCount(), 2);
}

TEST_F(ImageTest, ColoursAreLimitedRoundedAndPacked) {
    const struct {
        float r, g, b, a;
        uint32_t packed;
    } cases[] = {
        {1, 0, 0, 1, 0xFFFF0000},      // bytes 0, 0, 255, 255 in memory
        {2, -1, 0.5f, 1, 0xFFFF0080},  // 2 gives 255, -1 gives 0, 0.5 rounds up
        {0, 0, 0.2f, NAN, 0x00000033},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Do("LineColor(float,float,float,float)",
                       {FloatArg(c.r), FloatArg(c.g), FloatArg(c.b), FloatArg(c.a)}));
        EXPECT_EQ(image_->LineColor(), c.packed) << c.r << " " << c.g << " " << c.b;
    }
    ASSERT_TRUE(Do("FillColor(float,float,float,float)",
                   {FloatArg(0), FloatArg(0), FloatArg(1), FloatArg(1)}));
    ASSERT_TRUE(Do("Clear(int,int)", {3, 2}));
    EXPECT_EQ(Int("Width()"), 3);
    EXPECT_EQ(Int("Height()"), 2);
    // Clear fills the new picture with the fill colour, which is opaque blue here.
    EXPECT_EQ(PixelAt(Picture(), 2, 1), 0xFF0000FFu);
}

TEST_F(ImageTest, PicturesAboveTheCapAreRefusedAndNothingChanges) {
    ASSERT_TRUE(Do("Clear(int,int)", {4, 4}));
    const Nimb::Bitmap* before = image_->Picture();
    const struct {
        const char* signature;
        std::initializer_list<std::uint32_t> args;
        const char* error;
    } cases[] = {
        {"Clear(int,int)", {100000, 100000}, "Image.Clear> size above 8192 x 8192"},
        {"Clear(int,int)", {8193, 1}, "Image.Clear> size above 8192 x 8192"},
        {"Resize(int,int,bool)", {1, 8193, 1}, "Image.Resize> size above 8192 x 8192"},
        {"Resize(int,int,bool)", {INT_MAX, INT_MAX, 0}, "Image.Resize> size above 8192 x 8192"},
    };
    for (const auto& c : cases) {
        host_->ClearOutput();
        EXPECT_FALSE(Do(c.signature, c.args)) << c.signature;
        ASSERT_EQ(host_->Errors().size(), 1u) << c.signature;
        // rfind at position 0 checks that the error starts with the expected text.
        EXPECT_EQ(host_->Errors()[0].rfind(c.error, 0), 0u) << host_->Errors()[0];
        EXPECT_EQ(image_->Picture(), before);
        EXPECT_EQ(image_->ChangeCount(), 1);
    }
    // The cap itself is allowed.
    ASSERT_TRUE(Do("Resize(int,int,bool)", {8192, 1, 0}));
    EXPECT_EQ(Int("Width()"), 8192);
}

TEST_F(ImageTest, ResizeKeepsOrStretchesTheContent) {
    // A 2 x 2 picture: red, blue / blue, red.
    ASSERT_TRUE(Do("Clear(int,int)", {2, 2}));
    ASSERT_TRUE(Do("LineColor(float,float,float,float)",
                   {FloatArg(1), FloatArg(0), FloatArg(0), FloatArg(1)}));
    ASSERT_TRUE(Do("Point(int,int)", {0, 0}));
    ASSERT_TRUE(Do("Point(int,int)", {1, 1}));
    ASSERT_TRUE(Do("LineColor(float,float,float,float)",
                   {FloatArg(0), FloatArg(0), FloatArg(1), FloatArg(1)}));
    ASSERT_TRUE(Do("Point(int,int)", {1, 0}));
    ASSERT_TRUE(Do("Point(int,int)", {0, 1}));
    const uint32_t old[2][2] = {{0xFFFF0000, 0xFF0000FF}, {0xFF0000FF, 0xFFFF0000}};
    EXPECT_EQ(PixelAt(Picture(), 1, 0), old[0][1]);
    const int32_t count = image_->ChangeCount();

    // Resizing to the current size changes nothing and counts no change.
    ASSERT_TRUE(Do("Resize(int,int,bool)", {2, 2, 1}));
    EXPECT_EQ(image_->ChangeCount(), count);

    // Without scaling, the old pixels keep their place in the top-left corner and the new area is
    // 0.
    ASSERT_TRUE(Do("Resize(int,int,bool)", {4, 4, 0}));
    EXPECT_EQ(image_->ChangeCount(), count + 1);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(PixelAt(Picture(), x, y), x < 2 && y < 2 ? old[y][x] : 0u) << x << "," << y;

    ASSERT_TRUE(Do("Resize(int,int,bool)", {2, 2, 0}));
    // Going back to 2 x 2 crops to the original; scaling that up to 4 x 4 turns each pixel into a
    // 2 x 2 square.
    ASSERT_TRUE(Do("Resize(int,int,bool)", {4, 4, 1}));
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(PixelAt(Picture(), x, y), old[y / 2][x / 2]) << x << "," << y;

    // A negative width, as with Clear, leaves the image with no picture.
    ASSERT_TRUE(Do("Resize(int,int,bool)", {uint32_t(-1), 4, 1}));
    EXPECT_EQ(image_->Picture(), nullptr);
}

TEST_F(ImageTest, ShapesFillThenOutline) {
    // This Clear runs while the fill colour is still 0, which is why (5, 5) later reads 0.
    ASSERT_TRUE(Do("Clear(int,int)", {8, 8}));
    ASSERT_TRUE(Do("FillColor(float,float,float,float)",
                   {FloatArg(0), FloatArg(0), FloatArg(1), FloatArg(1)}));
    ASSERT_TRUE(Do("LineColor(float,float,float,float)",
                   {FloatArg(1), FloatArg(0), FloatArg(0), FloatArg(1)}));
    const uint32_t blue = 0xFF0000FF, red = 0xFFFF0000;

    ASSERT_TRUE(Do("Triangle(int,int,int,int,int,int)", {0, 0, 6, 0, 0, 6}));
    EXPECT_EQ(PixelAt(Picture(), 1, 1), blue);  // inside
    // The corners and the edge midpoints are red: the outline is drawn over the fill, and (3, 3)
    // lies on the edge from (6, 0) to (0, 6).
    for (auto [x, y] : {std::pair{0u, 0u}, {6u, 0u}, {0u, 6u}, {3u, 3u}, {3u, 0u}, {0u, 3u}})
        EXPECT_EQ(PixelAt(Picture(), x, y), red) << x << "," << y;  // the outline over the fill
    EXPECT_EQ(PixelAt(Picture(), 5, 5), 0u);

    ASSERT_TRUE(Do("Clear(int,int)", {8, 8}));
    // The right and bottom coordinates are exclusive, so columns 1 to 4 and rows 1 to 3 are
    // covered and (5, 4) is outside.
    ASSERT_TRUE(Do("Rect(int,int,int,int)", {1, 1, 5, 4}));  // 4 x 3 pixels
    EXPECT_EQ(PixelAt(Picture(), 1, 1), red);
    EXPECT_EQ(PixelAt(Picture(), 4, 3), red);
    EXPECT_EQ(PixelAt(Picture(), 2, 2), blue);
    EXPECT_NE(PixelAt(Picture(), 5, 4), red);

    ASSERT_TRUE(Do("Clear(int,int)", {8, 8}));
    ASSERT_TRUE(Do("Circle(int,int,int)", {4, 4, 2}));
    EXPECT_EQ(PixelAt(Picture(), 4, 4), blue);
    EXPECT_EQ(PixelAt(Picture(), 4, 2), red);
    // The second Clear ran with the blue fill, so pixels outside the shape are blue as well.
    EXPECT_EQ(PixelAt(Picture(), 1, 4), blue);  // the fill colour cleared the picture

    // Coordinates far outside: refused or clipped, never a crash or a hang.
    const int32_t count = image_->ChangeCount();
    const uint32_t lo = uint32_t(INT_MIN), hi = uint32_t(INT_MAX);
    ASSERT_TRUE(Do("Rect(int,int,int,int)", {lo, lo, hi, hi}));
    ASSERT_TRUE(Do("Line(int,int,int,int)", {lo, lo, hi, hi}));
    ASSERT_TRUE(Do("Circle(int,int,int)", {lo, hi, hi}));
    ASSERT_TRUE(Do("Triangle(int,int,int,int,int,int)", {lo, lo, hi, lo, lo, hi}));
    ASSERT_TRUE(Do("Point(int,int)", {lo, 3}));
    // Each of the five clipped calls still counts one change.
    EXPECT_EQ(image_->ChangeCount(), count + 5);
    // The huge rectangle's outline lies outside: the picture is its fill.
    EXPECT_EQ(PixelAt(Picture(), 3, 3), red);  // the line from corner to corner
    EXPECT_EQ(PixelAt(Picture(), 6, 0), blue);
}

TEST_F(ImageTest, DrawImageBlendsTheSourceAndOntoItselfOnlyInItsOwnSize) {
    GSOImage* other = Native<GSOImage>(Call("$Image@T::NewOther()"));
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(Do("Clear(int,int)", {4, 1}));
    for (uint32_t x = 0; x < 4; ++x) {
        // Column x gets blue (x + 1) / 4 of full, so the columns differ and the copies below can
        // be told apart.
        ASSERT_TRUE(Do("LineColor(float,float,float,float)",
                       {FloatArg(0), FloatArg(0), FloatArg(float(x + 1) / 4), FloatArg(1)}));
        ASSERT_TRUE(Do("Point(int,int)", {x, 0}));
    }
    auto row = [&] {
        std::vector<uint32_t> out;
        for (uint32_t x = 0; x < 4; ++x)
            out.push_back(PixelAt(Picture(), x, 0));
        return out;
    };
    const std::vector<uint32_t> before = row();

    int32_t count = image_->ChangeCount();
    // Drawing an image onto itself at a different size draws nothing and counts no change.
    ASSERT_TRUE(Do("SelfIn(int,int,int,int)", {1, 0, 4, 1}));  // 3 x 1 from a 4 x 1 source
    EXPECT_EQ(row(), before);
    EXPECT_EQ(image_->ChangeCount(), count);
    // The destination is 4 wide like the source, so the row is copied shifted right by one and
    // clipped at the edge.
    ASSERT_TRUE(Do("SelfIn(int,int,int,int)", {1, 0, 5, 1}));  // the same size: copied
    EXPECT_EQ(row(), (std::vector<uint32_t>{before[0], before[0], before[1], before[2]}));
    EXPECT_EQ(image_->ChangeCount(), count + 1);

    std::unique_ptr<Nimb::Bitmap> copy;
    // CopyTo hands out a separate bitmap holding the current pixels.
    ASSERT_TRUE(image_->CopyTo(copy));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(PixelAt(*copy, 3, 0), before[2]);

    // A source without a picture draws nothing; one with a picture is blended.
    count = image_->ChangeCount();
    ASSERT_TRUE(Do("OtherAt(int,int)", {0, 0}));
    EXPECT_EQ(image_->ChangeCount(), count);
    other->SetFillColor(1, 1, 1, 0.5f);
    ASSERT_TRUE(Do("OtherClear(int,int)", {2, 1}));
    ASSERT_TRUE(Do("OtherAt(int,int)", {3, 0}));
    // Half-transparent white over before[2], whose blue is 0xBF: red and green become 255 / 2 =
    // 0x80 and blue becomes (255 + 191) / 2 = 0xDF.
    EXPECT_EQ(PixelAt(Picture(), 3, 0), 0xFF8080DFu);  // half white over 3/4 blue
    EXPECT_EQ(image_->ChangeCount(), count + 1);

    // Source rectangles reaching outside the source draw only their inside,
    // moved with the rectangle's corner.
    const std::vector<uint32_t> now = row();
    // The source rectangle starts one pixel left of the source, so only source column 0 is drawn,
    // one pixel right of the corner. It blends half white over now[1] (blue 0x40): 159.5 rounds to
    // 0xA0.
    ASSERT_TRUE(Do("OtherPart(int,int,int,int,int,int)", {0, 0, uint32_t(-1), 0, 1, 1}));
    EXPECT_EQ(row(), (std::vector<uint32_t>{now[0], 0xFF8080A0u, now[2], now[3]}));
    // The source rectangle spans the whole int range and pixel 0 stays as it was, yet the call
    // still counts a change.
    ASSERT_TRUE(Do("OtherPart(int,int,int,int,int,int)",
                   {0, 0, uint32_t(INT_MIN), 0, uint32_t(INT_MAX), 1}));
    EXPECT_EQ(PixelAt(Picture(), 0, 0), now[0]);
    EXPECT_EQ(image_->ChangeCount(), count + 3);

    EXPECT_FALSE(Do("NullImage()"));
    ASSERT_EQ(host_->Errors().size(), 1u);
    // The error names the third parameter, the null image.
    EXPECT_EQ(host_->Errors()[0].rfind("null object at parameter 3", 0), 0u);
}

TEST_F(ImageTest, TextIsDrawnInTheLineColourInsideItsMeasuredBox) {
    ASSERT_TRUE(Do("Clear(int,int)", {120, 40}));
    ASSERT_TRUE(Do("LineColor(float,float,float,float)",
                   {FloatArg(1), FloatArg(0), FloatArg(0), FloatArg(1)}));
    const uint32_t text = host_->String(context_, "Hello");
    const int32_t width = int32_t(Call("$int@T::Measure(string)", {text}).value);
    ASSERT_GT(width, 10);
    FontStyle style;
    // A 12-point "swiss" font gives the cell height that bounds the drawn text below.
    style.size = 12;
    style.face = Nimb::PString("swiss");
    TTFont* font = FontCache::Instance().FindOrCreate(style);
    ASSERT_NE(font, nullptr);

    const int32_t count = image_->ChangeCount();
    ASSERT_TRUE(Do("Text(int,int,string)", {10, 5, host_->String(context_, "Hello")}));
    EXPECT_EQ(image_->ChangeCount(), count + 1);
    int drawn = 0;
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 120; ++x) {
            const uint32_t p = PixelAt(Picture(), x, y);
            if (p == 0)
                continue;
            ++drawn;
            // Every drawn pixel is exactly the opaque line colour and lies inside the box from
            // (10, 5), as wide as the measured width and one cell high.
            EXPECT_EQ(p, 0xFFFF0000u) << x << "," << y;
            EXPECT_TRUE(x >= 10 && int32_t(x) < 10 + width && y >= 5 &&
                        int32_t(y) < 5 + font->CellHeight())
                << x << "," << y;
        }
    EXPECT_GT(drawn, 20);

    // Far off to the right or left: nothing shows, the run ends early.
    ASSERT_TRUE(Do("Clear(int,int)", {120, 40}));
    // Text that starts at either end of the int range leaves the picture untouched.
    ASSERT_TRUE(Do("Text(int,int,string)", {uint32_t(INT_MAX), 5, host_->String(context_, "Hi")}));
    ASSERT_TRUE(Do("Text(int,int,string)", {uint32_t(INT_MIN), 5, host_->String(context_, "Hi")}));
    for (uint32_t x = 0; x < 120; ++x)
        EXPECT_EQ(PixelAt(Picture(), x, 10), 0u);

    // Fonts are chosen by the lower-cased face; an empty face is refused.
    ASSERT_TRUE(Do("Font(string,int)", {host_->String(context_, "SWISS"), 20}));
    EXPECT_GT(int32_t(Call("$int@T::Measure(string)", {host_->String(context_, "Hello")}).value),
              width);
    EXPECT_FALSE(Do("Font(string,int)", {host_->String(context_, ""), 20}));
}

TEST_F(ImageTest, ExportGivesALockedEmptySoupAndImportLeavesThePicture) {
    ASSERT_TRUE(Do("Clear(int,int)", {2, 2}));
    const Nimb::Bitmap* picture = image_->Picture();
    const int32_t count = image_->ChangeCount();
    // The exported soup is locked and empty. Importing it and a new soup leaves the picture in
    // place, yet each import counts a change.
    EXPECT_EQ(Int("ExportImport()"), 0);
    EXPECT_EQ(image_->Picture(), picture);
    EXPECT_EQ(image_->ChangeCount(), count + 2);
    // A null soup fails and counts no change.
    EXPECT_FALSE(Do("Import(Soup)", {0}));
    EXPECT_EQ(image_->ChangeCount(), count + 2);
}

}  // namespace
}  // namespace bindings_test
