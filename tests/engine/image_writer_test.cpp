// The bitmap writer: the encoding follows the extension, and every file it
// writes decodes back to its pixels (exactly for PNG and BMP, closely for
// JPEG).
#include "engine/image_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/bitmap.h"
#include "engine/image_file.h"
#include "platform/process_info.h"

namespace {

namespace fs = std::filesystem;

// A 5 x 3 gradient (odd width: BMP rows are padded) in the given format.
std::unique_ptr<Nimb::Bitmap> Gradient(int format) {
    // With channel c of pixel (x, y) set to 20x + 60y + 7c, the largest value is 80 + 120 + 21 =
    // 221 at (4, 2) in a four-byte format, so no value wraps.
    auto bitmap = Nimb::Bitmap::Create(5, 3, format);
    const uint32_t bpp = bitmap->BytesPerPixel();
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x)
            for (uint32_t c = 0; c < bpp; ++c)
                bitmap->Row(y)[x * bpp + c] = uint8_t(20 * x + 60 * y + 7 * c);
    return bitmap;
}

// Pixel (x, y) as R, G, B.
void RGB(const Nimb::Bitmap& b, uint32_t x, uint32_t y, int out[3]) {
    const uint8_t* p = b.Row(y) + x * b.BytesPerPixel();
    // RGB24 keeps R first; both 32-bit formats keep B first.
    if (b.Format() == Nimb::kPixelRGB24) {
        out[0] = p[0], out[1] = p[1], out[2] = p[2];
    } else {
        out[0] = p[2], out[1] = p[1], out[2] = p[0];
    }
}

// Each test writes into a folder of its own, removed when it ends.
class ImageWriter : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder_); }
    void TearDown() override { fs::remove_all(folder_); }
    std::string Scratch(const std::string& name) const { return (folder_ / name).string(); }

private:
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders.
    const fs::path folder_ =
        fs::temp_directory_path() /
        ("velmar-image-writer-" + std::to_string(platform::CurrentProcessId()));
};

TEST_F(ImageWriter, EncodesByExtensionAndDecodesBack) {
    const struct {
        const char* name;
        const char* magic;
        int tolerance;
    } rows[] = {
        {"a.jpg", "\xFF\xD8\xFF", 40},
        {"b.JPEG", "\xFF\xD8\xFF", 40},
        {"c.png", "\x89PNG", 0},
        {"d.bmp", "BM", 0},
    };
    // The alpha channel is not compared; only R, G and B must survive the trip.
    for (int format : {Nimb::kPixelRGB24, Nimb::kPixelBGRA32, Nimb::kPixelBGRX32}) {
        const auto source = Gradient(format);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " format " + std::to_string(format));
            const std::string path = Scratch(row.name);
            std::string why;
            ASSERT_TRUE(Nimb::SaveImageFile(*source, path.c_str(), &why)) << why;
            std::ifstream in(path, std::ios::binary);
            // The magic is 3 bytes for JPEG, 4 for PNG and 2 for BMP, and only that many bytes are
            // read.
            std::string head(std::strlen(row.magic), '\0');
            in.read(head.data(), std::streamsize(head.size()));
            EXPECT_EQ(head, row.magic);
            const auto decoded = Nimb::LoadImageFile(path.c_str(), &why);
            ASSERT_TRUE(decoded) << why;
            ASSERT_EQ(decoded->Width(), 5u);
            ASSERT_EQ(decoded->Height(), 3u);
            for (uint32_t y = 0; y < 3; ++y)
                for (uint32_t x = 0; x < 5; ++x) {
                    int a[3], b[3];
                    RGB(*source, x, y, a);
                    RGB(*decoded, x, y, b);
                    for (int c = 0; c < 3; ++c)
                        EXPECT_LE(std::abs(a[c] - b[c]), row.tolerance) << x << "," << y;
                }
        }
    }
}

TEST_F(ImageWriter, RefusesUnknownExtensionsAndRawBitmaps) {
    const auto source = Gradient(Nimb::kPixelRGB24);
    // "a.jpg.txt" is refused, so only the last extension chooses the encoding. A refused name must
    // leave no file behind and must set a reason.
    for (const char* name : {"a.tga", "a.gif", "noextension", "a.jpg.txt"}) {
        std::string why;
        EXPECT_FALSE(Nimb::SaveImageFile(*source, Scratch(name).c_str(), &why)) << name;
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(fs::exists(Scratch(name))) << name;
    }
    // A raw bitmap is refused even with a valid extension.
    const auto raw = Nimb::Bitmap::CreateRaw(4, 4, 8);
    std::string why;
    EXPECT_FALSE(Nimb::SaveImageFile(*raw, Scratch("raw.jpg").c_str(), &why));
    EXPECT_FALSE(Nimb::SaveImageFile(*source, "/nonexistent-folder/x.jpg", &why));
    // The reason checked here is the one from the save to a folder that does not exist.
    EXPECT_EQ(why, "cannot create image file");
}

}  // namespace
