// Image files and bitmaps: header sizes refused before decoding, the four
// formats decoded into B, G, R, A bytes, box scaling, option names.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/image_file.h"
#include "engine/options.h"

namespace {

// Writes v little-endian, low byte first, as BMP and TGA store their numbers.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
// PNG stores its numbers big-endian, so the high byte goes first.
void Put32BE(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Only the 54-byte header is built: a 14-byte file header plus a 40-byte info header, with the
// pixel offset at 10, the info size at 14, the width at 18, the height at 22, the planes at 26 and
// the bit count at 28. There are no pixel bytes.
std::vector<uint8_t> BmpHeader(uint32_t w, int32_t h, uint16_t bits) {
    std::vector<uint8_t> b(54, 0);
    b[0] = 'B', b[1] = 'M';
    Put32(b, 10, 54);
    Put32(b, 14, 40);
    Put32(b, 18, w);
    // A negative height is kept as its two's-complement bits; the test case names such a header
    // "top-down".
    Put32(b, 22, uint32_t(h));
    Put16(b, 26, 1);
    Put16(b, 28, bits);
    return b;
}

// An 18-byte header with the image type at byte 2, width and height at 12 and 14, and 32 bits per
// pixel at 16, followed by no pixel data.
std::vector<uint8_t> TgaHeader(uint16_t w, uint16_t h, uint8_t type) {
    std::vector<uint8_t> b(18, 0);
    b[2] = type;
    Put16(b, 12, w);
    Put16(b, 14, h);
    b[16] = 32;
    b[17] = 0x28;
    return b;
}

std::vector<uint8_t> PngHeader(uint32_t w, uint32_t h) {
    static const uint8_t head[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                   0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    std::vector<uint8_t> b(head, head + sizeof head);
    // 33 bytes cover the 8-byte signature, the length and type, 13 bytes of IHDR data and a 4-byte
    // CRC. The CRC is left zero, and no image data chunk follows.
    b.resize(33, 0);
    Put32BE(b, 16, w);
    Put32BE(b, 20, h);
    b[24] = 8;  // depth
    b[25] = 6;  // RGBA
    return b;
}

// A baseline JPEG start: SOI, SOF0 with one component, nothing else.
std::vector<uint8_t> JpegHeader(uint16_t w, uint16_t h) {
    // The segment length 11 is 2 length bytes + 1 precision + 2 height + 2 width + 1 count + 3 for
    // the one component. Height comes before width, each big-endian.
    std::vector<uint8_t> b = {
        0xFF,       0xD8, 0xFF, 0xC0, 0, 11, 8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8),
        uint8_t(w), 1,    1,    0x11, 0};
    return b;
}

// A file that does not exist gives an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

}  // namespace

TEST(ImageFile, HeadersClaimingTooMuchAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        const char* error;
    } cases[] = {
        {"png 65535", PngHeader(65535, 65535), "PNG data shorter than its header states"},
        {"bmp 65535", BmpHeader(65535, 65535, 24), "BMP pixel data shorter than its header states"},
        {"bmp top-down 65535", BmpHeader(65535, -65535, 32),
         "BMP pixel data shorter than its header states"},
        {"tga 65535", TgaHeader(65535, 65535, 2), "TGA data shorter than its header states"},
        {"tga run 65535", TgaHeader(65535, 65535, 10), "TGA data shorter than its header states"},
        {"bmp zero width", BmpHeader(0, 4, 24), "BMP size out of range"},
        {"bmp run-length",
         [] {
             auto b = BmpHeader(4, 4, 8);
             // Offset 30 is the compression field, which BmpHeader leaves 0; setting it to 1 makes
             // the header describe compressed pixels.
             Put32(b, 30, 1);
             return b;
         }(),
         "compressed BMP not supported"},
        {"png zero", PngHeader(0, 16), "image has no pixels"},
        {"bmp too short", {'B', 'M', 0}, "truncated BMP header"},
        {"too short", {0, 1}, "unknown image format"},
    };
    // Each header must fail both the header read and the full decode, with the same message. The
    // 65535-sided cases are refused because the data is shorter than stated, not after a large
    // buffer is allocated.
    for (auto& c : cases) {
        std::string error;
        uint32_t w = 0, h = 0;
        // The braced empty argument passes default limits; w and h are outputs only.
        EXPECT_FALSE(Nimb::ReadImageHeader(c.data.data(), c.data.size(), {}, w, h, &error))
            << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(Nimb::DecodeImage(c.data.data(), c.data.size(), &error), nullptr) << c.name;
    }

