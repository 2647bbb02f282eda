// Nimb::DynamicBuffer: a growable block of bytes with a position.
#include "engine/kernel/dynamic_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Nimb {

// Reserves the larger of the two sizes, so (0, 512) gives 512 bytes of room and length 0, and
// (100, 0) gives exactly 100 zeroed bytes; when the reservation fails the buffer stays at length
// and capacity 0.
DynamicBuffer::DynamicBuffer(uint32_t length, uint32_t capacity) {
    if (Reserve(std::max(length, capacity)) && length > 0) {
        std::memset(data_, 0, length);
        length_ = length;
    }
}

// free accepts the null pointer left by a buffer that never got memory.
DynamicBuffer::~DynamicBuffer() { std::free(data_); }

// Grows to exactly the size asked for, with no rounding; callers that want headroom ask for it
// themselves. A failed realloc leaves the old block and capacity untouched.
bool DynamicBuffer::Reserve(uint64_t needed) {
    if (needed <= capacity_)
        return true;
    if (needed > kMaxCapacity)
        return false;
    void* grown = std::realloc(data_, static_cast<size_t>(needed));
    if (!grown)
        return false;
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = static_cast<uint32_t>(needed);
    return true;
}

uint32_t DynamicBuffer::Read(void* dst, uint32_t size, uint32_t count) {
    uint64_t want = uint64_t(size) * count;
    uint32_t avail = position_ < length_ ? length_ - position_ : 0;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(want, avail));
    if (n) {
        std::memcpy(dst, data_ + position_, n);
        position_ += n;
    }
    return n;
}

// Slow path of Write, taken for empty writes, writes past the length and writes that overflow the
// room.
uint32_t DynamicBuffer::WriteGrowing(const void* src, uint64_t n) {
    if (n == 0)
        return 0;
    uint64_t end = uint64_t(position_) + n;
    if (end > capacity_) {
        // Grow geometrically so that appends cost amortised constant time.
        uint64_t want = std::max<uint64_t>(end, uint64_t(capacity_) * 2);
        want = std::max<uint64_t>(want, 512);
        // When the doubled size cannot be had, the exact end is tried before giving up.
        if (!Reserve(std::min<uint64_t>(want, kMaxCapacity)) && !Reserve(end))
            return 0;
        // Reserve can succeed with kMaxCapacity while end lies beyond it; that write is refused
        // here.
        if (end > capacity_)
            return 0;
    }
    // A position moved past the length by SetPosition leaves a gap, which is zeroed so it never
    // exposes old bytes.
    if (position_ > length_)
        std::memset(data_ + length_, 0, position_ - length_);
    std::memcpy(data_ + position_, src, static_cast<size_t>(n));
    position_ = static_cast<uint32_t>(end);
    length_ = std::max(length_, position_);
    return static_cast<uint32_t>(n);
}

// Unlike Write, this grows only to the exact end, with no doubling.
uint8_t* DynamicBuffer::Extend(uint32_t n) {
    const uint64_t end = uint64_t(position_) + n;
    if (end > kMaxCapacity || !Reserve(end))
        return nullptr;
    if (position_ > length_)
        std::memset(data_ + length_, 0, position_ - length_);
    uint8_t* at = data_ + position_;
    position_ = static_cast<uint32_t>(end);
    length_ = std::max(length_, position_);
    return at;
}

// Adds to the capacity, not the length, and reserves exactly that much; n 0 always succeeds.
bool DynamicBuffer::AddLength(uint32_t n) { return Reserve(uint64_t(capacity_) + n); }

void DynamicBuffer::Clean() {
    length_ = 0;
    position_ = 0;
}

// The clamp is to the capacity, not the length, so the position may sit past the data; the next
// write zero-fills that gap.
void DynamicBuffer::SetPosition(uint32_t position) { position_ = std::min(position, capacity_); }

}  // namespace Nimb
