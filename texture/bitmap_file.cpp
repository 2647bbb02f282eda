// BMP and TGA writers for 32-bit bitmaps.
#include "texture/bitmap_file.h"

#include <cstring>

#include "platform/ascii.h"
#include "platform/byte_order.h"
#include "platform/file_system.h"

namespace texture_files {

namespace {

// Only the two 4-byte-per-pixel formats pass, because both encoders copy each row as width times 4
// bytes straight from the bitmap, with no pixel conversion.
bool Is32Bit(const Nimb::Bitmap& b) {
    return b.Format() == Nimb::kPixelBGRA32 || b.Format() == Nimb::kPixelBGRX32;
}

// Stores v low byte first, the order both BMP and TGA header fields use; for example 32 becomes
// the bytes 0x20, 0x00.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace

std::vector<uint8_t> EncodeBmp(const Nimb::Bitmap& bitmap) {
    if (!Is32Bit(bitmap))
        return {};
    const uint32_t w = bitmap.Width(), h = bitmap.Height(), row = w * 4;
    constexpr uint32_t kHeaders = 14 + 40;
    // The vector starts zero-filled, so every header field not stored below stays 0; a 3 x 2
    // bitmap has rows of 12 bytes and a file of 54 + 24 = 78 bytes.
    std::vector<uint8_t> out(kHeaders + size_t(row) * h);
    uint8_t* p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    platform::StoreLE32(p + 2, uint32_t(out.size()));
    platform::StoreLE32(p + 10, kHeaders);
    platform::StoreLE32(p + 14, 40);
    platform::StoreLE32(p + 18, w);
    platform::StoreLE32(p + 22, h);  // positive: rows bottom up
    Put16(p + 26, 1);                // planes
    Put16(p + 28, 32);               // bits a pixel
    platform::StoreLE32(p + 34, row * h);
    // Source row y goes to file row h - 1 - y; with h = 2, source row 0 is stored at offset 54 +
    // 12 and source row 1 at offset 54.
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(p + kHeaders + size_t(h - 1 - y) * row, bitmap.Row(y), row);
    return out;
}

std::vector<uint8_t> EncodeTga(const Nimb::Bitmap& bitmap) {
    // The header holds each side in 16 bits, so larger sides are refused before the uint16_t casts
    // below could cut them.
    if (!Is32Bit(bitmap) || bitmap.Width() > 0xFFFF || bitmap.Height() > 0xFFFF)
        return {};
    const uint32_t w = bitmap.Width(), h = bitmap.Height(), row = w * 4;
    constexpr uint32_t kHeader = 18;
    std::vector<uint8_t> out(kHeader + size_t(row) * h);
    uint8_t* p = out.data();
    p[2] = 2;  // uncompressed true colour
    Put16(p + 12, uint16_t(w));
    Put16(p + 14, uint16_t(h));
    p[16] = 32;
    p[17] = 0x28;  // 8 alpha bits, rows top down
    // Rows go in source order because the descriptor byte marks the image as top down.
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(p + kHeader + size_t(y) * row, bitmap.Row(y), row);
    return out;
}

bool SaveBitmapFile(const std::string& path, const Nimb::Bitmap& bitmap) {
    // The last four characters are compared without regard to case, so "a.TGA" is written as TGA,
    // and a name shorter than four characters is written as BMP.
    const bool tga =
        path.size() >= 4 &&
        platform::EqualsIgnoreCaseASCII(std::string_view(path).substr(path.size() - 4), ".tga");
    const std::vector<uint8_t> bytes = tga ? EncodeTga(bitmap) : EncodeBmp(bitmap);
    if (bytes.empty())
        return false;
    const int fd = platform::fs::create_fresh(path);
    if (fd < 0)
        return false;
    const bool written =
        platform::fs::write(fd, bytes.data(), bytes.size()) == int64_t(bytes.size());
    // The descriptor is closed even after a short write, and a failed close also makes the save
    // fail.
    const bool closed = platform::fs::close(fd) == 0;
    return written && closed;
}

}  // namespace texture_files
