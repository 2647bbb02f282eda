// Utils::ByteBuffer: a growable, 4-aligned byte buffer with a read/write
// position and sticky error flags (1 allocation failed, 2 read past the end).
#pragma once

#include <cstdint>

namespace Utils {

class ByteBuffer {
public:
    static constexpr uint32_t kAllocFailed = 1;
    static constexpr uint32_t kReadPastEnd = 2;

    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer();

    bool Init(int growthStep);
    void Reset();
    void Grow(int n);
    void WriteInt32(int32_t value);
    void ReadInt32(int32_t* value);

    uint32_t Flags() const { return flags_; }
    int Position() const { return position_; }
    void SetPosition(int p) { position_ = p; }
    int Length() const { return length_; }
    int Capacity() const { return capacity_; }
    uint8_t* Data() const { return data_; }

private:
    bool Allocate(int capacity);

    uint32_t flags_ = 0;
    int step_ = 0;
    int position_ = 0;
    int length_ = 0;
    int capacity_ = 0;
    uint8_t* data_ = nullptr;
    uint8_t* raw_ = nullptr;
};

}  // namespace Utils
