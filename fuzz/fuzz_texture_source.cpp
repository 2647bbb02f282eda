// Fuzzes what a texture description brings in from outside: the image
// decoders (BMP, TGA, PNG, JPEG) with their header checks, the box scaling of
// what they decode, and the description reader with its texture options.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/ascii_texture.h"
#include "engine/bitmap.h"
#include "engine/config_data.h"
#include "engine/image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Smaller caps than the engine's keep each run quick; the checks are the same.
    Nimb::ImageLimits limits;
    limits.maxSide = 4096;
    limits.maxPixels = 1 << 20;
    std::string error;
    uint32_t w = 0, h = 0;
    const bool header = Nimb::ReadImageHeader(data, size, limits, w, h, &error);
    auto bitmap = Nimb::DecodeImage(data, size, &error, limits);
    if (bitmap) {
        if (!header || bitmap->Width() != w || bitmap->Height() != h)
            abort();
        if (uint64_t(w) * h > limits.maxPixels)
            abort();
        // Every byte must be readable.
        unsigned sum = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t i = 0; i < w * bitmap->BytesPerPixel(); ++i)
                sum += bitmap->Row(y)[i];
        auto scaled = bitmap->ScaledCopy(w / 3 + 1, h / 2 + 1);
        if (!scaled)
            abort();
        if (sum == 0xFFFFFFFFu)
            abort();  // keeps the loop
    }

    std::string primary, alpha;
    Nimb::ConfigData record;
    Nimb::ParseTextureDescription(std::string(reinterpret_cast<const char*>(data), size), primary,
                                  alpha, record);
    Nimb::AsciiTextureResource texture(Nimb::PString("fuzz.texture.txt"), nullptr);
    (void)texture.ApplyTextureOptions(record);
    if (texture.Settings().anisotropy < 1 || texture.Settings().anisotropy > 16)
        abort();
    return 0;
}
