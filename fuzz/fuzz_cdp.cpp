// Fuzz target: arbitrary bytes opened as a content package; every entry that
// opens is checked and exported into an output folder deep inside a scratch
// tree, and the whole tree must hold nothing but the package, the folders
// leading to the output and what lies below it. The bytes also go through
// the LZSS decoder directly, and the package is read again one entry at a
// time, which must give the same answer and the same entries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/lzss.h"
#include "platform/file_system.h"
#include "tags/binary_format.h"
#include "tags/cdp_archive.h"
#include "tags/cdp_export.h"
#include "tags/cdp_stream.h"

namespace {

struct Scratch {
    std::string root;
    Scratch() {
        if (platform::fs::make_temp_directory("fuzz_cdp", root) != 0)
            std::abort();
    }
    ~Scratch() { (void)platform::fs::remove_tree(root); }  // scratch clean-up
};

Scratch& GetScratch() {
    static Scratch s;
    return s;
}

// The output sits this many folders below the scratch root, so a name that
// climbs out of it with ".." still lands in the tree that is checked.
constexpr int kFenceDepth = 12;
constexpr int kMaxWalkDepth = 300;

std::string FencePath(int depth) {
    std::string rel;
    for (int i = 0; i < depth; ++i)
        rel += i ? "/f" : "f";
    return rel;
}

// Aborts on any entry below dir (rel is its path from the scratch root) that
// is neither the package, a fence folder nor inside the output folder.
void CheckTree(const std::string& dir, const std::string& rel, const std::string& outRel,
               int depth) {
    if (depth > kMaxWalkDepth)
        std::abort();
    std::vector<platform::fs::DirEntry> entries;
    if (platform::fs::list_directory(dir, entries) != 0)
        std::abort();
    for (const auto& e : entries) {
        const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
        if (path == outRel || path.rfind(outRel + "/", 0) == 0)
            continue;
        if (path == "in.cdp")
            continue;
        const bool fence = e.is_directory && !e.is_symlink && e.name == "f" &&
                           path.size() < outRel.size() && outRel.rfind(path + "/", 0) == 0;
        if (!fence)
            std::abort();
        CheckTree(dir + "/" + e.name, path, outRel, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> plain;
    Nimb::LZSSCompress::DecompressBlock(data, size, plain, size_t(1) << 22);

    Scratch& s = GetScratch();
    static const bool fenced =
        platform::fs::make_directory(s.root + "/" + FencePath(kFenceDepth), true) == 0;
    if (!fenced)
        std::abort();
    const std::string package = s.root + "/in.cdp";
    static const std::string outRel = FencePath(kFenceDepth) + "/out";
    const std::string out = s.root + "/" + outRel;
    int fd = platform::fs::open(
        package, platform::fs::kWrite | platform::fs::kCreate | platform::fs::kTruncate);
    if (fd < 0)
        std::abort();
    if (platform::fs::write(fd, data, size) != static_cast<int64_t>(size))
        std::abort();
    if (platform::fs::close(fd) != 0)
        std::abort();

    CDPArchive archive;
    CDPPackageReader streamed;
    const Nimb::PString opened = archive.Open(Nimb::PString(), package);
    if (std::string(streamed.Open(Nimb::PString(), package).c_str()) != opened.c_str())
        std::abort();
    if (opened.IsEmpty()) {
        if (streamed.CountAssets() != archive.CountAssets())
            std::abort();
        for (uint32_t i = 0, n = archive.CountAssets(); i < n && i < 16; ++i) {
            std::string a, b, why;
            const bool wa = WriteBinarySoup(archive.GetAsset(i).GetSoup(), a, &why);
            const bool wb = WriteBinarySoup(streamed.GetAsset(i).GetSoup(), b, &why);
            if (wa != wb || a != b)
                std::abort();
        }
        for (uint32_t i = 0, n = archive.CountAssets(); i < n && i < 16; ++i) {
            CDPAsset entry = archive.GetAsset(i);
            entry.VerifyFilesChecksum();
            entry.MakeInstallConfig();
            std::string refused;
            FindRefusedFileName(entry.GetFiles(), refused);
            ExportFileTree(entry.GetFiles(), Nimb::PString(), (out + "/asset").c_str(),
                           entry.GetCompression(), nullptr);
        }
        archive.RebuildTables();
    }
    // Whatever was written stays below the output folder.
    CheckTree(s.root, std::string(), outRel, 0);
    (void)platform::fs::remove_tree(out);  // there may be none
    return 0;
}
