// What the file-reading fuzz targets share: one private scratch folder per
// process, whole-file writes into it, and inputs cut into several files.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace fuzzfiles {

// The process's scratch folder, removed at exit.
inline const std::string& Scratch() {
    struct Folder {
        std::string path;
        Folder() {
            if (platform::fs::make_temp_directory("velmar-fuzz-", path) != 0)
                std::abort();
        }
        ~Folder() { (void)platform::fs::remove_tree(path); }  // at exit: nothing to report
    };
    static Folder folder;
    return folder.path;
}

// Creates or empties the file and writes the bytes; a failure is the
// harness's, so it aborts.
inline void WriteWhole(const std::string& path, std::string_view bytes) {
    namespace fs = platform::fs;
    const int fd = fs::open(path, fs::kWrite | fs::kCreate | fs::kTruncate);
    if (fd < 0 || fs::write(fd, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()) ||
        fs::close(fd) != 0)
        std::abort();
}

// The input cut at each "\n#file\n" into at most count pieces (the last
// takes the rest); missing pieces are empty.
inline std::vector<std::string_view> Pieces(std::string_view input, size_t count) {
    constexpr std::string_view kSeparator = "\n#file\n";
    std::vector<std::string_view> pieces;
    while (pieces.size() + 1 < count) {
        const size_t cut = input.find(kSeparator);
        if (cut == std::string_view::npos)
            break;
        pieces.push_back(input.substr(0, cut));
        input.remove_prefix(cut + kSeparator.size());
    }
    pieces.push_back(input);
    pieces.resize(count);
    return pieces;
}

// A fresh empty folder below the scratch folder.
inline std::string FreshFolder(const std::string& name) {
    const std::string path = Scratch() + "/" + name;
    (void)platform::fs::remove_tree(path);  // it may not exist yet
    if (platform::fs::make_directory(path, true) != 0)
        std::abort();
    return path;
}

}  // namespace fuzzfiles
