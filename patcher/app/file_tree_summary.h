// The file-tree summary: every file of a folder tree cut into 4 MiB segments,
// one entry per segment with its name ("<relative path>#<index>", at least
// three digits), a checksum of its bytes and the file's modification time
// when the checksum was taken. The repair client keeps it in "repair.cks"
// between runs and sends it to the repair server in the same form:
//
//   u32 tag 0x66747330 ("0stf"), u32 entry count, then per entry in key order:
//   u32 name length n (UTF-16 units), n UTF-16LE units, u32 checksum,
//   u64 modification time (seconds since 1970)      -- all little-endian
//
// Checksum 0 marks a segment that could not be read; a real checksum is never 0.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/support/data_buffer.h"
#include "patcher/support/os_mutex.h"

constexpr uint64_t SEGMENT_SIZE = 0x400000;
constexpr uint32_t kSummaryTag = 0x66747330;
// Bounds on outside input (the cache file and the server's records): a
// longer name is refused before it is allocated, and segment indexes stay
// below 64 GiB of file.
constexpr uint32_t kMaxSegmentNameUnits = 4096;
constexpr int32_t kMaxSegmentIndex = 16383;

struct SegmentRecord {
    std::u16string name;
    uint32_t checksum = 0;
    uint64_t time = 0;
    bool seen = false;  // in memory only, meaningful during a scan
};

std::u16string SegmentName(std::u16string_view path, int32_t index);
// The part before the final '#' (the whole name without one).
std::u16string SegmentFilePath(std::u16string_view name);
// The decimal number after the final '#'; 0 without one.
int32_t SegmentIndex(std::u16string_view name);

// The CRC of the summary: polynomial 0x04C11DB7, most significant bit first,
// initial value 0, no reflection, no final XOR. Continues from crc.
uint32_t SegmentCrc(const void* bytes, size_t length, uint32_t crc = 0);
// SegmentCrc with 0 replaced by 1: the value a summary stores for readable bytes.
uint32_t SegmentChecksumOf(const void* bytes, size_t length);

// Reads one segment of a file named by its full segment name.
[[nodiscard]] bool ReadFileSegment(const std::u16string& fullName, std::vector<uint8_t>& bytes);
// The checksum of one segment, 0 when it cannot be read.
uint32_t ComputeSegmentChecksum(const std::u16string& fullName);
// Segment reads so far in this process (tests use it to see what a scan read).
uint64_t SegmentReadCount();

// '*' matches any run of characters; everything else matches itself.
bool MatchWildcard(std::u16string_view pattern, std::u16string_view text);
// The path without its final "#..." against every pattern.
bool IsExcludedPath(std::u16string_view path, const std::set<std::u16string>& patterns);

// Wire strings: u32 length in UTF-16 units, then the units little-endian.
// Reading refuses a length above maxUnits with BORINRESULT_BAD_DATA before
// allocating anything.
[[nodiscard]] BorinResult WriteWireString(BorinDataBuffer& buffer, std::u16string_view text);
[[nodiscard]] BorinResult ReadWireString(BorinDataBuffer& buffer, std::u16string& text,
                                         uint32_t maxUnits = kMaxSegmentNameUnits);

// Every member takes the summary's mutex for its whole length (re-entrant):
// the repair client's thread scans and saves while writer threads register
// and remove segments.
class FileTreeSummary {
public:
    FileTreeSummary() = default;
    FileTreeSummary(const FileTreeSummary&) = delete;
    FileTreeSummary& operator=(const FileTreeSummary&) = delete;

    void Clear();
    // The first failed write's result, else 0; everything is written anyway.
    [[nodiscard]] int32_t Write(BorinDataBuffer& buffer);
    // Clears, then reads; 10 for a foreign tag, else the first failed read's
    // result (the entries read before it stay).
    [[nodiscard]] int32_t Read(BorinDataBuffer& buffer);
    // Brings the entries in line with the files under root; always 0.
    int32_t Scan(const std::u16string& root, const std::set<std::u16string>& patterns);
    [[nodiscard]] bool RegisterFile(const std::u16string& fullPath,
                                    const std::u16string& summaryPath);
    // checksum 0: computed when the file's time changed or the entry is new.
    [[nodiscard]] bool RegisterSegment(const std::u16string& fullName,
                                       const std::u16string& summaryName, uint32_t checksum);
    void RemoveSegment(const std::u16string& name);
    void RemoveSegmentsAfter(const std::u16string& name);

    // Copies for callers and tests.
    std::vector<SegmentRecord> Entries();
    bool Find(const std::u16string& name, SegmentRecord& out);
    size_t Size();

private:
    // RegisterFile and RegisterSegment with the file's size and time already
    // known; the caller holds the mutex.
    void RegisterScannedFile(const std::u16string& fullPath, const std::u16string& summaryPath,
                             uint64_t size, uint64_t time);
    void RegisterSegmentAt(const std::u16string& fullName, const std::u16string& summaryName,
                           uint32_t checksum, uint64_t time);
    // Every entry of the file, from segment 0 up to the first missing one.
    void SetFileTime(const std::u16string& filePath, uint64_t time);

    OS::Mutex mutex_;
    std::map<std::u16string, SegmentRecord> entries_;  // guarded by mutex_
};
