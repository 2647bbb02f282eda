// The outside compression tools: paths, command lines, reading back.
#include "texture/texture_tools.h"

#include <algorithm>
#include <cstring>

#include "foundation/data/user_data_paths.h"
#include "platform/environment.h"

namespace texture_tools {

// A setting that is present but empty counts as unset, so the install's "bin" folder is tried
// next.
std::string ToolPath(const char* setting, const char* name) {
    if (auto value = platform::GetEnvironment(setting); value && !value->empty())
        return *value;
    const Nimb::File::Path& install = GetInstallPath();
    // With neither a setting nor an install path the answer is empty, which tells the caller that
    // no tool can be found.
    if (install.IsEmpty())
        return "";
    return std::string(install.c_str()) + "/bin/" + name;
}

// The paths are quoted so that spaces in them survive; with mips the "-m" flag goes right after
// the format.
std::string PvrTexToolCommandLine(bool mips, const std::string& in, const std::string& out) {
    return std::string(mips ? "-f PVRTC4 -m -o \"" : "-f PVRTC4 -o \"") + out + "\" -i \"" + in +
           "\"";
}

std::string CompressonatorCommandLine(int format, const std::string& in, const std::string& out) {
    const char* code = format == 27 ? "ATCI" : format == 26 ? "ATCE" : "ATC ";
    return "-convert -overwrite \"" + in + "\" \"" + out + "\" +fourCC \"" + code + "\"";
}

uint32_t PvrtcLevelBytes(uint32_t width, uint32_t height) {
    // A 4-bits-a-pixel level takes half a byte per pixel and never less than 32 bytes: 16 x 16
    // takes 128, while 4 x 4 and 1 x 1 both take 32.
    return std::max<uint32_t>(width * height / 2, 32);
}

uint32_t AtcLevelBytes(uint32_t width, uint32_t height, int format) {
    // Whole blocks: a side that is not a multiple of 4 still takes its last
    // partial block.
    uint32_t bytes = ((width + 3) & ~3u) * ((height + 3) & ~3u);
    // Format 25 halves the padded area: 5 x 6 pads to 8 x 8, which is 64 bytes, or 32 with format
    // 25.
    if (format == 25)
        bytes /= 2;
    return std::max<uint32_t>(bytes, 8);
}

bool ReadToolOutput(const uint8_t* data, size_t size, bool atc, int format, uint32_t width,
                    uint32_t height, std::vector<std::unique_ptr<Nimb::Bitmap>>& levels) {
    if (size < kPvrHeaderBytes || width > Nimb::Bitmap::kMaxSide || height > Nimb::Bitmap::kMaxSide)
        return false;
    size_t at = kPvrHeaderBytes;
    while (width > 0) {
        const uint32_t bytes =
            atc ? AtcLevelBytes(width, height, format) : PvrtcLevelBytes(width, height);
        // at never passes size, so this subtraction cannot wrap and a short file is caught before
        // any copy.
        if (size - at < bytes)
            return false;
        auto level = Nimb::Bitmap::CreateRaw(width, height, bytes);
        if (!level)
            return false;
        std::memcpy(level->Data(), data + at, bytes);
        at += bytes;
        levels.push_back(std::move(level));
        if (atc)
            break;
        width /= 2;
        height /= 2;
    }
    // For an 8 x 8 source with mips the file must be exactly 52 + 4 x 32 = 180 bytes.
    return at == size;
}

}  // namespace texture_tools
