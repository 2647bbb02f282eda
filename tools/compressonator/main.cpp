// TheCompressonator.exe: our stand-in for the ATC conversion tool.
//   TheCompressonator.exe -convert [-overwrite] <in> <out> +fourCC <code>
// with the code "ATC " (ATC RGB), "ATCE" (explicit alpha) or "ATCI"
// (interpolated alpha). Writes one level: a 52-byte header ("DDS ", then u32
// LE: header size 52, width, height, data size, the four-character code,
// zeros), then the level's blocks (platform/atc_kit.h). Without -overwrite an
// existing output is refused. Exit 0 on success, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/atc_kit.h"
#include "platform/byte_order.h"
#include "platform/file_system.h"
#include "tools/tool_files.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: TheCompressonator.exe -convert [-overwrite] <input> <output> +fourCC "
                 "<ATC |ATCE|ATCI>\n");
    return 1;
}

const struct {
    const char* code;
    uint32_t format;
} kCodes[] = {
    {"ATC ", platform::atc_kit::kFormatAtcRgb},
    {"ATCE", platform::atc_kit::kFormatAtcExplicitAlpha},
    {"ATCI", platform::atc_kit::kFormatAtcInterpolatedAlpha},
};

}  // namespace

int main(int argc, char** argv) {
    namespace kit = platform::atc_kit;
    bool convert = false, overwrite = false;
    std::string code;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-convert")
            convert = true;
        else if (a == "-overwrite")
            overwrite = true;
        else if (a == "+fourCC" && i + 1 < argc)
            code = argv[++i];
        else if (!a.empty() && a[0] != '-' && a[0] != '+')
            files.push_back(a);
        else
            return Usage();
    }
    uint32_t format = 0;
    for (const auto& c : kCodes)
        if (code == c.code)
            format = c.format;
    if (!convert || files.size() != 2 || !format)
        return Usage();
    if (!overwrite && platform::fs::exists(files[1])) {
        std::fprintf(stderr, "'%s' exists\n", files[1].c_str());
        return 1;
    }
    auto image = tool_files::LoadSource(files[0]);
    if (!image)
        return 1;
    kit::Texture source{sizeof(kit::Texture), image->Width(),       image->Height(),
                        image->Pitch(),       kit::kFormatBgra8888, 0,
                        image->Data()};
    source.dataSize = kit::CalculateBufferSize(source);
    kit::Texture destination{
        sizeof(kit::Texture), image->Width(), image->Height(), 0, format, 0, nullptr};
    destination.dataSize = kit::CalculateBufferSize(destination);
    std::vector<uint8_t> file(52 + size_t(destination.dataSize));
    destination.data = file.data() + 52;
    kit::Options options{};
    options.size = sizeof(kit::Options);
    if (!source.dataSize || !destination.dataSize ||
        kit::ConvertTexture(source, destination, options) != kit::kOk) {
        std::fprintf(stderr, "'%s': conversion failed\n", files[0].c_str());
        return 1;
    }
    std::memcpy(file.data(), "DDS ", 4);
    platform::StoreLE32(&file[4], 52);
    platform::StoreLE32(&file[8], image->Width());
    platform::StoreLE32(&file[12], image->Height());
    platform::StoreLE32(&file[16], destination.dataSize);
    std::memcpy(&file[20], code.data(), 4);
    return tool_files::WriteOutput(files[1], file) ? 0 : 1;
}
