// The patch container appended to the installer's program file: a 28-byte
// header ("B0o1r2i3", u32 file size, u32 entry count, u64 table offset,
// u32 reserved) at a multiple of 4096, and a table of 80-byte entries
// (from build[32], to build[32], u64 data offset, u64 data size), each
// naming one patch package stored in the file. Little-endian throughout.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "patcher/support/data_buffer.h"

class BorinDataBufferFile;

class PatchContainer {
public:
    static constexpr uint32_t kHeaderSize = 28;
    static constexpr uint32_t kEntrySize = 80;
    static constexpr uint64_t kScanStep = 4096;

    PatchContainer();
    ~PatchContainer();
    PatchContainer(const PatchContainer&) = delete;
    PatchContainer& operator=(const PatchContainer&) = delete;

    // 0 open; 2 unreadable, or every magic found has a size field other
    // than the file's size; 6 no magic at any multiple of 4096. The first
    // magic whose size field matches is the header.
    [[nodiscard]] BorinResult OpenPatchContainer(const std::u16string& path);
    void ClosePatchContainer();
    bool IsOpen() const { return file_ != nullptr; }

    // from_build of every entry in table order, duplicates kept.
    std::vector<std::string> ListPatchSourceBuilds();
    // to_build of the first entry from build; empty when none.
    std::string GetNextPatchBuild(const std::string& build);
    // Copies the first entry from build to a new file at destination.
    // 0 copied; 1 destination not created; 4 no such entry; 7 not open;
    // 8 the entry's data lies beyond the file (nothing is created);
    // otherwise the failing seek, read or copy's code.
    [[nodiscard]] BorinResult ExtractPatchArchive(const std::string& build,
                                                  const std::u16string& destination);

private:
    struct Entry {
        std::string fromBuild;
        std::string toBuild;
        uint64_t dataOffset = 0;
        uint64_t dataSize = 0;
    };
    // Reads entry i; the failing operation's code otherwise.
    [[nodiscard]] BorinResult ReadEntry(uint32_t index, Entry& entry);
    uint32_t EntryCount() const;
    uint64_t TableOffset() const;

    std::unique_ptr<BorinDataBufferFile> file_;
    uint64_t headerPosition_ = ~uint64_t(0);
    std::unique_ptr<std::array<uint8_t, kHeaderSize>> header_;
};

// The process-wide container, closed until the patch thread opens it.
PatchContainer& GetPatchContainer();
