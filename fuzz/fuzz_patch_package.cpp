// Fuzzes the patch package reader: each input is written as a package into a
// private scratch folder and unpacked into a folder beside it. Nothing may
// appear in the scratch folder outside the unpack folder, however the
// entries are named.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "patcher/app/package_unpacker.h"
#include "platform/codepage.h"
#include "platform/file_system.h"

namespace {

struct Scratch {
    std::string root;
    Scratch() {
        if (platform::fs::make_temp_directory("velmar-fuzz-package-", root) != 0)
            std::abort();
    }
    ~Scratch() { (void)platform::fs::remove_tree(root); }  // at exit: nothing to report
};

const Scratch& Shared() {
    static Scratch scratch;
    return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const std::string& root = Shared().root;
    const std::string package = root + "/package";
    const std::string out = root + "/out";
    int fd = platform::fs::open(
        package, platform::fs::kWrite | platform::fs::kCreate | platform::fs::kTruncate);
    if (fd < 0 || platform::fs::write(fd, data, size) != static_cast<int64_t>(size) ||
        platform::fs::close(fd) != 0)
        std::abort();
    if (platform::fs::make_directory(out, true) != 0)
        std::abort();
    (void)UnpackPatchPackage(platform::Utf8ToUtf16(package), platform::Utf8ToUtf16(out));
    std::vector<platform::fs::DirEntry> entries;
    if (platform::fs::list_directory(root, entries) != 0)
        std::abort();
    for (const platform::fs::DirEntry& entry : entries)
        if (entry.name != "package" && entry.name != "out")
            std::abort();  // written outside the unpack folder
    if (platform::fs::remove_tree(out) != 0)
        std::abort();
    return 0;
}
