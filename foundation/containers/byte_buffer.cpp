// Utils::ByteBuffer growth and 32-bit reads and writes.
#include "foundation/containers/byte_buffer.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace Utils {

namespace {

// Rounds p up to the next multiple of 4. The 3 spare bytes allocated with every buffer leave room
// for this.
uint8_t* Align4(uint8_t* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 3) & ~uintptr_t{3});
}

}  // namespace

ByteBuffer::~ByteBuffer() { delete[] raw_; }

bool ByteBuffer::Allocate(int capacity) {
    raw_ = new (std::nothrow) uint8_t[static_cast<size_t>(capacity) + 3];
    // On failure data_ is null and the capacity 0, which Grow later turns into the kAllocFailed
    // flag.
    data_ = raw_ ? Align4(raw_) : nullptr;
    capacity_ = raw_ ? capacity : 0;
    return data_ != nullptr;
}

bool ByteBuffer::Init(int growthStep) {
    delete[] raw_;
    flags_ = 0;
    position_ = length_ = 0;
    step_ = growthStep;
    return Allocate(step_);
}

void ByteBuffer::Reset() {
    // The buffer is freed and reallocated at step_ bytes rather than reused, and the flags are
    // cleared.
    delete[] raw_;
    Allocate(step_);
    flags_ = 0;
    position_ = length_ = 0;
}

void ByteBuffer::Grow(int n) {
    if (!data_) {
        flags_ |= kAllocFailed;
        return;
    }
    // When n reaches the capacity, a buffer of n + step_ is allocated and the first length_ bytes
    // are copied into it. For example, with step 64, capacity 64 and n = 68, the new capacity is
    // 132.
    if (n >= capacity_) {
        int capacity = n + step_;
        auto* raw = new (std::nothrow) uint8_t[static_cast<size_t>(capacity) + 3];
        if (!raw) {
            flags_ |= kAllocFailed;
            return;
        }
        uint8_t* data = Align4(raw);
        std::memcpy(data, data_, static_cast<size_t>(length_));
        delete[] raw_;
        raw_ = raw;
        data_ = data;
        capacity_ = capacity;
    }
    // length_ only grows. Writing inside the existing data leaves it unchanged.
    if (n > length_)
        length_ = n;
}

void ByteBuffer::WriteInt32(int32_t value) {
    Grow(position_ + 4);
    if (flags_ & kAllocFailed)
        return;
    std::memcpy(data_ + position_, &value, 4);
    position_ += 4;
}

void ByteBuffer::ReadInt32(int32_t* value) {
    // With fewer than 4 bytes left, the sticky flag is set and both *value and the position stay
    // unchanged.
    if (length_ - position_ < 4) {
        flags_ |= kReadPastEnd;
        return;
    }
    std::memcpy(value, data_ + position_, 4);
    position_ += 4;
}

}  // namespace Utils
