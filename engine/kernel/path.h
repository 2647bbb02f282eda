// Nimb::FilePath, the kernel's fixed-size path: one 260-byte array holding at
// most 258 characters (259 only through the separator that AddPath inserts).
// Nimb::File (file.h) exposes it as File::Path. Joins that would overflow
// empty the path and set the process-wide path-overflow flag.
#pragma once

#include <cstdint>

namespace Nimb {

class FilePath {
public:
    static constexpr std::uint32_t Capacity = 260;
    static constexpr std::uint32_t MaxLength = 258;

    FilePath() noexcept { text_[0] = 0; }
    // Null gives the empty path; a text longer than MaxLength gives the empty
    // path and sets the overflow flag.
    FilePath(const char* text) noexcept;
    FilePath(const FilePath& other) noexcept = default;
    FilePath& operator=(const FilePath& other) noexcept = default;

    const char* c_str() const noexcept { return text_; }
    operator const char*() const noexcept { return text_; }
    bool IsEmpty() const noexcept { return text_[0] == 0; }

    // Joins one component with a single '/' (see path.cpp).
    void AddPath(const char* component) noexcept;
    void ReplaceBackSlashes() noexcept;

    // Set whenever a path operation would pass MaxLength; only an explicit
    // clear resets it.
    static bool Overflowed() noexcept;
    static void SetOverflow() noexcept;
    static void ClearOverflow() noexcept;

    // Further operations, defined in path_ops.cpp.
    std::uint32_t Length() const noexcept;
    void Add(const char* text) noexcept;
    void SetExt(const char* ext) noexcept;
    bool IsExt(const char* ext) const noexcept;
    const char* GetExt() const noexcept;
    const char* GetFileName() const noexcept;
    void DelName() noexcept;
    void DelFileName() noexcept;
    void DelSlash() noexcept;
    void PrevDir() noexcept;
    void Normalize() noexcept;
    void ReplaceForwardSlashes() noexcept;
    void ToLower() noexcept;
    bool MakeRelativeTo(const char* base) noexcept;
    FilePath ExtractFirstPath() noexcept;
    void Del(std::uint32_t position, std::uint32_t count) noexcept;

private:
    char text_[Capacity];
};

}  // namespace Nimb
