// TStream: the byte-stream base of every binary record, with a 4096-byte
// read-ahead window, a first-error latch and the little-endian record layouts
// (integers, floats, booleans, length-prefixed strings, KUIDs, sized blocks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/byte_order.h"

class KUID;
namespace Nimb {
class String;
class PString;
}  // namespace Nimb

class TStream {
public:
    static constexpr int32_t kReadAheadSize = 4096;

    // Error word values; the first one latched is kept.
    static constexpr int32_t kErrorFile = 1;       // short file transfer, or no file
    static constexpr int32_t kErrorMemory = 3;     // out of memory, or a string record too long
    static constexpr int32_t kErrorShortRead = 4;  // a typed read ran out of bytes

    // Seek origins.
    static constexpr int kFromStart = 0;
    static constexpr int kFromCurrent = 1;
    static constexpr int kFromEnd = 2;

    // The longest text a string record holds; longer texts are cut.
    static constexpr uint32_t kMaxStringRecord = 65535;
    // The placeholder length of a sized block not yet closed.
    static constexpr uint32_t kOpenBlockMarker = 0xFEEDCEEB;

    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // The logical position: the underlying one less the bytes read ahead.
    virtual int64_t Tell() = 0;
    virtual bool IsOpen() = 0;
    virtual int64_t GetSize();
    // Raw transfers at the underlying position; they ignore the read-ahead.
    // Use the record operations (WriteBytes, ReadBytes, ...) to work at the
    // logical position.
    virtual size_t Write(const void* data, size_t n) = 0;
    virtual size_t Read(void* dst, size_t n) = 0;
    // Moves the underlying position; origin 1 counts from the logical
    // position. Whatever was read ahead is given up.
    virtual void Seek(int64_t offset, int origin) = 0;
    virtual bool IsEOF() = 0;

    int32_t GetError() const { return error_; }
    // Stores the code only while no error is latched.
    void SetError(int32_t code) {
        if (error_ == 0)
            error_ = code;
    }

    // Record writes; each first gives up the read-ahead so that it lands at
    // the logical position. Failures latch the error; WriteBytes also
    // returns the bytes written.
    size_t WriteBytes(const void* data, size_t n) {
        // The window is given up even when nothing is unread: the bytes
        // behind its cursor may be overwritten, so a later step back must
        // not be served from it.
        if (unread_ != 0)
            Seek(0, kFromCurrent);
        ForgetReadAhead();
        return n ? Write(data, n) : 0;
    }
    void WriteUInt8(uint8_t value);
    void WriteBool(bool value);
    void WriteInt32(int32_t value) {
        uint8_t b[4];
        platform::StoreLE32(b, uint32_t(value));
        WriteBytes(b, sizeof b);
    }
    void WriteInt64(int64_t value);
    void WriteInt32Array(const int32_t* values, size_t n);
    // A string record (length word counting a NUL, text, NUL); texts longer
    // than 65534 bytes are cut. Without the length flag only the text bytes.
    void WriteString(std::string_view text, bool withLength = true);
    void WriteString(const char* text, bool withLength = true) {
        WriteString(std::string_view(text ? text : ""), withLength);
    }
    void WriteString(const Nimb::String& text, bool withLength = true);
    void WritePString(const Nimb::PString& text);
    void WriteKUID(const KUID& kuid);

    // Record reads at the logical position. On a short read the typed reads
    // store the default and latch kErrorShortRead.
    size_t ReadBytes(void* dst, size_t n) {
        if (n <= unread_) {
            if (n)
                TakeAhead(dst, n);
            return n;
        }
        return ReadBuffered(static_cast<uint8_t*>(dst), n);
    }
    void ReadBool(bool& out, bool def);
    void ReadInt16(int16_t& out, int16_t def);
    // Inline: small reads are served from the window without a call.
    void ReadInt32(int32_t& out, int32_t def) {
        if (unread_ >= 4) {
            out = static_cast<int32_t>(platform::LoadLE32(buffer_ + cursor_));
            cursor_ += 4;
            unread_ -= 4;
            return;
        }
        ReadInt32Slow(out, def);
    }
    void ReadFloat(float& out, float def);
    void ReadInt64(int64_t& out, int64_t def);
    void ReadInt32Array(int32_t* dst, size_t n);
    // A string record: the text without its NUL. A record longer than 65535
    // bytes is skipped and latches kErrorMemory; a record cut short reads
    // as its bytes followed by zeros and latches kErrorShortRead. The
    // std::string form keeps bytes after an inner NUL; the engine strings
    // stop at it.
    void ReadString(std::string& out);
    void ReadString(Nimb::String& out);
    void ReadPString(Nimb::PString& out);
    void ReadKUID(KUID& out);

    // Writes the placeholder length and returns its position.
    int64_t BeginSizedBlock();
    // Replaces the placeholder at `start` with the count of bytes written
    // after it and returns to the end.
    void EndSizedBlock(int64_t start);
    // Overwrites four bytes at an earlier position and returns to the
    // current one.
    void WriteUInt32At(int64_t position, uint32_t value);
    void Rewind() { MoveTo(0); }

protected:
    // Gives up the read-ahead without moving the underlying position; for
    // the streams' own Seek, which has just moved it.
    void ForgetReadAhead() {
        unread_ = 0;
        cursor_ = 0;
        floor_ = 0;
    }
    uint32_t Unread() const { return unread_; }
    void ClearError() { error_ = 0; }

private:
    friend class TSubFile;

    // The slow path of every read: refills the read-ahead or reads large
    // blocks straight through; returns the bytes delivered.
    size_t ReadBuffered(uint8_t* dst, size_t n);
    void TakeAhead(void* dst, size_t n) {
        std::memcpy(dst, buffer_ + cursor_, n);
        cursor_ += static_cast<int32_t>(n);
        unread_ -= static_cast<uint32_t>(n);
    }
    // Reads exactly n bytes or latches kErrorShortRead.
    bool ReadExact(void* dst, size_t n) {
        if (ReadBytes(dst, n) == n)
            return true;
        SetError(kErrorShortRead);
        return false;
    }
    void ReadInt32Slow(int32_t& out, int32_t def);
    // Moves the logical position to p, inside the read-ahead when it can.
    void MoveTo(int64_t p);
    // Reads one string record and hands its text (length without the NUL)
    // to `take`.
    template <typename Take>
    void ReadStringRecord(Take&& take);

    uint32_t unread_ = 0;
    int32_t cursor_ = 0;
    // Lowest offset of the read-ahead that still holds the bytes just before
    // the cursor; a backward move inside the window stops there.
    int32_t floor_ = 0;
    int32_t error_ = 0;
    uint8_t buffer_[kReadAheadSize];
};
