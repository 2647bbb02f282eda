// CXStream over memory: a fixed block (CXStreamStaticBuffer) and a block that
// grows by reallocation (CXStreamDynamicBuffer).
#pragma once

#include "foundation/cx/cx_stream.h"

class CXStreamStaticBuffer : public CXStream {
public:
    // Works on `block` of `capacity` bytes of which `used` hold data; frees it
    // with free() at the end when `owns` is set.
    CXStreamStaticBuffer(void* block, uint64_t capacity, uint64_t used, bool owns, bool readOnly);
    ~CXStreamStaticBuffer() override;

    int64_t GetLength() override;
    void Close() override;
    uint64_t Write(const void* data, uint64_t length) override;
    uint64_t Read(void* data, uint64_t length) override;
    uint64_t Seek(int64_t offset) override;

private:
    void SettleWrite();

    uint8_t* block_;
    uint64_t capacity_;
    uint64_t used_;
    bool owns_;
    bool readOnly_;
};

class CXStreamDynamicBuffer : public CXStream {
public:
    CXStreamDynamicBuffer() { flags_ = 0x17 | kCXStreamOpen; }
    ~CXStreamDynamicBuffer() override;

    int64_t GetLength() override;
    uint64_t Write(const void* data, uint64_t length) override;
    uint64_t Read(void* data, uint64_t length) override;
    uint64_t Seek(int64_t offset) override;

    const uint8_t* Data() const { return block_; }
    uint64_t Capacity() const { return capacity_; }
    uint64_t LastStep() const { return step_; }

private:
    static constexpr uint64_t kNoFar = ~uint64_t(0);
    bool Reserve(uint64_t n);
    void SettleWrite();
    // The cursor's offset, also while it lies beyond the committed block.
    uint64_t Offset() const;

    uint8_t* block_ = nullptr;
    uint64_t committed_ = 0;
    uint64_t capacity_ = 0;
    uint64_t step_ = 0;
    uint64_t used_ = 0;
    uint64_t far_ = kNoFar;
};
