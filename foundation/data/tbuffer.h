// TBuffer: a TStream over an engine dynamic buffer in memory; the body of
// every daemon request and reply.
#pragma once

#include "engine/kernel/dynamic_buffer.h"
#include "foundation/data/tstream.h"

class TBuffer : public TStream {
public:
    // Works on `buffer`; deletes it at the end only when `owns` is set.
    TBuffer(Nimb::DynamicBuffer* buffer, bool owns);
    ~TBuffer() override;

    int64_t Tell() override;
    bool IsOpen() override { return true; }
    // Grows the buffer; when memory runs out latches kErrorMemory and
    // returns 0.
    size_t Write(const void* data, size_t n) override;
    size_t Read(void* dst, size_t n) override;
    // Origin 2 counts backwards from the length; the result is clamped to
    // [0, capacity].
    void Seek(int64_t offset, int origin) override;
    bool IsEOF() override;
    // Empties the buffer.
    virtual void Clear();

    Nimb::DynamicBuffer* GetDynamicBuffer() { return buffer_; }

private:
    Nimb::DynamicBuffer* buffer_;
    bool owns_;
};
