// Helpers of the package tests: temporary folders, whole-file reads and
// writes, and package entries built from asset folders on disk.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "engine/lzss.h"
#include "tags/cdp_archive.h"

namespace cdptest {

// Each instance makes a new, uniquely named folder under /tmp when built and deletes it with all
// its contents when destroyed, so files written through it last only as long as the object.
class TempFolder {
public:
    TempFolder() {
        char tmpl[] = "/tmp/cdp_test_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    // Joins with a single slash and does no normalising: dir / "a/b.txt" gives the folder path
    // followed by "/a/b.txt", and a name that starts with a slash gives a doubled separator.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Reads in binary mode so bytes come back unchanged; a file that cannot be opened inserts nothing
// and gives an empty string.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    // Parent folders are made first, so nested paths such as "sub/dir/file.bin" can be written
    // into an empty temporary folder.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every regular file under root by its relative path.
inline std::map<std::string, std::string> ReadTree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), root).string()] = ReadFile(e.path().string());
    return out;
}

// Makes the soup a container if it is not one yet, then appends a raw data tag that holds its own
// copy of the bytes.
inline void AddRaw(Soup& container, const std::string& name, const std::string& bytes) {
    container.EnsureContainer();
    container.Chunk()->AddTag(
        TagName::Intern(name),
        TDBDataTag::Create(TagRaw, OCSRawData::MakeCopy(uint32_t(bytes.size()), bytes.data())));
}

// A file tag's bytes in the LZSS form: a 4-byte size prefix, then the stream.
inline std::string PackLZSS(const std::string& bytes) {
    std::vector<uint8_t> packed;
    Nimb::LZSSCompress::CompressBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                      packed);
    // The prefix holds the uncompressed size, least significant byte first.
    std::string out(4, '\0');
    const uint32_t n = uint32_t(bytes.size());
    // Byte i takes bits 8i to 8i+7 of the size: for 300 bytes, which is 0x12C, the prefix is 2C 01
    // 00 00.
    for (int i = 0; i < 4; ++i)
        out[size_t(i)] = char((n >> (8 * i)) & 0xFF);
    out.append(reinterpret_cast<const char*>(packed.data()), packed.size());
    return out;
}

// Mirrors the folder as a tree: each subfolder becomes a nested container built by the same call,
// and each file becomes a raw tag named after the file. When lzss is set, files at every depth are
// packed. Tag order follows directory_iterator, which gives no fixed order.
inline Soup FolderToFiles(const std::string& folder, bool lzss) {
    Soup files;
    files.EnsureContainer();
    for (auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (e.is_directory()) {
            Soup sub = FolderToFiles(e.path().string(), lzss);
            files.Chunk()->AddTag(TagName::Intern(name), sub.Chunk());
        } else {
            const std::string bytes = ReadFile(e.path().string());
            AddRaw(files, name, lzss ? PackLZSS(bytes) : bytes);
        }
    }
    return files;
}

// An entry as the daemon hands one out: config.txt's tags plus the files.
inline CDPAsset EntryFromFolder(const std::string& folder, bool lzss) {
    CDPAsset entry;
    // config.txt also becomes an ordinary file tag, because FolderToFiles takes every file in the
    // folder.
    entry.GetSoup().LoadFromFile(nullptr, folder + "/config.txt");
    Soup files = FolderToFiles(folder, lzss);
    entry.GetSoup().SetNamedSoup(CDPTags::Files, files);
    // An LZSS entry gets the LZSS name as its compression value; an unpacked one gets empty text
    // under the same tag.
    if (lzss)
        entry.GetSoup().SetNamedString(CDPTags::Compression, CDPTags::LZSS);
    else
        entry.GetSoup().SetNamedText(CDPTags::Compression, "");
    // Runs last, so it sees the Files soup and the compression tag as they finally stand.
    entry.UpdateFilesChecksum();
    return entry;
}

}  // namespace cdptest
