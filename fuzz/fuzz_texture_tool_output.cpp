// Fuzzes the reading back of a texture tool's output file: a PVRTC chain or
// one ATC level after the 52-byte header, for a level size and format taken
// from the first bytes. A file that is accepted must be used to the last byte.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/bitmap.h"
#include "texture/texture_tools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const bool atc = data[0] & 1;
    const int format = 23 + (data[0] >> 1) % 6;  // 23 to 28
    const uint32_t width = data[1] % 70, height = atc ? data[2] % 70 : width;
    data += 3;
    size -= 3;
    std::vector<std::unique_ptr<Nimb::Bitmap>> levels;
    const bool ok = texture_tools::ReadToolOutput(data, size, atc, format, width, height, levels);
    size_t used = texture_tools::kPvrHeaderBytes;
    for (const auto& level : levels) {
        if (!level || level->Format() != Nimb::kPixelRaw)
            abort();
        const uint32_t expected =
            atc ? texture_tools::AtcLevelBytes(level->Width(), level->Height(), format)
                : texture_tools::PvrtcLevelBytes(level->Width(), level->Height());
        if (level->DataSize() != expected)
            abort();
        used += level->DataSize();
    }
    if (ok && used != size)
        abort();
    if (used > size && !levels.empty())
        abort();
    return 0;
}
