// Image decoding for texture sources: header checks of our own, then the
// Debian libraries (libpng, TurboJPEG, stb_image) decode the pixels.
#include "engine/image_file.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <vector>

#include "engine/kernel/file.h"
#include "platform/byte_order.h"

// The Debian package ships stb_image compiled in libstb; only the
// declarations are wanted here.
#include <stb/stb_image.h>

namespace Nimb {

namespace {

// The most pixels one byte of encoded data can stand for. PNG: 8 one-bit
// pixels per filtered byte, deflate expanding at most 1032 times. JPEG: a
// Huffman-coded block of 64 pixels costs at least one bit; arithmetic coding
// can go below that, so allow eight times more. TGA: one run packet of at
// least two bytes repeats at most 128 pixels.
constexpr uint64_t kPngPixelsPerByte = 8 * 1032;
// 8 * 64 * 8 = 4096 pixels per byte of JPEG data.
constexpr uint64_t kJpegPixelsPerByte = 8 * 64 * 8;
constexpr uint64_t kTgaRunPixelsPerByte = 128;

using platform::LoadBE32;
using platform::LoadLE16;
using platform::LoadLE32;

// Writes the message only when the caller passed a string, and always returns false so callers can
// return its result directly.
bool Fail(std::string* error, const char* text) {
    if (error)
        *error = text;
    return false;
}

bool WithinLimits(uint64_t width, uint64_t height, const ImageLimits& limits, std::string* error) {
    if (width == 0 || height == 0)
        return Fail(error, "image has no pixels");
    // The header parsers give sides below 2^32, so the width * height product cannot overflow 64
    // bits.
    if (width > limits.maxSide || height > limits.maxSide || width * height > limits.maxPixels)
        return Fail(error, "image is too large");
    return true;
}

bool BmpHeader(const uint8_t* d, size_t size, uint32_t& width, uint32_t& height,
               std::string* error) {
    // 26 bytes reach the bit count at offset 24 of the 12-byte info header.
    if (size < 26)
        return Fail(error, "truncated BMP header");
    const uint32_t dataOffset = LoadLE32(d + 10);
    const uint32_t infoSize = LoadLE32(d + 14);
    uint64_t w, h;
    uint32_t bits, compression = 0;
    // A 12-byte info header holds 16-bit sizes and no compression field, so compression stays 0.
    if (infoSize == 12) {
        w = LoadLE16(d + 18);
        h = LoadLE16(d + 20);
        bits = LoadLE16(d + 24);
    } else {
        // Larger info headers need 34 bytes to reach the compression field at offset 30.
        if (infoSize < 40 || size < 34)
            return Fail(error, "truncated BMP header");
        const int32_t sw = int32_t(LoadLE32(d + 18));
        const int32_t sh = int32_t(LoadLE32(d + 22));
        // Width must be positive. A zero height is refused, and so is INT32_MIN, whose negation
        // does not fit in int32.
        if (sw <= 0 || sh == 0 || sh == INT32_MIN)
            return Fail(error, "BMP size out of range");
        w = uint64_t(sw);
        h = uint64_t(sh < 0 ? -int64_t(sh) : sh);  // negative: rows top to bottom
        bits = LoadLE16(d + 28);
        compression = LoadLE32(d + 30);
    }
    // Run-length and embedded JPEG/PNG bitmaps are not texture sources.
    if (compression != 0 && compression != 3 && compression != 6)
        return Fail(error, "compressed BMP not supported");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return Fail(error, "BMP bit depth not supported");
    // Rows pad to 4 bytes. For example, w 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes.
    const uint64_t stride = (w * bits + 31) / 32 * 4;
    // Testing dataOffset first keeps size - dataOffset from wrapping below zero.
    if (dataOffset > size || stride * h > size - dataOffset)
        return Fail(error, "BMP pixel data shorter than its header states");
    width = uint32_t(w);
    height = uint32_t(h);
    return true;
}

bool TgaHeader(const uint8_t* d, size_t size, uint32_t& width, uint32_t& height,
               std::string* error) {
    if (size < 18)
        return Fail(error, "truncated TGA header");
    const uint32_t idLength = d[0], mapType = d[1], type = d[2];
    const uint32_t mapLength = LoadLE16(d + 5), mapBits = d[7];
    const uint64_t w = LoadLE16(d + 12), h = LoadLE16(d + 14);
    // Rounds pixel bits up to whole bytes: 24 gives 3, 15 gives 2, and 0 gives 0, which is
    // rejected below.
    const uint32_t bytesPerPixel = (d[16] + 7u) / 8;
    // Types 1 and 9 use a colour map and require mapType 1.
    const bool mapped = type == 1 || type == 9;
    // Types 9, 10 and 11 are the run-length coded ones.
    const bool run = type >= 9;
    if ((type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) ||
        mapType > 1 || (mapped && mapType != 1) || bytesPerPixel < 1 || bytesPerPixel > 4)
        return Fail(error, "not a supported TGA image");
    // Skips the 18-byte header, the id field and the colour map; each map entry's bits round up to
    // whole bytes.
    const uint64_t dataStart =
        18 + idLength + (mapType ? uint64_t(mapLength) * ((mapBits + 7) / 8) : 0);
    if (dataStart > size)
        return Fail(error, "TGA data shorter than its header states");
    const uint64_t left = size - dataStart;
    if (w == 0 || h == 0)
        return Fail(error, "image has no pixels");
    // Run-length data is bounded by the packet ratio, while raw data must hold every pixel. For
    // example, 100x100 at 3 bytes raw needs 30000 bytes after dataStart.
    if (run ? w * h > left * kTgaRunPixelsPerByte : w * h * bytesPerPixel > left)
        return Fail(error, "TGA data shorter than its header states");
    width = uint32_t(w);
    height = uint32_t(h);
    return true;
}

bool PngHeader(const uint8_t* d, size_t size, uint32_t& width, uint32_t& height,
               std::string* error) {
    // The IHDR tag sits at offset 12, with width and height big-endian at 16 and 20; 33 bytes
    // cover the whole IHDR chunk.
    if (size < 33 || std::memcmp(d + 12, "IHDR", 4) != 0)
        return Fail(error, "truncated PNG header");
    const uint64_t w = LoadBE32(d + 16), h = LoadBE32(d + 20);
    if (w == 0 || h == 0)
        return Fail(error, "image has no pixels");
    // Sides are below 2^32, so the product fits 64 bits.
    if (w * h > size * kPngPixelsPerByte)
        return Fail(error, "PNG data shorter than its header states");
    width = uint32_t(w);
    height = uint32_t(h);
    return true;
}

bool JpegHeader(const uint8_t* d, size_t size, uint32_t& width, uint32_t& height,
                std::string* error) {
    // A decompressor handle is created and destroyed within this call, so nothing is shared
    // between calls.
    tjhandle tj = tjInitDecompress();
    if (!tj)
        return Fail(error, "JPEG decoder unavailable");
    int w = 0, h = 0, sub = 0, space = 0;
    const int rc =
        tjDecompressHeader3(tj, d, static_cast<unsigned long>(size), &w, &h, &sub, &space);
    tjDestroy(tj);
    if (rc != 0 || w <= 0 || h <= 0)
        return Fail(error, "unreadable JPEG header");
    // For example, a 1000-byte file may claim at most 4,096,000 pixels.
    if (uint64_t(w) * uint64_t(h) > size * kJpegPixelsPerByte)
        return Fail(error, "JPEG data shorter than its header states");
    width = uint32_t(w);
    height = uint32_t(h);
    return true;
}

std::unique_ptr<Bitmap> DecodePng(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                                  std::string* error) {
    png_image image;
    // The libpng simplified API expects a zeroed struct with only the version set before reading
    // begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        Fail(error, image.message[0] ? image.message : "unreadable PNG");
        png_image_free(&image);
        return nullptr;
    }
    // The bitmap is sized from this file's own header parse, so libpng's reading must match it or
    // the rows would not fit.
    if (image.width != width || image.height != height) {
        png_image_free(&image);
        Fail(error, "PNG header disagrees with itself");
        return nullptr;
    }
    // Alpha is recorded before format is overwritten. The output is always 4-byte BGRA, and only
    // the pixel type says whether the fourth byte means anything.
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_BGRA;
    auto bitmap = Bitmap::Create(width, height, alpha ? kPixelBGRA32 : kPixelBGRX32);
    if (!bitmap) {
        png_image_free(&image);
        Fail(error, "out of memory");
        return nullptr;
    }
    // Passing the bitmap's pitch lets libpng write each row at its own stride.
    if (!png_image_finish_read(&image, nullptr, bitmap->Data(), int32_t(bitmap->Pitch()),
                               nullptr)) {
        Fail(error, image.message[0] ? image.message : "unreadable PNG");
        png_image_free(&image);
        return nullptr;
    }
    png_image_free(&image);
    return bitmap;
}

std::unique_ptr<Bitmap> DecodeJpeg(const uint8_t* data, size_t size, uint32_t width,
                                   uint32_t height, std::string* error) {
    // JPEG carries no alpha, so the fourth byte of each pixel is marked unused by the pixel type.
    auto bitmap = Bitmap::Create(width, height, kPixelBGRX32);
    if (!bitmap) {
        Fail(error, "out of memory");
        return nullptr;
    }
    tjhandle tj = tjInitDecompress();
    if (!tj) {
        Fail(error, "JPEG decoder unavailable");
        return nullptr;
    }
    // A progressive file with thousands of scans takes forever to decode.
    const int rc =
        tjDecompress2(tj, data, static_cast<unsigned long>(size), bitmap->Data(), int(width),
                      int(bitmap->Pitch()), int(height), TJPF_BGRA, TJFLAG_LIMITSCANS);
    // A nonzero result that is not fatal is only a warning, and the decoded bitmap is still
    // returned.
    if (rc != 0 && tjGetErrorCode(tj) == TJERR_FATAL) {
        Fail(error, tjGetErrorStr2(tj));
        tjDestroy(tj);
        return nullptr;
    }
    tjDestroy(tj);
    return bitmap;
}

// BMP and TGA through stb_image, which hands out R, G, B, A bytes.
std::unique_ptr<Bitmap> DecodeStb(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                                  std::string* error) {
    int w = 0, h = 0, channels = 0;
    // stb tries every format it knows: make sure it reads the header we
    // checked before it allocates anything.
    if (!stbi_info_from_memory(data, int(size), &w, &h, &channels) || uint32_t(w) != width ||
        uint32_t(h) != height) {
        Fail(error, "unreadable image");
        return nullptr;
    }
    // Asking for 4 channels makes every pixel 4 bytes, while channels still reports the file's own
    // count.
    stbi_uc* pixels = stbi_load_from_memory(data, int(size), &w, &h, &channels, 4);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        Fail(error, reason ? reason : "unreadable image");
        return nullptr;
    }
    // The sizes are checked again after the full decode, since the buffer walk below assumes
    // exactly width * height pixels.
    if (uint32_t(w) != width || uint32_t(h) != height) {
        stbi_image_free(pixels);
        Fail(error, "unreadable image");
        return nullptr;
    }
    // Two channels are grey with alpha; four are RGBA.
    const bool alpha = channels == 2 || channels == 4;
    auto bitmap = Bitmap::Create(width, height, alpha ? kPixelBGRA32 : kPixelBGRX32);
    if (!bitmap) {
        stbi_image_free(pixels);
        Fail(error, "out of memory");
        return nullptr;
    }
    const uint8_t* s = pixels;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* d = bitmap->Row(y);
        for (uint32_t x = 0; x < width; ++x, s += 4, d += 4) {
            // Swaps red and blue into B, G, R order; without alpha, the fourth byte is set to
            // 0xFF.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = alpha ? s[3] : 0xFF;
        }
    }
    stbi_image_free(pixels);
    return bitmap;
}

}  // namespace

