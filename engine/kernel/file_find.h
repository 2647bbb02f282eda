// Folder listings of the kernel file layer: the entries of one folder that
// match a name pattern with "*" and "?", "." and ".." included.
#pragma once

#include "engine/kernel/file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Nimb {

class File::Find {
public:
    static constexpr unsigned kAttributeFolder = 0x10;

    Find() = default;
    ~Find() = default;
    Find(const Find&) = delete;
    Find& operator=(const Find&) = delete;

    // Lists the folder of pattern (its last component is the name pattern,
    // matched without regard to ASCII case) and moves to the first entry;
    // false when the folder cannot be read or nothing matches.
    bool Open(const char* pattern);
    // The same, with pattern inside the named data folder root.
    bool Open(const char* root, const char* pattern);
    // Moves to the next entry; false at the end.
    bool Next();
    void Close();

    const char* Name() const;
    unsigned Attributes() const;
    bool IsFolder() const { return (Attributes() & kAttributeFolder) != 0; }
    uint64_t Size() const;
    int64_t Time() const;  // modification, seconds since the epoch

    // Matches a name against a pattern of "*" and "?" without regard to ASCII
    // case; "*.*" matches every name.
    static bool Matches(const char* pattern, const char* name);

private:
    struct Entry {
        std::string name;
        unsigned attributes = 0;
        uint64_t size = 0;
        int64_t time = 0;
    };
    std::vector<Entry> entries_;
    std::size_t index_ = 0;
};

}  // namespace Nimb
