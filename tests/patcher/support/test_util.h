// Scratch folders and small file helpers for the support-layer tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testutil {

// A fresh folder under the build's temporary directory, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmar-p1-XXXXXX").string();
        path_ = std::filesystem::path(mkdtempCopy(pattern));
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string str(const std::string& name = "") const {
        return name.empty() ? path_.string() : (path_ / name).string();
    }
    std::u16string wide(const std::string& name = "") const {
        std::string s = str(name);
        return std::u16string(s.begin(), s.end());
    }

private:
    static std::string mkdtempCopy(std::string pattern);
    std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Runs a program (looked up in PATH when it has no "/") with these arguments,
// no shell involved, and returns what it wrote to standard output and error.
// *status is its exit code, -1 when it could not start or was killed.
std::string RunCapture(const std::vector<std::string>& arguments, int* status = nullptr);

}  // namespace testutil
