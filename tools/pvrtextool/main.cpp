// PVRTexTool.exe: our stand-in for the PVRTC command-line tool.
//   PVRTexTool.exe -f PVRTC4 [-m] -o <out.pvr> -i <in.bmp|in.tga|in.png>
// Writes a ".pvr" file: a 52-byte header (u32 LE: header size 52, height,
// width, mip count below the top level, flags 0x19 PVRTC 4 bits | 0x100 with
// mips | 0x8000 with alpha, data size, bits a pixel 4, red, green and blue
// masks 0, alpha mask 1 with alpha, "PVR!", surfaces 1), then the levels from
// the largest down (to 1 x 1 with -m). The source must be a square whose side
// is a power of two. Exit 0 on success, 1 otherwise (no output file then).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tools/pvrtc_encoder.h"
#include "tools/tool_files.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: PVRTexTool.exe -f PVRTC4 [-m] -o <output.pvr> -i <input>\n");
    return 1;
}

bool HasAlpha(const Nimb::Bitmap& b) {
    if (b.Format() != Nimb::kPixelBGRA32)
        return false;
    for (uint32_t y = 0; y < b.Height(); ++y)
        for (uint32_t x = 0; x < b.Width(); ++x)
            if (b.Row(y)[x * 4 + 3] != 0xFF)
                return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string format, in, out;
    bool mips = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-m") {
            mips = true;
        } else if ((a == "-f" || a == "-o" || a == "-i") && i + 1 < argc) {
            (a == "-f" ? format : a == "-o" ? out : in) = argv[++i];
        } else {
            std::fprintf(stderr, "unknown argument '%s'\n", a.c_str());
            return Usage();
        }
    }
    if (format != "PVRTC4" || in.empty() || out.empty())
        return Usage();
    auto level = tool_files::LoadSource(in);
    if (!level)
        return 1;
    const uint32_t side = level->Width();
    if (level->Height() != side || !pvrtc::IsPowerOfTwo(side)) {
        std::fprintf(stderr, "'%s': PVRTC needs a square whose side is a power of two\n",
                     in.c_str());
        return 1;
    }
    const bool alpha = HasAlpha(*level);
    std::vector<uint8_t> file(52);
    uint32_t count = 0;
    for (;;) {
        if (!pvrtc::EncodeLevel(*level, file))
            return 1;
        ++count;
        const uint32_t w = level->Width();
        if (!mips || w == 1)
            break;
        level = level->ScaledCopy(w / 2, w / 2);
        if (!level)
            return 1;
    }
    const uint32_t header[13] = {52,
                                 side,
                                 side,
                                 count - 1,
                                 0x19u | (mips ? 0x100u : 0) | (alpha ? 0x8000u : 0),
                                 uint32_t(file.size() - 52),
                                 4,
                                 0,
                                 0,
                                 0,
                                 alpha ? 1u : 0,
                                 0x21525650,  // "PVR!"
                                 1};
    for (int i = 0; i < 13; ++i)
        platform::StoreLE32(&file[size_t(i) * 4], header[i]);
    return tool_files::WriteOutput(out, file) ? 0 : 1;
}
