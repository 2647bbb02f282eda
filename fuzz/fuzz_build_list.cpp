// Fuzzes the build-list file that "listbuilds" writes and the installer
// reads: the builds found, each followed by a comma, are the start of the
// text read, which ends at the file's first NUL byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "patcher/app/installed_builds.h"
#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (128u << 10))
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzzfiles::Scratch() + "/buildList.txt";
    fuzzfiles::WriteWhole(path, bytes);
    std::string text;
    if (!ReadBuildListFile(platform::Utf8ToUtf16(path), text)) {
        if (size <= kMaxBuildListSize)
            std::abort();
        return 0;
    }
    if (size > kMaxBuildListSize || text != bytes.substr(0, bytes.find('\0')))
        std::abort();
    std::string joined;
    for (const std::string& build : ParseBuildList(text)) {
        if (build.find(',') != std::string::npos)
            std::abort();
        joined += build + ",";
    }
    if (text.compare(0, joined.size(), joined) != 0 ||
        text.find(',', joined.size()) != std::string::npos)
        std::abort();
    return 0;
}