// Order matters. TGA has no signature, so any input of 18 or more bytes that fails the earlier
// tests is taken as TGA and left for TgaHeader to reject.
ImageKind SniffImageKind(const uint8_t* d, size_t size) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= 8 && std::memcmp(d, kPng, 8) == 0)
        return ImageKind::Png;
    if (size >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
        return ImageKind::Jpeg;
    if (size >= 2 && d[0] == 'B' && d[1] == 'M')
        return ImageKind::Bmp;
    if (size >= 18)
        return ImageKind::Tga;
    return ImageKind::Unknown;
}

bool ReadImageHeader(const uint8_t* data, size_t size, const ImageLimits& limits, uint32_t& width,
                     uint32_t& height, std::string* error) {
    if (!data || size > kMaxImageFileBytes)
        return Fail(error, "image file too large");
    bool ok = false;
    switch (SniffImageKind(data, size)) {
    case ImageKind::Png:
        ok = PngHeader(data, size, width, height, error);
        break;
    case ImageKind::Jpeg:
        ok = JpegHeader(data, size, width, height, error);
        break;
    case ImageKind::Bmp:
        ok = BmpHeader(data, size, width, height, error);
        break;
    case ImageKind::Tga:
        ok = TgaHeader(data, size, width, height, error);
        break;
    case ImageKind::Unknown:
        return Fail(error, "unknown image format");
    }
    // Format-specific checks run first; the shared zero-size and limit checks run after.
    return ok && WithinLimits(width, height, limits, error);
}

