// CXStreamFile: a C-library file behind a CXStream, with one read or write
// buffer that doubles as the stream's window.
#pragma once

#include <cstdio>

#include "foundation/cx/cx_stream.h"

class CXStreamFile : public CXStream {
public:
    // Mode bits of Open.
    enum : uint32_t {
        kRead = 0x01,
        kWrite = 0x02,
        kAppend = 0x04,
        kCreate = 0x08,
        kTruncate = 0x10
    };
    // Option codes.
    static constexpr uint32_t kOptionReadBufferSize = 0x46524253;   // 'FRBS'
    static constexpr uint32_t kOptionKeepBack = 0x4652424F;         // 'FRBO'
    static constexpr uint32_t kOptionWriteBufferSize = 0x46574253;  // 'FWBS'

    CXStreamFile() { flags_ = 0x3F; }
    ~CXStreamFile() override;

    bool Open(const char* path, uint32_t mode);
    uint32_t Mode() const { return mode_; }

    int64_t GetLength() override;
    void SetOption(uint32_t code, uint32_t value) override;
    void Close() override;
    // Flushing only pushes out the pending write buffer; the read side is left alone.
    void Flush() override { WriteOut(); }
    uint64_t Write(const void* data, uint64_t length) override;
    uint64_t Read(void* data, uint64_t length) override;
    uint64_t Seek(int64_t offset) override;

private:
    // Append mode needs kWrite, kAppend and kCreate all set: mode 0x0E or 0x0F counts, but
    // kWrite|kAppend (0x06) does not.
    bool IsAppend() const { return (mode_ & 0x0E) == 0x0E; }
    // The one buffer is in write state when the window's write limit is past its start. It is in
    // read state when a buffer exists and the two are equal, so a null begin_ means neither.
    bool HasWriteBuffer() const { return begin_ && writeLimit_ != begin_; }
    bool HasReadBuffer() const { return begin_ && writeLimit_ == begin_; }
    void WriteOut();
    void DropWriteBuffer();
    void DropReadBuffer();
    void OpenWriteBuffer();
    void FillReadBuffer();

    // Null until Open succeeds; the buffer and window only make sense while it is set.
    std::FILE* file_ = nullptr;
    uint32_t mode_ = 0;
    uint64_t writeBufferSize_ = 4096;
    uint64_t readBufferSize_ = 4096;
    uint64_t keepBack_ = 128;
};
