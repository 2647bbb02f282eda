// Nimb::MeshFileSupport: the padded strings of every mesh file and the base of
// the mesh definitions.
//
// A padded string is a u32 byte length, the bytes (no terminator), then zero
// bytes up to a multiple of 4 counted from the length word: "wood" takes
// 4 + 4 bytes, "" takes 4, "abcde" takes 4 + 5 + 3. Every mesh reader and
// writer of this system uses this form; mesh files made by other tools load
// only where their strings are encoded the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/pstring.h"
#include "engine/memory_file.h"
#include "engine/nirf.h"

namespace Nimb {

class MeshFileSupport {
public:
    virtual ~MeshFileSupport() = default;

    // Reads one padded string; false (nothing stored) when the length or the
    // padding runs past the end of the data.
    [[nodiscard]] static bool ReadPaddedString(MemoryFile& file, std::string& out);
    [[nodiscard]] static bool ReadPaddedString(MemoryFile& file, PString& out);
    // Writes text as a padded string.
    static void WritePaddedString(NIRFFile& file, const char* text);
    // Appends text as a padded string to bytes.
    static void AppendPaddedString(std::vector<uint8_t>& bytes, const char* text);
    // The bytes a padded string of length n takes in a file.
    static uint64_t PaddedSize(uint64_t n) { return 4 + ((n + 3) & ~uint64_t(3)); }
};

}  // namespace Nimb
