// Fuzzes the patch container reader: the input is a program file with (or
// without) a container behind it. Builds are at most 32 bytes, an entry
// copied out is no larger than the file it came from, and only the named
// destination is created.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "patcher/app/patch_container.h"
#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (4u << 20))
        return 0;
    const std::string folder = fuzzfiles::FreshFolder("container");
    const std::string program = folder + "/Mendwell";
    const std::string archive = folder + "/archive.zip";
    fuzzfiles::WriteWhole(program, std::string_view(reinterpret_cast<const char*>(data), size));
    PatchContainer container;
    if (container.OpenPatchContainer(platform::Utf8ToUtf16(program)) != BORINRESULT_OK) {
        if (container.IsOpen())
            std::abort();
        return 0;
    }
    const std::vector<std::string> builds = container.ListPatchSourceBuilds();
    for (size_t i = 0; i < builds.size() && i < 16; ++i) {
        if (builds[i].size() > 32 || container.GetNextPatchBuild(builds[i]).size() > 32)
            std::abort();
    }
    const std::string build = builds.empty() ? std::string("100") : builds.front();
    if (container.ExtractPatchArchive(build, platform::Utf8ToUtf16(archive)) == BORINRESULT_OK) {
        platform::fs::Stat info;
        if (platform::fs::stat(archive, info) != 0 || info.size > size)
            std::abort();
    }
    container.ClosePatchContainer();
    std::vector<platform::fs::DirEntry> entries;
    if (platform::fs::list_directory(folder, entries) != 0)
        std::abort();
    for (const platform::fs::DirEntry& entry : entries)
        if (entry.name != "Mendwell" && entry.name != "archive.zip")
            std::abort();
    return 0;
}
