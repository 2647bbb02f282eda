// Fuzz target: what the asset checker reads from outside besides tag files
// (which fuzz_tags_text covers): list files of the definition folder,
// texture descriptions fed in arbitrary pieces, and texture images through
// the header read and the early-stopping uniform-colour scan. The first byte
// picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "validation/data_manager.h"
#include "validation/texture_description.h"
#include "validation/texture_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t pick = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (pick % 3) {
    case 0: {
        size_t total = 0;
        for (const VETLib::ListEntry& entry : VETLib::ParseListFile(bytes)) {
            if (entry.key.Length() + entry.value.Length() > VETLib::kListLineLimit)
                abort();
            total += entry.key.Length() + entry.value.Length();
        }
        if (total > bytes.size())
            abort();
        break;
    }
    case 1: {
        // Whole and in pieces the reader must agree.
        VETLib::TextureDescriptionReader whole, pieces;
        whole.Feed(bytes);
        whole.Finish();
        const size_t step = 1 + pick / 3;
        for (size_t at = 0; at < bytes.size(); at += step)
            pieces.Feed(bytes.substr(at, step));
        pieces.Finish();
        if (whole.primary != pieces.primary || whole.alpha != pieces.alpha ||
            whole.nonAnsi != pieces.nonAnsi)
            abort();
        if (whole.primary.size() > VETLib::kDescriptionPieceLimit ||
            whole.alpha.size() > VETLib::kDescriptionPieceLimit)
            abort();
        break;
    }
    default: {
        uint32_t width = 0, height = 0;
        const VETLib::UniformScan scan =
            VETLib::ScanTextureImageBytes(data + 1, size - 1, width, height);
        // A header that gives no pixels scans as uniform; only two pixels
        // or more can differ.
        if (scan == VETLib::UniformScan::Varied && uint64_t(width) * height < 2)
            abort();
        break;
    }
    }
    return 0;
}
