// The texture converter's target list and option layer: a target list and
// converter options as the command line gives them, applied with a texture
// description (and the small image it may name) to the compiler's size,
// mip-level and format choice. The list must read back from its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/options.h"
#include "platform/file_system.h"
#include "texture/compress_ascii_resource.h"
#include "texture/texture_format_list.h"

namespace {

struct Folder {
    Folder() {
        std::error_code error;
        if (platform::fs::make_temp_directory("velmar-fuzz-texopt", dir) != 0 ||
            !std::filesystem::copy_file(VELMAR_TEST_DATA "/texture/modify.png", dir + "/modify.png",
                                        error))
            std::abort();
    }
    ~Folder() { (void)platform::fs::remove_tree(dir); }
    std::string dir;
};

// The next part of the input, up to a 0x00 byte.
std::string_view Next(std::string_view& rest) {
    const size_t end = rest.find('\0');
    const std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return part;
}

}  // namespace

// Input: targets, options and the description, separated by 0x00 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Folder folder;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string targetText(Next(rest));
    const std::string optionText(Next(rest));
    const std::string_view description = Next(rest);

    const TextureFormatList targets(targetText.c_str());
    const TextureFormatList again(targets.ToString().Text());
    if (again.Count() != targets.Count())
        std::abort();
    for (uint32_t i = 0; i < targets.Count(); ++i)
        if (again[i] != targets[i] || !targets.Contains(targets[i]))
            std::abort();

    Nimb::Options options;
    options.ProcessRaw(optionText.c_str());
    for (const char* name : {"Compression", "MaxTextureSize", "forceOptions", "Tile"})
        (void)options.Values(name);

    const std::string path = folder.dir + "/t.texture.txt";
    (void)platform::fs::unlink(path);
    const int fd = platform::fs::open(path, platform::fs::kWrite | platform::fs::kCreate);
    if (fd < 0 || platform::fs::write(fd, description.data(), description.size()) !=
                      int64_t(description.size()))
        std::abort();
    (void)platform::fs::close(fd);

    CompressAsciiResource texture(Nimb::PString("t.texture.txt"), nullptr);
    texture.SetTargets(targets);
    texture.SetOptions(&options);
    if (texture.LoadTxt(path.c_str()) == 0) {
        uint32_t width = 0, height = 0;
        texture.GetSize(width, height);
        (void)texture.GetNumMipLevels();
        (void)texture.GetCompressionFormat();
    }
    return 0;
}
