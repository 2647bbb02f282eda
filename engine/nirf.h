// The engine's chunked resource file, "NIRF": the container of compiled
// textures and meshes. Layout (integers little-endian):
//
//   offset 0  4 bytes  "NIRF"
//   offset 4  u32      body size: the bytes from offset 8 to the end of file
//   offset 8  4 bytes  type tag, e.g. "FTMM" (texture), "IDXM" (mesh)
//   offset 12          the body of that type
//
// A tag value is four characters packed from the most significant byte down
// ('F' << 24 | 'T' << 16 | 'M' << 8 | 'M' is 0x46544D4D) and is written
// in that order, so the file shows the characters as they read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/kernel/file.h"

namespace Nimb {

constexpr uint32_t MakeTag(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 |
           uint8_t(d);
}

constexpr uint32_t kNIRFTag = MakeTag('N', 'I', 'R', 'F');

// Writes one NIRF file. Writes never throw; the first failure latches and
// Close answers false.
class NIRFFile {
public:
    // The open flags of a new compiled file: create or replace, plain write.
    static constexpr unsigned kCreateFlags = File::kCreate | File::kWritePlain;

    NIRFFile() = default;
    ~NIRFFile();
    NIRFFile(const NIRFFile&) = delete;
    NIRFFile& operator=(const NIRFFile&) = delete;

    // Opens path (inside the named data folder root when root is neither
    // null nor empty) with the kernel file mode `flags`.
    [[nodiscard]] bool Open(const char* root, const char* path, unsigned flags);
    bool IsOpen() const { return file_.IsOpen(); }

    void WriteBytes(const void* data, size_t count);
    void WriteU8(uint8_t v) { WriteBytes(&v, 1); }
    void WriteU16(uint16_t v);
    void WriteU32(uint32_t v);
    // The tag's characters from the most significant byte down.
    void WriteTag(uint32_t tag);
    // Bytes written so far, from the start of the file.
    int64_t Tell() const { return file_.Tell(); }
    bool Failed() const { return failed_; }

    // Writes the body size into the header when one was written, writes out
    // what is buffered and closes the file; false when any write failed.
    [[nodiscard]] bool Close();

private:
    friend void NIRFWriteHeader(NIRFFile& file, uint32_t typeTag);

    File file_;
    bool failed_ = false;
    bool hasHeader_ = false;
};

// Writes "NIRF", a placeholder for the body size that Close fills in, and the
// type tag.
void NIRFWriteHeader(NIRFFile& file, uint32_t typeTag);

}  // namespace Nimb
