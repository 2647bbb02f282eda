// Header-only size reads and the early-stopping uniform-colour scan.
#include "validation/texture_image.h"

#include <string>

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "engine/image_file.h"
#include "platform/file_system.h"

namespace VETLib {

namespace {

// The whole file, within the image loaders' file cap.
bool ReadImageBytes(const std::string& path, std::vector<uint8_t>& out) {
    // Any failure here, whether open, size, cap or short read, gives false. The caller then treats
    // the image as unreadable.
    const int fd = platform::fs::open(path, platform::fs::kRead);
    if (fd < 0)
        return false;
    const int64_t size = platform::fs::size(fd);
    // A negative size or one over the cap is refused before any memory is sized for it.
    bool ok = size >= 0 && uint64_t(size) <= Nimb::kMaxImageFileBytes;
    if (ok) {
        out.resize(size_t(size));
        // Only a read of exactly size bytes counts, so a short read fails the whole load.
        ok = platform::fs::read(fd, out.data(), out.size()) == size;
    }
    (void)platform::fs::close(fd);  // read only: nothing is lost on a failed close
    return ok;
}

// libpng reads from memory; every failure leaves through png_error.
struct PngScan {
    // Created in ScanPng and destroyed there on every path, including after a longjmp.
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Never passes size, because PngRead raises an error before it copies past the end.
    size_t offset = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // The first pixel's four RGBA bytes, taken from row 0, that every later pixel is compared
    // against.
    std::vector<uint8_t> first;
    std::vector<uint8_t> row;
};

// libpng's read callback pulls bytes from the buffer in order. With size 100, offset 90 and count
// 16, it raises "truncated", and the scan ends as Failed.
void PngRead(png_structp png, png_bytep out, size_t count) {
    auto* scan = static_cast<PngScan*>(png_get_io_ptr(png));
    if (count > scan->size - scan->offset)
        png_error(png, "truncated");
    std::memcpy(out, scan->data + scan->offset, count);
    scan->offset += count;
}

// png_error never returns. This handler jumps back to the setjmp in ScanPngRows, which then
// returns Failed.
[[noreturn]] void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped and do not change the outcome.
void PngWarn(png_structp, png_const_charp) {}

// NotStreamable means the PNG must be decoded whole by the general loader; Failed maps to
// Unloadable.
enum class PngOutcome { Uniform, Varied, Failed, NotStreamable };

// Everything that may change after setjmp lives in *scan, never in a local,
// so nothing here is left indeterminate by a longjmp.
PngOutcome ScanPngRows(PngScan* scan) {
    // The zero return continues the scan; a nonzero return means a libpng error jumped back here.
    if (setjmp(png_jmpbuf(scan->png)))
        return PngOutcome::Failed;
    png_set_read_fn(scan->png, scan, &PngRead);
    png_read_info(scan->png, scan->info);
    // libpng's size must match the one the shared header reader gave, or the caller's width and
    // height would describe a different image.
    if (png_get_image_width(scan->png, scan->info) != scan->width ||
        png_get_image_height(scan->png, scan->info) != scan->height)
        return PngOutcome::Failed;
    // Interlaced rows arrive in passes; such images are decoded whole.
    if (png_get_interlace_type(scan->png, scan->info) != PNG_INTERLACE_NONE)
        return PngOutcome::NotStreamable;
    // The same 8-bit RGBA form whatever the file holds, as the loaders give it.
    png_set_expand(scan->png);
    png_set_strip_16(scan->png);
    png_set_gray_to_rgb(scan->png);
    png_set_add_alpha(scan->png, 0xFF, PNG_FILLER_AFTER);
    // Applies the transformations above so the row size read next is that of the RGBA rows.
    png_read_update_info(scan->png, scan->info);
    const size_t rowBytes = png_get_rowbytes(scan->png, scan->info);
    // After the transformations a row must hold exactly 4 bytes per pixel. Any other size ends the
    // scan as Failed instead of comparing the wrong bytes.
    if (rowBytes != size_t(scan->width) * 4)
        return PngOutcome::Failed;
    scan->row.resize(rowBytes);
    for (uint32_t y = 0; y < scan->height; ++y) {
        png_read_row(scan->png, scan->row.data(), nullptr);
        // Copied before the comparison, so the first pixel matches itself and the scan goes on.
        if (y == 0)
            scan->first.assign(scan->row.begin(), scan->row.begin() + 4);
        // Returns at the first pixel that differs, so the remaining rows are never decoded.
        for (uint32_t x = 0; x < scan->width; ++x)
            if (std::memcmp(scan->row.data() + size_t(x) * 4, scan->first.data(), 4) != 0)
                return PngOutcome::Varied;
    }
    return PngOutcome::Uniform;
}

// Returns Failed when libpng cannot create its structures; otherwise it returns the outcome of
// ScanPngRows.
PngOutcome ScanPng(const uint8_t* data, size_t size, uint32_t width, uint32_t height) {
    PngScan scan;
    scan.data = data;
    scan.size = size;
    scan.width = width;
    scan.height = height;
    scan.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &PngFail, &PngWarn);
    if (!scan.png)
        return PngOutcome::Failed;
    scan.info = png_create_info_struct(scan.png);
    // A missing info struct gives Failed, but the read struct is still destroyed below.
    PngOutcome outcome = scan.info ? ScanPngRows(&scan) : PngOutcome::Failed;
    // Reached after every outcome, because ScanPngRows returns normally even after a longjmp.
    png_destroy_read_struct(&scan.png, &scan.info, nullptr);
    return outcome;
}

}  // namespace

