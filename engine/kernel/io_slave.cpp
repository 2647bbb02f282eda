// Nimb I/O slaves over memory and kernel files, and the I/O resource.
#include "engine/kernel/io_slave.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "engine/kernel/exception.h"
#include "engine/kernel/file.h"

namespace Nimb {

namespace {
// The kernel file counts in 32 bits.
constexpr size_t kChunk = 0x40000000;
}  // namespace

// kFromCurrent counts from Tell and kFromEnd from GetSize; any other origin counts from 0. A sum
// past INT64_MAX, or a negative one, gives -1. For example, with size 100, offset -120 from the
// end gives -20, so -1.
int64_t IOSlave::Target(int64_t offset, int origin) {
    int64_t base = origin == kFromCurrent ? Tell() : origin == kFromEnd ? GetSize() : 0;
    if (offset > 0 && base > INT64_MAX - offset)
        return -1;
    int64_t target = base + offset;
    return target < 0 ? -1 : target;
}

// --- memory -------------------------------------------------------------------

IOSlaveMemory::IOSlaveMemory(const void* data, size_t size)
    : data_(static_cast<const uint8_t*>(data)), writable_(nullptr), size_(data ? size : 0) {}

// A null data pointer gives size 0, so reads and writes do nothing.
IOSlaveMemory::IOSlaveMemory(void* data, size_t size)
    : data_(static_cast<const uint8_t*>(data)),
      writable_(static_cast<uint8_t*>(data)),
      size_(data ? size : 0) {}

// Seeking exactly to size_, the end, is allowed; beyond it fails.
bool IOSlaveMemory::Seek(int64_t offset, int origin) {
    int64_t target = Target(offset, origin);
    if (target < 0 || static_cast<uint64_t>(target) > size_)
        return false;
    position_ = static_cast<size_t>(target);
    return true;
}

size_t IOSlaveMemory::ReadData(void* dst, size_t n) {
    // Seek keeps position_ ≤ size_, so the count is clamped to the bytes left. With size 10,
    // position 7 and n 5, it reads 3.
    n = std::min(n, size_ - position_);
    if (n) {
        std::memcpy(dst, data_ + position_, n);
        position_ += n;
    }
    return n;
}

// A slave built over const data has a null writable_ and writes nothing. Writes never grow the
// block.
size_t IOSlaveMemory::WriteData(const void* src, size_t n) {
    if (!writable_)
        return 0;
    n = std::min(n, size_ - position_);
    if (n) {
        std::memcpy(writable_ + position_, src, n);
        position_ += n;
    }
    return n;
}

// --- kernel file ----------------------------------------------------------------

IOSlaveFile::IOSlaveFile(File* file) : file_(file) { assert(file_); }

bool IOSlaveFile::Seek(int64_t offset, int origin) {
    int64_t target = Target(offset, origin);
    if (target < 0)
        return false;
    try {
        // The file's Seek returns the new position or -1, so comparing with target catches
        // failure.
        return file_->Seek(target) == target;
    } catch (const Exception&) {
        return false;  // a file being written compressed cannot seek
    }
}

int64_t IOSlaveFile::Tell() { return file_->Tell(); }

int64_t IOSlaveFile::GetSize() { return file_->Size(); }

size_t IOSlaveFile::ReadData(void* dst, size_t n) {
    auto* p = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
        // Chunks of 1 GiB fit the unsigned count of File::Read; 3 GiB takes three calls. A short
        // read, such as at the end of the file, stops the loop.
        unsigned want = static_cast<unsigned>(std::min<size_t>(n - done, kChunk));
        unsigned got = file_->Read(p + done, want);
        done += got;
        if (got < want)
            break;
    }
    return done;
}

size_t IOSlaveFile::WriteData(const void* src, size_t n) {
    const auto* p = static_cast<const uint8_t*>(src);
    size_t done = 0;
    try {
        while (done < n) {
            unsigned want = static_cast<unsigned>(std::min<size_t>(n - done, kChunk));
            // If Write throws after some chunks, the bytes already written are still counted in
            // done.
            unsigned put = file_->Write(p + done, want);
            done += put;
            if (put < want)
                break;
        }
    } catch (const Exception&) {
        // Not open, or not open for writing: what was written stands.
    }
    return done;
}

// --- resource -----------------------------------------------------------------

IOSlaveResource::IOSlaveResource(IOSlave* slave, const char* name, bool writable)
    : slave_(slave), name_(name ? name : ""), writable_(writable) {
    assert(slave_);
}

// A read-only resource reports 0 bytes written and never reaches the slave.
size_t IOSlaveResource::WriteData(const void* src, size_t n) {
    return writable_ ? slave_->WriteData(src, n) : 0;
}

}  // namespace Nimb
