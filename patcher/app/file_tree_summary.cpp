// File-tree summary: segment names, the segment CRC, the breadth-first scan
// that reuses checksums of files whose time has not changed, and the "0stf"
// serialised form.
#include "patcher/app/file_tree_summary.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "patcher/support/file_buffer.h"
#include "patcher/support/file_utils.h"
#include "patcher/support/log.h"
#include "patcher/support/paths.h"
#include "patcher/support/text_encoding.h"
#include "platform/byte_order.h"

namespace {

std::atomic<uint64_t> g_segmentReads{0};

// Slicing-by-8 tables of the MSB-first CRC: table[k][b] is the CRC of byte b
// followed by k zero bytes, so eight bytes fold into the register at once.
struct CrcTables {
    std::array<std::array<uint32_t, 256>, 8> t{};
    CrcTables() {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t r = b << 24;
            for (int i = 0; i < 8; ++i)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[0][b] = r;
        }
        for (int k = 1; k < 8; ++k)
            for (uint32_t b = 0; b < 256; ++b)
                t[k][b] = (t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 24];
    }
};

const CrcTables& Tables() {
    static const CrcTables tables;
    return tables;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutWide(std::vector<uint8_t>& out, std::u16string_view text) {
    PutU32(out, static_cast<uint32_t>(text.size()));
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
}

}  // namespace

std::u16string SegmentName(std::u16string_view path, int32_t index) {
    // "%s#%03d", built by hand: a scan makes one name per segment.
    char16_t digits[12];
    char16_t* end = digits + sizeof digits / sizeof digits[0];
    char16_t* p = end;
    uint32_t magnitude =
        index < 0 ? 0u - static_cast<uint32_t>(index) : static_cast<uint32_t>(index);
    do {
        *--p = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::u16string name;
    name.reserve(path.size() + 5 + static_cast<size_t>(end - p));
    name.append(path);
    name += u'#';
    if (index < 0)
        name += u'-';
    for (size_t width = static_cast<size_t>(end - p) + (index < 0 ? 1 : 0); width < 3; ++width)
        name += u'0';
    name.append(p, end);
    return name;
}

std::u16string SegmentFilePath(std::u16string_view name) {
    size_t hash = name.rfind(u'#');
    return std::u16string(hash == std::u16string_view::npos ? name : name.substr(0, hash));
}

int32_t SegmentIndex(std::u16string_view name) {
    size_t hash = name.rfind(u'#');
    return hash == std::u16string_view::npos ? 0 : WideToInt(name.substr(hash + 1));
}

namespace {

uint32_t TableCrc(const uint8_t* p, size_t length, uint32_t crc) {
    const auto& t = Tables().t;
    while (length >= 8) {
        crc ^= platform::LoadBE32(p);
        crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xFF] ^ t[5][(crc >> 8) & 0xFF] ^
              t[4][crc & 0xFF] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        length -= 8;
    }
    while (length-- > 0)
        crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
    return crc;
}

#if defined(__x86_64__)

// x^n mod P, the factor that moves a remainder n bits further on.
uint64_t XPowerModP(unsigned n) {
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x100000000ull)
            r ^= 0x104C11DB7ull;
    }
    return r;
}

