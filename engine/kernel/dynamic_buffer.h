// Nimb::DynamicBuffer: a growable block of bytes with a length, a capacity
// and a read/write position, the medium under the in-memory streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Nimb {

class DynamicBuffer {
public:
    // The largest capacity a buffer may reach; positions stay in 31 bits.
    static constexpr uint32_t kMaxCapacity = 0x7FFFFFFF;

    // A buffer holding `length` zero bytes, with room for at least `capacity`.
    // The usual construction is (0, 512). A size that cannot be had leaves
    // the buffer empty.
    DynamicBuffer(uint32_t length = 0, uint32_t capacity = 512);
    ~DynamicBuffer();
    DynamicBuffer(const DynamicBuffer&) = delete;
    DynamicBuffer& operator=(const DynamicBuffer&) = delete;

    // Copies size*count bytes at the position (fewer at the end of the data)
    // and advances the position; returns the bytes moved.
    uint32_t Read(void* dst, uint32_t size, uint32_t count);
    // Stores size*count bytes at the position, growing the buffer as needed,
    // and advances the position; returns the bytes moved, 0 when the room
    // could not be had. A gap between the length and the position reads as
    // zero bytes.
    uint32_t Write(const void* src, uint32_t size, uint32_t count) {
        uint64_t n = uint64_t(size) * count;
        if (n == 0 || position_ > length_ || n > capacity_ - position_)
            return WriteGrowing(src, n);
        uint8_t* dst = data_ + position_;
        if (n <= 8) {
            // Typed records are a few bytes; a loop beats a library call.
            const auto* s = static_cast<const uint8_t*>(src);
            for (uint64_t i = 0; i < n; ++i)
                dst[i] = s[i];
        } else {
            std::memcpy(dst, src, static_cast<size_t>(n));
        }
        position_ += static_cast<uint32_t>(n);
        if (position_ > length_)
            length_ = position_;
        return static_cast<uint32_t>(n);
    }

    // Counts n more bytes at the position into the buffer, growing it as
    // needed, and advances the position past them; returns where they go, for
    // a reader that fills them in place, or null when the room could not be
    // had (nothing changes then). The caller must fill all n bytes.
    uint8_t* Extend(uint32_t n);

    // Adds n bytes of capacity; false when the memory could not be had.
    bool AddLength(uint32_t n);
    // Empties the buffer (length and position 0); the capacity is kept.
    void Clean();

    uint8_t* GetData() { return data_; }
    const uint8_t* GetData() const { return data_; }
    uint32_t GetLength() const { return length_; }
    uint32_t GetCapacity() const { return capacity_; }
    uint32_t GetPosition() const { return position_; }
    // Moves the position, clamped to the capacity.
    void SetPosition(uint32_t position);

private:
    bool Reserve(uint64_t needed);
    uint32_t WriteGrowing(const void* src, uint64_t n);

    uint8_t* data_ = nullptr;
    uint32_t length_ = 0;
    uint32_t capacity_ = 0;
    uint32_t position_ = 0;
};

}  // namespace Nimb
