// Fuzzes the CFIL reader with arbitrary images, and checks that the
// byte-pair codec restores any piece it packs.
#include "engine/kernel/compressed_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace cf = Nimb::CompressedFile;
    std::vector<uint8_t> out;
    cf::Decompress(data, size, out, 1 << 22);

    // Also read the input as a bare encoded chunk.
    std::vector<uint8_t> chunk(cf::kPieceSize);
    cf::ExpandChunk(data, size, chunk.data(), chunk.size());

    const size_t n = size < cf::kPieceSize ? size : cf::kPieceSize;
    std::vector<uint8_t> packed(n ? n : 1);
    const size_t len = cf::EncodePiece(data, n, packed.data());
    if (len > n)
        abort();
    if (len < n) {
        std::vector<uint8_t> back(cf::kPieceSize);
        const long got = cf::ExpandChunk(packed.data(), len, back.data(), n);
        if (got != static_cast<long>(n) || std::memcmp(back.data(), data, n) != 0)
            abort();
    }
    return 0;
}