    // The JPEG header parses; its size cannot come from 15 bytes.
    auto jpeg = JpegHeader(65535, 65535);
    std::string error;
    EXPECT_EQ(Nimb::DecodeImage(jpeg.data(), jpeg.size(), &error), nullptr);
    EXPECT_TRUE(error == "JPEG data shorter than its header states" ||
                error == "unreadable JPEG header")
        << error;

    // Pixel data that is all there but over the caps: 20000 x 1 at one bit.
    auto wide = BmpHeader(20000, 1, 1);
    wide.resize(54 + 8 + 2500, 0);
    Put32(wide, 10, 54 + 8);
    EXPECT_EQ(Nimb::DecodeImage(wide.data(), wide.size(), &error), nullptr);
    EXPECT_EQ(error, "image is too large");
    Nimb::ImageLimits small;
    // brick.bmp is 8 x 4 = 32 pixels, above this cap of 16, yet it is accepted under the default
    // limits on the next lines.
    small.maxPixels = 16;
    auto brick = ReadFile(VELMAR_TEST_DATA "/texture/walls/brick.bmp");
    EXPECT_EQ(Nimb::DecodeImage(brick.data(), brick.size(), &error, small), nullptr);
    EXPECT_NE(Nimb::DecodeImage(brick.data(), brick.size(), &error), nullptr);
}

TEST(ImageFile, DecodesEachFormatToBgra) {
    std::string error;
    // 24-bit BMP, rows stored bottom-up: pixel (x, y) is r = 30x, g = 60y, b = 200.
    auto bmp = Nimb::LoadImageFile(VELMAR_TEST_DATA "/texture/walls/brick.bmp", &error);
    ASSERT_NE(bmp, nullptr) << error;
    EXPECT_EQ(bmp->Width(), 8u);
    EXPECT_EQ(bmp->Height(), 4u);
    EXPECT_EQ(bmp->Format(), Nimb::kPixelBGRX32);
    // At (2, 2) the colour is r = 60, g = 120, b = 200, stored as B, G, R, then 0xFF in the unused
    // fourth byte. Row(2) gives y = 2 from the top, so the bottom-up rows of the file have been
    // flipped.
    const uint8_t bmpPixel[] = {200, 120, 60, 0xFF};  // (2, 2)
    EXPECT_EQ(std::memcmp(bmp->Row(2) + 2 * 4, bmpPixel, 4), 0);

    // 32-bit TGA: left half transparent black, right half opaque white.
    auto tga = Nimb::LoadImageFile(VELMAR_TEST_DATA "/texture/walls/brick_a.tga", &error);
    ASSERT_NE(tga, nullptr) << error;
    EXPECT_EQ(tga->Format(), Nimb::kPixelBGRA32);
    EXPECT_EQ(tga->Row(1)[3], 0);
    // The alpha of pixel 0 and pixel 7 on row 1, one from each half.
    EXPECT_EQ(tga->Row(1)[7 * 4 + 3], 0xFF);

    // PNG with alpha: memory bytes 99 66 33 FF, then 00 00 00 00.
    auto png = Nimb::LoadImageFile(VELMAR_TEST_DATA "/texture/modify.png", &error);
    ASSERT_NE(png, nullptr) << error;
    EXPECT_EQ(png->Format(), Nimb::kPixelBGRA32);
    // The first pixel has R 0x33, G 0x66, B 0x99, A 0xFF, stored blue first.
    const uint8_t pngPixels[] = {0x99, 0x66, 0x33, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(png->Row(0), pngPixels, 8), 0);

    // JPEG made here from a flat grey picture.
    std::vector<uint8_t> grey(16 * 8, 128);
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    // The arguments give width 16, a row pitch of 16, height 8, grey subsampling and quality 90.
    ASSERT_EQ(
        tjCompress2(tj, grey.data(), 16, 16, 8, TJPF_GRAY, &jpeg, &jpegSize, TJSAMP_GRAY, 90, 0),
        0);
    auto decoded = Nimb::DecodeImage(jpeg, jpegSize, &error);
    // The compressed buffer is freed only after DecodeImage has returned.
    tjFree(jpeg);
    tjDestroy(tj);
    ASSERT_NE(decoded, nullptr) << error;
    EXPECT_EQ(decoded->Width(), 16u);
    EXPECT_EQ(decoded->Height(), 8u);
    EXPECT_EQ(decoded->Format(), Nimb::kPixelBGRX32);
    // JPEG is lossy, so the green channel of the middle pixel may be up to 2 away from 128, while
    // the fourth byte is always 0xFF.
    EXPECT_NEAR(decoded->Row(4)[8 * 4 + 1], 128, 2);
    EXPECT_EQ(decoded->Row(4)[8 * 4 + 3], 0xFF);

    // A PNG cut short after its header decodes to nothing.
    auto cut = ReadFile(VELMAR_TEST_DATA "/texture/opaque48.png");
    // 60 bytes keep the header but cut the image data.
    cut.resize(60);
    EXPECT_EQ(Nimb::DecodeImage(cut.data(), cut.size(), &error), nullptr);
}

