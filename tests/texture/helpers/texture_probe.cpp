// Test helper: reads one texture description for a target list and an option
// set, as the folder conversion would, and prints what the compiler chose.
//   texture_probe <description> <targets> <options> [<Texture key>=<value>...]
// Output: "<width>x<height> format <id> alpha <0|1> kind <alpha kind> mips <n>
// max <max width>x<max height>"
// Exit 0, or 1 with the reason on standard error.
#include <cstdio>
#include <string>

#include "engine/config_data.h"
#include "engine/options.h"
#include "texture/compress_ascii_resource.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: texture_probe <description> <targets> <options> [key=value...]\n");
        return 1;
    }
    CompressAsciiResource texture(Nimb::PString(argv[1]), nullptr);
    texture.SetTargets(TextureFormatList(argv[2]));
    Nimb::Options options;
    options.ProcessRaw(argv[3]);
    texture.SetOptions(&options);
    if (texture.LoadTxt(argv[1]) != 0) {
        std::fprintf(stderr, "load: %s\n", texture.LastError().c_str());
        return 1;
    }
    Nimb::ConfigData settings;
    Nimb::ConfigData& section = settings.Add("Texture");
    for (int i = 4; i < argc; ++i) {
        const std::string entry = argv[i];
        const size_t eq = entry.find('=');
        section.Add(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
    }
    if (!texture.LoadConfigData(settings)) {
        std::fprintf(stderr, "settings refused\n");
        return 1;
    }
    // The base's lock loads the source images (and so the alpha kind) without
    // compressing anything.
    if (!texture.AsciiTextureResource::GetMipLock()) {
        std::fprintf(stderr, "lock: %s\n", texture.LastError().c_str());
        return 1;
    }
    uint32_t w = 0, h = 0;
    texture.GetSize(w, h);
    const int format = texture.GetCompressionFormat();
    std::printf("%ux%u format %d alpha %d kind %d mips %u max %ux%u\n", w, h, format,
                texture.OutputAlpha() ? 1 : 0, int(texture.AlphaKind()), texture.GetNumMipLevels(),
                texture.MaxWidth(), texture.MaxHeight());
    return texture.AsciiTextureResource::GetMipUnlock() ? 0 : 1;
}