// Carry-less folding: with each 16-byte block read as a polynomial (first
// byte's top bit highest), a 128-bit remainder H*x^64 + L moved d bits on is
// congruent to H*(x^(d+64) mod P) + L*(x^d mod P), which fits in 128 bits
// again; the 16 bytes left at the end go through the table.
__attribute__((target("pclmul,ssse3"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

__attribute__((target("pclmul,ssse3"))) inline __m128i LoadReversed(const uint8_t* p) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// length: a multiple of 16, at least 64.
__attribute__((target("pclmul,ssse3"))) uint32_t FoldedCrc(const uint8_t* p, size_t length,
                                                           uint32_t crc) {
    static const __m128i k512 = _mm_set_epi64x(static_cast<long long>(XPowerModP(576)),
                                               static_cast<long long>(XPowerModP(512)));
    static const __m128i k128 = _mm_set_epi64x(static_cast<long long>(XPowerModP(192)),
                                               static_cast<long long>(XPowerModP(128)));
    __m128i x0 = _mm_xor_si128(LoadReversed(p), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
    __m128i x1 = LoadReversed(p + 16);
    __m128i x2 = LoadReversed(p + 32);
    __m128i x3 = LoadReversed(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; p += 64, length -= 64) {
        x0 = Fold(x0, k512, LoadReversed(p));
        x1 = Fold(x1, k512, LoadReversed(p + 16));
        x2 = Fold(x2, k512, LoadReversed(p + 32));
        x3 = Fold(x3, k512, LoadReversed(p + 48));
    }
    x3 = Fold(Fold(Fold(x0, k128, x1), k128, x2), k128, x3);
    for (; length >= 16; p += 16, length -= 16)
        x3 = Fold(x3, k128, LoadReversed(p));
    alignas(16) uint8_t rest[16];
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(x3, reverse));
    return TableCrc(rest, 16, 0);
}

bool HasCarrylessMultiply() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return has;
}

#endif

}  // namespace

uint32_t SegmentCrc(const void* bytes, size_t length, uint32_t crc) {
    auto p = static_cast<const uint8_t*>(bytes);
#if defined(__x86_64__)
    if (length >= 256 && HasCarrylessMultiply()) {
        const size_t folded = length & ~size_t{15};
        crc = FoldedCrc(p, folded, crc);
        p += folded;
        length -= folded;
    }
#endif
    return TableCrc(p, length, crc);
}

uint32_t SegmentChecksumOf(const void* bytes, size_t length) {
    uint32_t crc = SegmentCrc(bytes, length);
    return crc == 0 ? 1 : crc;
}

bool ReadFileSegment(const std::u16string& fullName, std::vector<uint8_t>& bytes) {
    // The vector is only resized: a caller that keeps it between segments
    // pays neither an allocation nor a zero fill for the next one.
    auto fail = [&bytes](const char* what, const std::string& name) {
        LogPrintf("ReadFileSegment> %s%s", what, name.c_str());
        bytes.clear();
        return false;
    };
    const std::string shown = ToCp1252(fullName);
    const int32_t index = SegmentIndex(fullName);
    if (index < 0)
        return fail("segment past end of file for: ", shown);
    const uint64_t offset = static_cast<uint64_t>(index) * SEGMENT_SIZE;
    uint64_t end = offset + SEGMENT_SIZE;
    BorinDataBufferFile file(SegmentFilePath(fullName), BorinDataBufferFile::AccessRead);
    if (!file.IsOpen())
        return fail("unabled to open file: ", shown);
    if (file.GetSize() < end)
        end = file.GetSize();
    if (end < offset)
        return fail("segment past end of file for: ", shown);
    if (file.SetPosition(offset) != BORINRESULT_OK)
        return fail("unabled to seek file: ", shown);
    g_segmentReads.fetch_add(1, std::memory_order_relaxed);
    bytes.resize(static_cast<size_t>(end - offset));
    if (file.Read(bytes.data(), static_cast<uint32_t>(bytes.size())) != BORINRESULT_OK)
        return fail("unabled to read from file: ", shown);
    return true;
}

uint32_t ComputeSegmentChecksum(const std::u16string& fullName) {
    LogPrintf(" Checksum %s ..", ToCp1252(fullName).c_str());
    // Kept between calls: a fresh 4 MiB block per segment costs its page
    // faults every time.
    thread_local std::vector<uint8_t> bytes;
    if (!ReadFileSegment(fullName, bytes))
        return 0;
    return SegmentChecksumOf(bytes.data(), bytes.size());
}

uint64_t SegmentReadCount() { return g_segmentReads.load(); }

bool MatchWildcard(std::u16string_view pattern, std::u16string_view text) {
    // Greedy match with one backtrack point: the last '*' seen.
    size_t p = 0, t = 0, star = std::u16string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

bool IsExcludedPath(std::u16string_view path, const std::set<std::u16string>& patterns) {
    size_t hash = path.rfind(u'#');
    if (hash != std::u16string_view::npos)
        path = path.substr(0, hash);
    for (const auto& pattern : patterns)
        if (MatchWildcard(pattern, path))
            return true;
    return false;
}

BorinResult WriteWireString(BorinDataBuffer& buffer, std::u16string_view text) {
    std::vector<uint8_t> bytes;
    PutWide(bytes, text);
    return buffer.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

BorinResult ReadWireString(BorinDataBuffer& buffer, std::u16string& text, uint32_t maxUnits) {
    text.clear();
    uint32_t length = 0;
    if (BorinResult r = BorinUtil::ReadU32(buffer, length))
        return r;
    if (length > maxUnits)
        return BORINRESULT_BAD_DATA;
    if (!BorinUtil::HasBytesLeft(buffer, uint64_t{length} * 2))
        return BorinUtil::ReadPastEnd(buffer);
    std::vector<uint8_t> bytes(size_t{length} * 2);
    if (BorinResult r = buffer.Read(bytes.data(), static_cast<uint32_t>(bytes.size())))
        return r;
    text.resize(length);
    for (uint32_t i = 0; i < length; ++i)
        text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return BORINRESULT_OK;
}

void FileTreeSummary::Clear() {
    OS::MutexLock hold(mutex_);
    entries_.clear();
}

int32_t FileTreeSummary::Write(BorinDataBuffer& buffer) {
    OS::MutexLock hold(mutex_);
    // One block, so a connection sees one send instead of four per entry.
    std::vector<uint8_t> out;
    PutU32(out, kSummaryTag);
    PutU32(out, static_cast<uint32_t>(entries_.size()));
    for (const auto& [name, record] : entries_) {
        PutWide(out, name);
        PutU32(out, record.checksum);
        PutU64(out, record.time);
    }
    BorinResult first = BORINRESULT_OK;
    for (size_t at = 0; at < out.size();) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(out.size() - at, 0x40000000));
        BorinResult r = buffer.Write(out.data() + at, n);
        if (r != BORINRESULT_OK && first == BORINRESULT_OK)
            first = r;
        at += n;
    }
    return static_cast<int32_t>(first);
}

int32_t FileTreeSummary::Read(BorinDataBuffer& buffer) {
    OS::MutexLock hold(mutex_);
    entries_.clear();
    uint32_t tag = 0;
    if (BorinResult r = BorinUtil::ReadU32(buffer, tag))
        return static_cast<int32_t>(r);
    if (tag != kSummaryTag)
        return BORINRESULT_BAD_DATA;
    uint32_t count = 0;
    if (BorinResult r = BorinUtil::ReadU32(buffer, count))
        return static_cast<int32_t>(r);
    // Stops at the first failure: every later read of the count would fail too.
    for (uint32_t i = 0; i < count; ++i) {
        SegmentRecord record;
        if (BorinResult r = ReadWireString(buffer, record.name))
            return static_cast<int32_t>(r);
        if (BorinResult r = BorinUtil::ReadU32(buffer, record.checksum))
            return static_cast<int32_t>(r);
        if (BorinResult r = BorinUtil::ReadU64(buffer, record.time))
            return static_cast<int32_t>(r);
        std::u16string key = record.name;
        entries_[std::move(key)] = std::move(record);
    }
    return BORINRESULT_OK;
}

int32_t FileTreeSummary::Scan(const std::u16string& root,
                              const std::set<std::u16string>& patterns) {
    OS::MutexLock hold(mutex_);
    for (auto& [name, record] : entries_)
        record.seen = false;
    std::deque<std::u16string> folders{root};
    std::set<std::u16string> listing;
    while (!folders.empty()) {
        std::u16string folder = std::move(folders.front());
        folders.pop_front();
        if (BorinUtil::ListDirectory(folder, listing) != BORINRESULT_OK)
            continue;
        for (const auto& entry : listing) {
            // One status query per entry: an unchanged tree costs no more.
            BorinUtil::FileStatus status;
            const bool known = BorinUtil::GetFileStatus(entry, status) == BORINRESULT_OK;
            if (known && status.isDirectory) {
                // A linked folder could lead out of the tree or back into it.
                if (!status.isLink)
                    folders.push_back(entry);
                continue;
            }
            std::u16string relative = BorinUtil::MakeRelativePath(entry, root);
            if (IsExcludedPath(relative, patterns))
                continue;
            if (known)
                RegisterScannedFile(entry, relative, status.size,
                                    static_cast<uint64_t>(status.time));
            else
                (void)RegisterFile(entry, relative);  // logs why it cannot be registered
        }
    }
    for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.seen ? std::next(it) : entries_.erase(it);
    return 0;
}

bool FileTreeSummary::RegisterFile(const std::u16string& fullPath,
                                   const std::u16string& summaryPath) {
    OS::MutexLock hold(mutex_);
    uint64_t size = 0;
    if (BorinUtil::GetFileSize(fullPath, size) != BORINRESULT_OK) {
        LogPrintf("FileTreeSummary::RegisterFile> unable to get filesize for %s",
                  ToCp1252(fullPath).c_str());
        return false;
    }
    const uint64_t segments = (size + SEGMENT_SIZE - 1) / SEGMENT_SIZE;
    for (uint64_t i = 0; i < segments; ++i) {
        const auto index = static_cast<int32_t>(i);
        if (!RegisterSegment(SegmentName(fullPath, index), SegmentName(summaryPath, index), 0))
            return false;
    }
    return true;
}

void FileTreeSummary::RegisterScannedFile(const std::u16string& fullPath,
                                          const std::u16string& summaryPath, uint64_t size,
                                          uint64_t time) {
    const uint64_t segments = (size + SEGMENT_SIZE - 1) / SEGMENT_SIZE;
    for (uint64_t i = 0; i < segments; ++i) {
        const auto index = static_cast<int32_t>(i);
        RegisterSegmentAt(SegmentName(fullPath, index), SegmentName(summaryPath, index), 0, time);
    }
}

bool FileTreeSummary::RegisterSegment(const std::u16string& fullName,
                                      const std::u16string& summaryName, uint32_t checksum) {
    OS::MutexLock hold(mutex_);
    int64_t modified = 0;
    if (BorinUtil::GetFileModificationTime(SegmentFilePath(fullName), modified) != BORINRESULT_OK)
        return false;
    RegisterSegmentAt(fullName, summaryName, checksum, static_cast<uint64_t>(modified));
    return true;
}

void FileTreeSummary::RegisterSegmentAt(const std::u16string& fullName,
                                        const std::u16string& summaryName, uint32_t checksum,
                                        uint64_t time) {
    auto it = entries_.find(summaryName);
    if (it == entries_.end()) {
        SegmentRecord record;
        record.name = summaryName;
        record.checksum = checksum ? checksum : ComputeSegmentChecksum(fullName);
        record.time = time;
        record.seen = true;
        entries_.emplace(summaryName, std::move(record));
    } else if (it->second.time == time && checksum == 0) {
        it->second.seen = true;
    } else {
        it->second.checksum = checksum ? checksum : ComputeSegmentChecksum(fullName);
        it->second.name = summaryName;
        it->second.time = time;
        it->second.seen = true;
    }
    // Writing one segment changed the file's time; its other segments did
    // not change and must not look changed to the next scan.
    if (checksum != 0)
        SetFileTime(SegmentFilePath(summaryName), time);
}

void FileTreeSummary::RemoveSegment(const std::u16string& name) {
    OS::MutexLock hold(mutex_);
    entries_.erase(name);
}

void FileTreeSummary::RemoveSegmentsAfter(const std::u16string& name) {
    OS::MutexLock hold(mutex_);
    const std::u16string path = SegmentFilePath(name);
    for (int64_t i = int64_t{SegmentIndex(name)} + 1; i >= 0 && i <= INT32_MAX; ++i) {
        auto it = entries_.find(SegmentName(path, static_cast<int32_t>(i)));
        if (it == entries_.end())
            break;
        entries_.erase(it);
    }
}

void FileTreeSummary::SetFileTime(const std::u16string& filePath, uint64_t time) {
    for (int64_t i = 0; i <= INT32_MAX; ++i) {
        auto it = entries_.find(SegmentName(filePath, static_cast<int32_t>(i)));
        if (it == entries_.end())
            break;
        it->second.time = time;
    }
}

std::vector<SegmentRecord> FileTreeSummary::Entries() {
    OS::MutexLock hold(mutex_);
    std::vector<SegmentRecord> out;
    out.reserve(entries_.size());
    for (const auto& [name, record] : entries_)
        out.push_back(record);
    return out;
}

bool FileTreeSummary::Find(const std::u16string& name, SegmentRecord& out) {
    OS::MutexLock hold(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end())
        return false;
    out = it->second;
    return true;
}

size_t FileTreeSummary::Size() {
    OS::MutexLock hold(mutex_);
    return entries_.size();
}
