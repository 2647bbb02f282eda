// Nimb I/O slaves over memory and kernel files, and the I/O resource.
#include "engine/kernel/io_slave.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace Nimb {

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

IOSlaveMemory::IOSlaveMemory(void* data, size_t size)
    : data_(static_cast<const uint8_t*>(data)),
      writable_(static_cast<uint8_t*>(data)),
      size_(data ? size : 0) {}

bool IOSlaveMemory::Seek(int64_t offset, int origin) {
    int64_t target = Target(offset, origin);
    if (target < 0 || static_cast<uint64_t>(target) > size_)
        return false;
    position_ = static_cast<size_t>(target);
    return true;
}

size_t IOSlaveMemory::ReadData(void* dst, size_t n) {
    n = std::min(n, size_ - position_);
    if (n) {
        std::memcpy(dst, data_ + position_, n);
        position_ += n;
    }
    return n;
}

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

// --- resource -----------------------------------------------------------------

IOSlaveResource::IOSlaveResource(IOSlave* slave, const char* name, bool writable)
    : slave_(slave), name_(name ? name : ""), writable_(writable) {
    assert(slave_);
}

size_t IOSlaveResource::WriteData(const void* src, size_t n) {
    return writable_ ? slave_->WriteData(src, n) : 0;
}

}  // namespace Nimb