bool IsUniformColour(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                     uint32_t pitch) {
    // Returns before pixels is read, so an empty image needs no pixel data.
    if (width == 0 || height == 0)
        return true;
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are pitch bytes apart. Any padding past width × bytesPerPixel is never compared.
        const uint8_t* row = pixels + size_t(y) * pitch;
        for (uint32_t x = 0; x < width; ++x)
            if (std::memcmp(row + size_t(x) * bytesPerPixel, pixels, bytesPerPixel) != 0)
                return false;
    }
    return true;
}

// Reads the whole file but decodes only the header, with the default limits and no error text.
bool ReadTextureImageSize(const std::string& path, uint32_t& width, uint32_t& height) {
    std::vector<uint8_t> bytes;
    return ReadImageBytes(path, bytes) &&
           Nimb::ReadImageHeader(bytes.data(), bytes.size(), Nimb::ImageLimits{}, width, height,
                                 nullptr);
}

UniformScan ScanTextureImage(const std::string& path, uint32_t& width, uint32_t& height) {
    std::vector<uint8_t> bytes;
    if (!ReadImageBytes(path, bytes))
        return UniformScan::Unloadable;
    return ScanTextureImageBytes(bytes.data(), bytes.size(), width, height);
}

UniformScan ScanTextureImageBytes(const uint8_t* data, size_t size, uint32_t& width,
                                  uint32_t& height) {
    // Zeroed first, so callers see 0 × 0 whenever the header read sets nothing.
    width = height = 0;
    std::string error;
    // The error text decides between an empty image and an unreadable one.
    if (!Nimb::ReadImageHeader(data, size, Nimb::ImageLimits{}, width, height, &error)) {
        // A readable header of no pixels: every pixel (there is none) has one colour.
        const bool noPixels = error.empty() || error == "image has no pixels";
        // Uniform only when the header reported no error text or "image has no pixels" and one
        // side is 0. Any other refusal is Unloadable.
        return noPixels && (width == 0 || height == 0) ? UniformScan::Uniform
                                                       : UniformScan::Unloadable;
    }
    // Only PNGs try the row-by-row scan. A NotStreamable result (an interlaced image) falls
    // through to the full decode below.
    if (Nimb::SniffImageKind(data, size) == Nimb::ImageKind::Png) {
        switch (ScanPng(data, size, width, height)) {
        case PngOutcome::Uniform:
            return UniformScan::Uniform;
        case PngOutcome::Varied:
            return UniformScan::Varied;
        case PngOutcome::Failed:
            return UniformScan::Unloadable;
        case PngOutcome::NotStreamable:
            break;
        }
    }
    std::unique_ptr<Nimb::Bitmap> bitmap = Nimb::DecodeImage(data, size, nullptr);
    // A zero pixel size is refused because memcmp over 0 bytes always matches, which would call
    // any image uniform.
    if (!bitmap || bitmap->BytesPerPixel() == 0)
        return UniformScan::Unloadable;
    return IsUniformColour(bitmap->Data(), bitmap->Width(), bitmap->Height(),
                           bitmap->BytesPerPixel(), bitmap->Pitch())
               ? UniformScan::Uniform
               : UniformScan::Varied;
}

}  // namespace VETLib
