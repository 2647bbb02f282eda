// Image encoding by file extension: JPEG through TurboJPEG, PNG through
// libpng, BMP written here.
#include "engine/image_writer.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <vector>

#include "engine/kernel/ascii.h"
#include "engine/kernel/file.h"
#include "platform/byte_order.h"

namespace Nimb {

namespace {

// Always gives false, so callers can return it directly; the reason is stored only when the caller
// passed a string for it.
bool Fail(std::string* error, const char* text) {
    if (error)
        *error = text;
    return false;
}

// The pixels as packed 8-bit R, G, B rows, top to bottom.
std::vector<uint8_t> PackedRGB(const Bitmap& bitmap) {
    // Row(y) gives each row's start, so any padding at a row's end is skipped. kPixelRGB24 pixels
    // are copied as they are; every other format is read as 4-byte B, G, R, A with alpha dropped,
    // so the bytes 10, 20, 30, 255 become 30, 20, 10.
    const uint32_t w = bitmap.Width();
    const uint32_t h = bitmap.Height();
    std::vector<uint8_t> out(size_t(w) * h * 3);
    uint8_t* o = out.data();
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = bitmap.Row(y);
        for (uint32_t x = 0; x < w; ++x, o += 3) {
            if (bitmap.Format() == kPixelRGB24) {
                std::memcpy(o, row + size_t(x) * 3, 3);
            } else {
                const uint8_t* p = row + size_t(x) * 4;  // B, G, R, A
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
            }
        }
    }
    return out;
}

bool WriteAll(const char* path, const uint8_t* data, size_t size, std::string* error) {
    File file;
    if (file.Open(path, File::kWritePlain | File::kCreate) < 0)
        return Fail(error, "cannot create image file");
    bool ok = true;
    try {
        ok = file.Write(data, unsigned(size)) == size;
    } catch (...) {
        ok = false;
    }
    // Close runs before ok is tested, so the file is closed even after a short or throwing write;
    // the result is true only when both the write and the close succeeded.
    ok = file.Close() == 0 && ok;
    return ok || Fail(error, "cannot write image file");
}

bool EncodeJpeg(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, const char* path,
                std::string* error) {
    tjhandle tj = tjInitCompress();
    if (!tj)
        return Fail(error, "JPEG encoder unavailable");
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // A pitch of 0 tells TurboJPEG that rows are packed at w * 3 bytes; the encoder allocates the
    // JPEG buffer itself and reports its length in size.
    const int rc = tjCompress2(tj, rgb.data(), int(w), 0, int(h), TJPF_RGB, &jpeg, &size,
                               TJSAMP_420, kJpegSaveQuality, TJFLAG_ACCURATEDCT);
    bool ok = rc == 0 && jpeg;
    if (!ok)
        Fail(error, "JPEG encoding failed");
    else
        ok = WriteAll(path, jpeg, size, error);
    // The buffer and the handle are released on both paths, after WriteAll is done with the
    // buffer.
    tjFree(jpeg);
    tjDestroy(tj);
    return ok;
}

// libpng hands each encoded piece here, and the pieces collect in the vector given to
// png_set_write_fn, so nothing reaches the file until encoding has fully succeeded.
void PngWrite(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// There is nothing to flush, since the output is held in memory.
void PngFlush(png_structp) {}

// libpng reports its errors by a long jump back here, so this frame holds no
// object with a destructor and changes no local after setjmp.
bool WritePng(png_structp png, png_infop info, png_bytepp rows, uint32_t w, uint32_t h,
              std::vector<uint8_t>* encoded) {
    // setjmp returns nonzero when libpng jumps back after an error; the partly filled output is
    // then abandoned.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, encoded, PngWrite, PngFlush);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

bool EncodePng(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, const char* path,
               std::string* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Fail(error, "PNG encoder unavailable");
    }
    std::vector<uint8_t> encoded;
    std::vector<png_bytep> rows(h);
    for (uint32_t y = 0; y < h; ++y)
        rows[y] = const_cast<png_bytep>(rgb.data() + size_t(y) * w * 3);
    const bool ok = WritePng(png, info, rows.data(), w, h, &encoded);
    // The structs are destroyed on success and on failure alike, before the file is touched.
    png_destroy_write_struct(&png, &info);
    if (!ok)
        return Fail(error, "PNG encoding failed");
    return WriteAll(path, encoded.data(), encoded.size(), error);
}

// A bottom-up 24-bit BMP with BITMAPINFOHEADER; rows padded to 4 bytes.
bool EncodeBmp(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, const char* path,
               std::string* error) {
    // Each BMP row is padded to a multiple of 4 bytes: for w = 5, 15 bytes become (15 + 3) & ~3 =
    // 16.
    const uint32_t stride = (w * 3 + 3) & ~3u;
    const uint32_t pixels = stride * h;
    // The 54 bytes are the 14-byte file header and the 40-byte info header. The zero fill leaves
    // the compression, resolution and palette fields at 0 and zeroes the row padding.
    std::vector<uint8_t> out(54 + size_t(pixels), 0);
    uint8_t* d = out.data();
    d[0] = 'B';
    d[1] = 'M';
    platform::StoreLE32(d + 2, uint32_t(out.size()));
    platform::StoreLE32(d + 10, 54);
    platform::StoreLE32(d + 14, 40);
    platform::StoreLE32(d + 18, w);
    platform::StoreLE32(d + 22, h);
    d[26] = 1;   // planes
    d[28] = 24;  // bits per pixel
    platform::StoreLE32(d + 34, pixels);
    for (uint32_t y = 0; y < h; ++y) {
        // Output row y takes source row h - 1 - y, so the bitmap's top row is written last, as a
        // positive BMP height requires.
        const uint8_t* src = rgb.data() + size_t(h - 1 - y) * w * 3;
        uint8_t* dst = d + 54 + size_t(y) * stride;
        for (uint32_t x = 0; x < w; ++x) {
            // BMP stores each pixel as B, G, R, so red and blue swap places.
            dst[x * 3] = src[x * 3 + 2];
            dst[x * 3 + 1] = src[x * 3 + 1];
            dst[x * 3 + 2] = src[x * 3];
        }
    }
    return WriteAll(path, out.data(), out.size(), error);
}

}  // namespace

bool SaveImageFile(const Bitmap& bitmap, const char* path, std::string* error) {
    using Encoder =
        bool (*)(const std::vector<uint8_t>&, uint32_t, uint32_t, const char*, std::string*);
    static const struct {
        const char* extension;
        Encoder encode;
    } kEncoders[] = {
        {"jpg", EncodeJpeg}, {"jpeg", EncodeJpeg}, {"png", EncodePng}, {"bmp", EncodeBmp}};
    // The extension is what follows the last dot. A dot before the last slash belongs to a folder
    // name, so "shots/a.b/img" is refused.
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    if (!dot || (slash && slash > dot))
        return Fail(error, "image file name has no extension");
    Encoder encode = nullptr;
    for (const auto& row : kEncoders)
        if (EqualsIgnoreCaseASCII(dot + 1, row.extension))
            encode = row.encode;
    if (!encode)
        return Fail(error, "no image encoding for this extension");
    // This is checked after the extension, so a bad file name is reported first.
    if (bitmap.Format() == kPixelRaw || !bitmap.BytesPerPixel() || !bitmap.Data())
        return Fail(error, "bitmap holds no pixels");
    return encode(PackedRGB(bitmap), bitmap.Width(), bitmap.Height(), path, error);
}

}  // namespace Nimb