TEST(Bitmap, BoxScalingAndDetaching) {
    auto b = Nimb::Bitmap::Create(4, 2, Nimb::kPixelBGRA32);
    ASSERT_NE(b, nullptr);
    // Channel c of pixel (x, y) is 10x + 100y + c.
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c)
                b->Row(y)[x * 4 + c] = uint8_t(10 * x + 100 * y + c);
    auto half = b->ScaledCopy(2, 1);
    ASSERT_NE(half, nullptr);
    // Mean of x 0..1, y 0..1 for channel 0: (0 + 10 + 100 + 110) / 4 = 55.
    EXPECT_EQ(half->Row(0)[0], 55);
    // Output pixel 1 averages x 2..3 over both rows: (20 + 30 + 120 + 130) / 4 = 75.
    EXPECT_EQ(half->Row(0)[4], 75);
    auto big = b->ScaledCopy(8, 4);  // enlarging repeats pixels
    ASSERT_NE(big, nullptr);
    // Output (7, 3) repeats source (3, 1): 30 + 100 = 130, and output x = 1 repeats source x = 0.
    EXPECT_EQ(big->Row(3)[7 * 4], 130);
    EXPECT_EQ(big->Row(0)[1 * 4], 0);
    // Thirds: output 0 of 3 over 4 covers source 0..1 (ceil(4/3) = 2).
    auto thirds = b->ScaledCopy(3, 2);
    ASSERT_NE(thirds, nullptr);
    // Rows keep their count of 2, so output row 0 reads only source row 0: (0 + 10) / 2 = 5.
    EXPECT_EQ(thirds->Row(0)[0], 5);

    auto alias =
        Nimb::Bitmap::Alias(4, 2, Nimb::kPixelBGRA32, b->Pitch(), b->Data(), b->DataSize());
    EXPECT_FALSE(alias->OwnsData());
    // After detaching, the alias has its own copy, so the write of 77 leaves b's byte at 0.
    ASSERT_TRUE(alias->DetachAlias());
    alias->Row(0)[0] = 77;
    EXPECT_EQ(b->Row(0)[0], 0);

    EXPECT_EQ(Nimb::Bitmap::Create(65535, 65535, Nimb::kPixelBGRA32), nullptr);
    EXPECT_EQ(Nimb::Bitmap::Create(0, 1, Nimb::kPixelBGRA32), nullptr);
}

TEST(Options, NamesIgnoreCaseAndTheLeadingDash) {
    Nimb::Options o;
    o.ProcessRaw("-Automip=none -Compression=dxt1,DXT5 -forceOptions -NullRender");
    EXPECT_TRUE(o.Has("AutoMip"));
    EXPECT_TRUE(o.Has("-AUTOMIP"));
    EXPECT_EQ(o.Value("AutoMip"), "none");
    EXPECT_TRUE(o.Has("forceoptions"));
    EXPECT_EQ(o.Value("forceOptions"), "");
    EXPECT_TRUE(o.Has("-NullRender"));
    EXPECT_EQ(o.Values("Compression"), (std::vector<std::string>{"dxt1", "DXT5"}));
    EXPECT_TRUE(o.Values("MaxTextureSize").empty());
    EXPECT_FALSE(o.Has("Auto"));
}
