// File helpers of the stand-in compression tools.
#include "tools/tool_files.h"

#include <cstdio>

#include "engine/image_file.h"
#include "platform/file_system.h"

namespace tool_files {

std::unique_ptr<Nimb::Bitmap> LoadSource(const std::string& path) {
    std::string error;
    // The loader fills error, which is printed with the path when no bitmap comes back; the null
    // result is then passed on.
    auto bitmap = Nimb::LoadImageFile(path.c_str(), &error);
    if (!bitmap)
        std::fprintf(stderr, "cannot read '%s': %s\n", path.c_str(), error.c_str());
    return bitmap;
}

bool WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = platform::fs::create_fresh(path);
    bool ok = fd >= 0;
    if (ok) {
        // A short write counts as a failure.
        ok = platform::fs::write(fd, bytes.data(), bytes.size()) == int64_t(bytes.size());
        // The file is closed even after a failed write, and a failed close also fails the whole
        // write.
        ok = platform::fs::close(fd) == 0 && ok;
        // Tries to remove the partial file so that no incomplete output is left behind.
        if (!ok)
            (void)platform::fs::unlink(path);
    }
    if (!ok)
        std::fprintf(stderr, "cannot write '%s'\n", path.c_str());
    return ok;
}

}  // namespace tool_files
