// Drawing on engine bitmaps: the source-over rule, Bresenham lines, boxes,
// discs and their borders, edge-function triangles and image copies, each
// with coordinates far outside the bitmap.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <utility>

#include "engine/bitmap.h"

namespace {

using Nimb::Bitmap;
using Nimb::BitmapPoint;
using Nimb::BitmapRect;

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;

uint32_t Pixel(const Bitmap& b, uint32_t x, uint32_t y) {
    const uint8_t* p = b.Row(y) + x * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

using Pixels = std::set<std::pair<int, int>>;

// The pixels that are not 0.
Pixels Drawn(const Bitmap& b) {
    Pixels out;
    for (uint32_t y = 0; y < b.Height(); ++y)
        for (uint32_t x = 0; x < b.Width(); ++x)
            if (Pixel(b, x, y) != 0)
                out.insert({int(x), int(y)});
    return out;
}

std::unique_ptr<Bitmap> Make(uint32_t w, uint32_t h) {
    auto b = Bitmap::Create(w, h, Nimb::kPixelBGRA32);
    EXPECT_NE(b, nullptr);
    return b;
}

TEST(BitmapDraw, BlendPixelIsSourceOverOfStraightColours) {
    const struct {
        uint32_t dst, src, expected;
    } cases[] = {
        {0xFF000000, kRed, kRed},              // opaque source replaces
        {0x12345678, 0x00FFFFFF, 0x12345678},  // alpha 0 leaves the pixel
        {0xFF000000, 0x80FFFFFF, 0xFF808080},  // half white over opaque black
        {0x00000000, 0x80FFFFFF, 0x80FFFFFF},  // over transparent: no dark rim
        {0x800000FF, 0x80FF0000, 0xC0AA0055},  // two halves: alpha 3/4
    };
    for (const auto& c : cases) {
        auto b = Make(1, 1);
        b->Clear(c.dst);
        b->BlendPixel({0, 0}, c.src);
        EXPECT_EQ(Pixel(*b, 0, 0), c.expected) << std::hex << c.dst << " " << c.src;
    }
    auto b = Make(2, 2);
    for (BitmapPoint p : {BitmapPoint{-1, 0}, {2, 0}, {0, INT_MIN}, {INT_MAX, INT_MAX}})
        b->BlendPixel(p, kRed);
    EXPECT_TRUE(Drawn(*b).empty());
}

TEST(BitmapDraw, LinesFollowTheMidpointRuleAndAreClipped) {
    const struct {
        const char* name;
        BitmapPoint a, b;
        Pixels expected;
    } cases[] = {
        {"point", {2, 2}, {2, 2}, {{2, 2}}},
        {"shallow", {0, 0}, {4, 1}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},
        {"steep up", {1, 4}, {0, 0}, {{1, 4}, {1, 3}, {0, 2}, {0, 1}, {0, 0}}},
        {"diagonal from outside", {-3, -3}, {9, 9}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {"across the int range",
         {INT_MIN, 2},
         {INT_MAX, 2},
         {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}},
        {"outside", {-5, 7}, {-1, 100}, {}},
    };
    for (const auto& c : cases) {
        auto b = Make(5, 5);
        b->Line(c.a, c.b, kRed, Nimb::kDrawLine);
        EXPECT_EQ(Drawn(*b), c.expected) << c.name;
    }
}

TEST(BitmapDraw, BoxesFillOrOutlineTheirPixels) {
    auto b = Make(6, 6);
    b->Box({1, 1, 4, 3}, kRed, Nimb::kDrawOutline);
    EXPECT_EQ(
        Drawn(*b),
        (Pixels{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {1, 2}, {4, 2}, {1, 3}, {2, 3}, {3, 3}, {4, 3}}));
    b->Box({1, 1, 4, 3}, kBlue, Nimb::kDrawFilled);
    EXPECT_EQ(Drawn(*b).size(), 12u);
    EXPECT_EQ(Pixel(*b, 2, 2), kBlue);

    auto c = Make(4, 4);
    c->Box({INT_MIN, INT_MIN, INT_MAX, INT_MAX}, kRed, Nimb::kDrawFilled);  // ends at -2, -2
    c->Box({2, 2, 0, 5}, kRed, Nimb::kDrawFilled);
    c->Box({2, 2, -3, -3}, kRed, Nimb::kDrawOutline);
    EXPECT_TRUE(Drawn(*c).empty());
    c->Box({-10, 2, INT_MAX, INT_MAX}, kRed, Nimb::kDrawOutline);  // only its top edge shows
    EXPECT_EQ(Drawn(*c), (Pixels{{0, 2}, {1, 2}, {2, 2}, {3, 2}}));
}

TEST(BitmapDraw, DiscsAndTheirBorders) {
    auto disc = Make(9, 9);
    disc->Circle({4, 4}, 2, kRed, Nimb::kDrawFilled);
    Pixels expected;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            if ((x - 4) * (x - 4) + (y - 4) * (y - 4) <= 4)
                expected.insert({x, y});
    EXPECT_EQ(Drawn(*disc), expected);
    EXPECT_EQ(expected.size(), 13u);

    // The border: the disc less the five pixels whose neighbours all lie in it.
    auto ring = Make(9, 9);
    ring->Circle({4, 4}, 2, kRed, Nimb::kDrawLine);
    for (auto p : Pixels{{4, 4}, {3, 4}, {5, 4}, {4, 3}, {4, 5}})
        expected.erase(p);
    EXPECT_EQ(Drawn(*ring), expected);

    auto dot = Make(3, 3);
    dot->Circle({1, 1}, 0, kRed, Nimb::kDrawLine);
    dot->Circle({1, 1}, -1, kRed, Nimb::kDrawFilled);
    EXPECT_EQ(Drawn(*dot), (Pixels{{1, 1}}));

    // A huge disc centred far away: its border crosses no pixel here, the
    // disc covers them all.
    auto far = Make(4, 4);
    far->Circle({INT_MIN, 0}, INT_MAX, kRed, Nimb::kDrawLine);
    EXPECT_TRUE(Drawn(*far).empty());
    far->Circle({1000000000, 1000000000}, INT_MAX, kRed, Nimb::kDrawFilled);
    EXPECT_EQ(Drawn(*far).size(), 16u);
}

TEST(BitmapDraw, TrianglesByEdgeFunctions) {
    Pixels half;  // x + y <= 4
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x + y <= 4; ++x)
            half.insert({x, y});
    const BitmapPoint a{0, 0}, b{4, 0}, c{0, 4};
    for (auto [p, q, r] : {std::tuple{a, b, c}, std::tuple{a, c, b}, std::tuple{c, b, a}}) {
        auto bmp = Make(6, 6);
        bmp->Triangle(p, q, r, kRed, Nimb::kDrawFilled);
        EXPECT_EQ(Drawn(*bmp), half);
    }

    auto flat = Make(6, 6);
    flat->Triangle({0, 0}, {2, 2}, {5, 5}, kRed, Nimb::kDrawFilled);
    EXPECT_TRUE(Drawn(*flat).empty());
    flat->Triangle({0, 0}, {4, 0}, {0, 4}, kRed, Nimb::kDrawLine);
    EXPECT_EQ(Drawn(*flat).size(), 12u);  // three edges of five pixels, corners shared
    EXPECT_EQ(Pixel(*flat, 1, 1), 0u);

    auto huge = Make(5, 5);
    huge->Triangle({-2000000000, -1000000000}, {2000000000, -1000000000}, {0, 2000000000}, kRed,
                   Nimb::kDrawFilled);
    EXPECT_EQ(Drawn(*huge).size(), 25u);
}

TEST(BitmapDraw, ImagesCopyBlendStretchAndClip) {
    auto src = Make(2, 2);
    src->Clear(kRed);
    src->BlendPixel({1, 1}, 0x00000000);  // stays red: alpha 0
    src->Box({1, 0, 1, 2}, 0x80FFFFFF, Nimb::kDrawFilled);

    // Mode 0 copies pixels as they are; mode 4 blends them.
    auto dst = Make(4, 4);
    dst->Clear(kBlue);
    dst->CopyImage(*src, 1, 1, Nimb::kDrawOutline);
    EXPECT_EQ(Pixel(*dst, 1, 1), kRed);
    EXPECT_EQ(Pixel(*dst, 2, 1), Pixel(*src, 1, 0));
    EXPECT_EQ(Pixel(*dst, 0, 0), kBlue);
    auto half = Make(1, 1);
    half->Clear(0x80FFFFFF);
    dst->Clear(kBlue);
    dst->CopyImage(*half, 0, 0, Nimb::kDrawBlendImage);
    EXPECT_EQ(Pixel(*dst, 0, 0), 0xFF8080FFu);

    // Stretched twice: each source pixel becomes a 2 x 2 block.
    auto big = Make(4, 4);
    big->Image(*src, BitmapRect{0, 0, 4, 4}, BitmapRect{0, 0, 2, 2}, Nimb::kDrawOutline,
               BitmapRect{0, 0, 4, 4});
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(Pixel(*big, x, y), Pixel(*src, x / 2, y / 2)) << x << "," << y;

    // Source pixels outside the source are skipped; the clip limits the rest.
    auto part = Make(4, 4);
    part->Image(*src, BitmapRect{0, 0, 4, 4}, BitmapRect{-1, -1, 4, 4}, Nimb::kDrawOutline,
                BitmapRect{0, 0, 2, 4});
    EXPECT_EQ(Drawn(*part), (Pixels{{1, 1}, {1, 2}}));
    part->Image(*src, BitmapRect{INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                BitmapRect{INT_MIN, 0, INT_MAX, 2}, Nimb::kDrawOutline, BitmapRect{0, 0, 4, 4});
    EXPECT_EQ(Drawn(*part).size(), 2u);

    // Onto itself, shifted by one: read before written.
    auto row = Make(4, 1);
    for (uint32_t x = 0; x < 4; ++x)
        row->BlendPixel({int32_t(x), 0}, 0xFF000001 + x);
    row->Image(*row, BitmapPoint{1, 0}, BitmapRect{0, 0, 4, 1}, Nimb::kDrawOutline);
    EXPECT_EQ(Pixel(*row, 1, 0), 0xFF000001u);
    EXPECT_EQ(Pixel(*row, 2, 0), 0xFF000002u);
    EXPECT_EQ(Pixel(*row, 3, 0), 0xFF000003u);
}

}  // namespace
