// Nimb::MemoryFile: bounded little-endian reads over a file held in memory.
#include "engine/memory_file.h"

#include <cstring>

#include "engine/kernel/file.h"
#include "platform/byte_order.h"

namespace Nimb {

namespace {

// Whole files larger than this are not mesh or texture data.
constexpr int64_t kMaxFileSize = int64_t(1) << 30;

}  // namespace

// Close runs first, so a failed open leaves no data and HasData false; a file of zero bytes opens
// with HasData true and Remaining 0.
int MemoryFile::Open(const char* path) {
    Close();
    File file;
    if (file.Open(path, File::kReadPlain) < 0)
        return 2;
    const int64_t size = file.Size();
    // Sizes below zero or above kMaxFileSize (1 GiB) fail before anything is allocated.
    if (size < 0 || size > kMaxFileSize)
        return 2;
    data_.resize(std::size_t(size));
    // Read may return fewer bytes than asked, so the loop continues from got; a zero return before
    // the end counts as failure and the partial data is dropped.
    for (std::size_t got = 0; got < data_.size();) {
        const unsigned n = file.Read(data_.data() + got, unsigned(data_.size() - got));
        if (n == 0) {
            data_.clear();
            return 2;
        }
        got += n;
    }
    hasData_ = true;
    return 0;
}

void MemoryFile::SetData(const void* data, std::size_t size) {
    Close();
    const auto* bytes = static_cast<const uint8_t*>(data);
    data_.assign(bytes, bytes + size);
    hasData_ = true;
}

void MemoryFile::Close() {
    data_.clear();
    data_.shrink_to_fit();
    pos_ = 0;
    hasData_ = false;
    overran_ = false;
}

// Take only checks the count; each caller advances pos_ itself. On failure it latches overran_ and
// leaves the position as it was: with 3 bytes left, ReadU32 asks for 4, reads nothing and the
// position does not move.
bool MemoryFile::Take(std::size_t count) {
    if (count > Remaining()) {
        overran_ = true;
        return false;
    }
    return true;
}

bool MemoryFile::ReadU32(uint32_t& v) {
    if (!Take(4))
        return false;
    v = platform::LoadLE32(data_.data() + pos_);
    pos_ += 4;
    return true;
}

bool MemoryFile::ReadI32(int32_t& v) {
    uint32_t u = 0;
    if (!ReadU32(u))
        return false;
    v = int32_t(u);
    return true;
}

bool MemoryFile::ReadFloat(float& v) {
    uint32_t u = 0;
    if (!ReadU32(u))
        return false;
    // The four little-endian bytes are taken as the float's raw bit pattern; the value is not
    // converted.
    std::memcpy(&v, &u, 4);
    return true;
}

bool MemoryFile::ReadU16(uint16_t& v) {
    if (!Take(2))
        return false;
    // Little-endian, assembled byte by byte: bytes 0x34 then 0x12 give 0x1234.
    v = uint16_t(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return true;
}

bool MemoryFile::ReadBytes(void* dst, std::size_t count) {
    if (!Take(count))
        return false;
    // memcpy needs valid pointers even for a zero count, and the data() of an empty vector may be
    // null.
    if (count > 0)
        std::memcpy(dst, data_.data() + pos_, count);
    pos_ += count;
    return true;
}

bool MemoryFile::Skip(std::size_t count) {
    if (!Take(count))
        return false;
    pos_ += count;
    return true;
}

bool MemoryFile::PeekTag(uint32_t& tag) const {
    // Unlike ReadTag, a peek that finds too few bytes does not latch the overrun.
    if (Remaining() < 4)
        return false;
    const uint8_t* p = data_.data() + pos_;
    // Most significant byte first, the reverse of ReadU32, so the bytes 'N','I','R','F' give
    // kNIRFTag.
    tag = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return true;
}

bool MemoryFile::ReadTag(uint32_t& tag) {
    if (!PeekTag(tag)) {
        overran_ = true;
        return false;
    }
    pos_ += 4;
    return true;
}

}  // namespace Nimb