std::unique_ptr<Bitmap> DecodeImage(const uint8_t* data, size_t size, std::string* error,
                                    const ImageLimits& limits) {
    uint32_t width = 0, height = 0;
    if (!ReadImageHeader(data, size, limits, width, height, error))
        return nullptr;
    // Sniffing the same bytes again gives the same kind as in ReadImageHeader, so BMP and TGA
    // reach the default branch.
    switch (SniffImageKind(data, size)) {
    case ImageKind::Png:
        return DecodePng(data, size, width, height, error);
    case ImageKind::Jpeg:
        return DecodeJpeg(data, size, width, height, error);
    default:
        return DecodeStb(data, size, width, height, error);
    }
}

std::unique_ptr<Bitmap> LoadImageFile(const char* path, std::string* error,
                                      const ImageLimits& limits) {
    // A null root is passed through to File::Open.
    return LoadImageFile(nullptr, path, error, limits);
}

std::unique_ptr<Bitmap> LoadImageFile(const char* root, const char* path, std::string* error,
                                      const ImageLimits& limits) {
    File file;
    if (file.Open(root, path, File::kReadPlain, 0) < 0) {
        Fail(error, "cannot open image file");
        return nullptr;
    }
    const int64_t size = file.Size();
    // A negative size signals that the file's size could not be found.
    if (size < 0 || uint64_t(size) > kMaxImageFileBytes) {
        Fail(error, "image file too large");
        return nullptr;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // An empty file skips Read and is left to DecodeImage to reject.
    if (size > 0 && file.Read(bytes.data(), unsigned(size)) != unsigned(size)) {
        Fail(error, "cannot read image file");
        return nullptr;
    }
    (void)file.Close();  // read only: nothing is lost on a failed close
    // bytes stays alive for the whole decode, and the returned bitmap holds its own pixel buffer.
    return DecodeImage(bytes.data(), bytes.size(), error, limits);
}

}  // namespace Nimb
