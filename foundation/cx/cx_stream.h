// CXStream: the CX framework's abstract byte stream with 64-bit lengths, a
// sticky error code and an in-memory window for short copies without a
// virtual call; the error-number table, stream digests and the crypto
// locking callback.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/cx/cx_array.h"
#include "foundation/cx/cx_event.h"
#include "foundation/cx/cx_string.h"

// Stream error codes.
enum : int32_t {
    kCXStreamNotOpen = -1,
    kCXStreamUnsupported = -2,
    kCXStreamEndOfData = -3,
    kCXStreamBrokenPipe = -4,
    kCXStreamBadSeek = -5,
    kCXStreamTooLarge = -6,
    kCXStreamNotFound = -7,
    kCXStreamBusy = -9,
    kCXStreamDenied = -10,
    kCXStreamAlreadyOpen = -11,
    kCXStreamExists = -13,
    kCXStreamRetry = -14,
    kCXStreamBadName = -15,
    kCXStreamBadHandle = -17,
};

// Flag bits of a stream.
enum : uint32_t {
    kCXStreamOpen = 0x100,
    kCXStreamAtEnd = 0x200,
    kCXStreamPartialReads = 0x400,
};

// Maps an error number in the Microsoft C library's numbering to a stream
// error code; numbers the table does not list come back unchanged.
int MapErrnoToStreamError(int error);
// The same for an error number of this system's C library.
int StreamErrorFromErrno(int error);

class CXStream : public CXGenericEventSource {
public:
    CXStream() : pointers_(128) {}
    ~CXStream() override = default;

    // Condition 1: true while more data may come; 3: true while an error is
    // set; others: a plain event. The caller owns the event.
    virtual CXGenericEvent* CreateEventPredicate(int condition);
    virtual int64_t GetLength() { return 0; }
    virtual void SetFlags(const uint32_t& /*value*/, const uint32_t& /*mask*/) {}
    virtual void SetOption(uint32_t /*code*/, uint32_t /*value*/) {}
    virtual void Close() { error_ = kCXStreamUnsupported; }
    virtual void Flush() {}
    virtual uint64_t Write(const void* data, uint64_t length);
    virtual uint64_t Read(void* data, uint64_t length);
    virtual uint64_t Seek(int64_t offset);

    // Copies through the window when the run fits, else calls Read / Write.
    uint64_t ReadInline(void* data, uint64_t length);
    uint64_t WriteInline(const void* data, uint64_t length);
    int64_t GetRemaining();

    uint32_t Flags() const { return flags_; }
    int32_t Error() const { return error_; }
    uint64_t Position() const { return position_; }

protected:
    uint64_t CursorOffset() const { return static_cast<uint64_t>(cursor_ - begin_); }
    void ClearWindow() { begin_ = cursor_ = writeLimit_ = readLimit_ = nullptr; }

    uint32_t flags_ = 0;
    // A socket stream is read by one thread while another writes to it; both
    // may record an error.
    std::atomic<int32_t> error_{0};
    uint8_t* begin_ = nullptr;
    uint8_t* cursor_ = nullptr;
    uint8_t* writeLimit_ = nullptr;
    uint8_t* readLimit_ = nullptr;
    uint64_t position_ = 0;
    CXArray pointers_;
};

struct FileDigestRecord {
    CXString name;
    uint8_t digest[64] = {};
    bool HasName() const { return name.Length() > 0; }
};

// SHA-512 of the stream's remaining bytes; 64 zero bytes when a read fails.
void ComputeStreamSHA512(CXStream& stream, uint8_t digest[64]);
FileDigestRecord ComputeFileSHA512(const char* name, const char* path);

// OpenSSL-style locking callback over a process-wide table of mutexes; the
// table is created by CXCreateCryptoLocks.
void CXCryptoLockingCallback(int mode, int index, const char* file = nullptr, int line = 0);
void CXCreateCryptoLocks(int count);
