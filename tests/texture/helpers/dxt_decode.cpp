// Test helper: decodes DXT blocks with libsquish, which must live in a
// process of its own: libnvtt carries its own copy of squish's classes under
// the same names, and one process holding both mixes them up.
//   dxt_decode <1|3|5> <width> <height> <blocks file> <rgba file>
// Exit 0, or 1 with the reason on standard error.
#include <squish.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: dxt_decode <1|3|5> <width> <height> <blocks> <rgba>\n");
        return 1;
    }
    const int kind = std::atoi(argv[1]);
    const int flags = kind == 1 ? squish::kDxt1 : kind == 3 ? squish::kDxt3 : squish::kDxt5;
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) {
        std::fprintf(stderr, "bad size\n");
        return 1;
    }
    std::ifstream in(argv[4], std::ios::binary);
    const std::vector<char> blocks((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    if (int(blocks.size()) < squish::GetStorageRequirements(w, h, flags)) {
        std::fprintf(stderr, "short blocks file\n");
        return 1;
    }
    std::vector<squish::u8> rgba(size_t(w) * h * 4);
    squish::DecompressImage(rgba.data(), w, h, blocks.data(), flags);
    std::ofstream out(argv[5], std::ios::binary);
    out.write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
    return out ? 0 : 1;
}
