// TStream: read-ahead window, error latch and the record operations.
#include "foundation/data/tstream.h"

#include <algorithm>
#include <cassert>
#include <memory>

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/pstring.h"

#include "foundation/data/kuid.h"

namespace {

// Little-endian coding independent of the host order; compilers turn these
// into single moves on little-endian machines.
template <typename U>
void PutLE(uint8_t* p, U v) {
    // Example: 0x11223344 is stored as 44 33 22 11.
    for (size_t i = 0; i < sizeof(U); ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

template <typename U>
U GetLE(const uint8_t* p) {
    U v = 0;
    for (size_t i = 0; i < sizeof(U); ++i)
        v |= static_cast<U>(p[i]) << (8 * i);
    return v;
}

// Texts up to this size are written as one record in a single transfer.
constexpr size_t kSmallString = 256;

}  // namespace

// Needs more than the unread bytes. It hands over what is unread, then either reads a large rest
// straight into dst or refills the window and copies from it; whatever the refill brings beyond
// the request stays unread.
size_t TStream::ReadBuffered(uint8_t* dst, size_t n) {
    assert(n > unread_);
    constexpr int32_t kKeep = 16;
    constexpr int32_t kRefill = kReadAheadSize - kKeep;

    // The window's last bytes are the ones just before the underlying
    // position only when the last refill reached the window's end.
    bool tailValid = cursor_ + static_cast<int32_t>(unread_) == kReadAheadSize;
    size_t k = unread_;
    if (k > 0) {
        std::memcpy(dst, buffer_ + cursor_, k);
        dst += k;
        n -= k;
        cursor_ = kReadAheadSize;
        unread_ = 0;
    }
    // A rest of 4080 bytes or more skips the window, which is then dropped because it no longer
    // sits just before the underlying position.
    if (n >= static_cast<size_t>(kRefill)) {
        size_t got = Read(dst, n);
        ForgetReadAhead();
        return k + got;
    }
    size_t got;
    size_t m;
    // Here the window is used up (cursor at 4096): bytes 4080 to 4095 move to 0 to 15, and the
    // refill lands at 16.
    if (cursor_ == kReadAheadSize) {
        // Keep the last bytes so that a short step back stays in the window.
        std::memmove(buffer_, buffer_ + kRefill, kKeep);
        // When the last refill stopped short of 4096, those 16 bytes are not the ones just before
        // the underlying position, so a floor of 16 bars moving back into them.
        floor_ = tailValid ? 0 : kKeep;
        got = Read(buffer_ + kKeep, kRefill);
        m = std::min(n, got);
        std::memcpy(dst, buffer_ + kKeep, m);
        cursor_ = kKeep + static_cast<int32_t>(m);
    } else {
        // After a forgotten window (cursor 0), all 4096 bytes are refilled with no kept prefix.
        floor_ = 0;
        got = Read(buffer_, kReadAheadSize);
        m = std::min(n, got);
        std::memcpy(dst, buffer_, m);
        cursor_ = static_cast<int32_t>(m);
    }
    // Example: a 10-byte request met by a 4080-byte refill leaves 4070 unread.
    unread_ = static_cast<uint32_t>(got - m);
    return k + m;
}

// Stays inside the window when the target lies between floor_ and the end of the unread bytes:
// cursor 100, unread 50, floor 0 and a move 40 back give cursor 60 and unread 90. Anything else
// seeks.
void TStream::MoveTo(int64_t p) {
    int64_t d = p - Tell();
    if (cursor_ + d >= floor_ && d <= static_cast<int64_t>(unread_)) {
        cursor_ += static_cast<int32_t>(d);
        unread_ -= static_cast<uint32_t>(d);
        return;
    }
    Seek(p, kFromStart);
    ForgetReadAhead();
}

// The result is the logical end; the stream then returns to its earlier position, usually by a
// seek since the window was dropped.
int64_t TStream::GetSize() {
    int64_t here = Tell();
    Seek(0, kFromEnd);
    ForgetReadAhead();
    int64_t size = Tell();
    MoveTo(here);
    return size;
}

// --- writes -----------------------------------------------------------------

void TStream::WriteUInt8(uint8_t value) { WriteBytes(&value, 1); }

void TStream::WriteBool(bool value) { WriteUInt8(value ? 1 : 0); }

void TStream::WriteInt64(int64_t value) {
    uint8_t b[8];
    PutLE(b, static_cast<uint64_t>(value));
    WriteBytes(b, sizeof b);
}

// Writes 64 values per 256-byte block, one transfer each.
void TStream::WriteInt32Array(const int32_t* values, size_t n) {
    uint8_t b[256];
    while (n > 0) {
        size_t chunk = std::min(n, sizeof b / 4);
        for (size_t i = 0; i < chunk; ++i)
            PutLE(b + 4 * i, static_cast<uint32_t>(values[i]));
        WriteBytes(b, chunk * 4);
        values += chunk;
        n -= chunk;
    }
}

// Example: "abc" goes out as the word 4, then 'a' 'b' 'c' and a NUL, eight bytes in all; an empty
// text is only a zero word with no NUL. Texts longer than 65534 bytes are cut, so the word never
// exceeds 65535.
void TStream::WriteString(std::string_view text, bool withLength) {
    if (!withLength) {
        WriteBytes(text.data(), text.size());
        return;
    }
    if (text.empty()) {
        WriteInt32(0);
        return;
    }
    size_t n = std::min<size_t>(text.size(), kMaxStringRecord - 1);
    uint32_t word = static_cast<uint32_t>(n + 1);
    // Up to 256 text bytes go out in one transfer of n + 5 bytes; longer texts take three
    // transfers.
    if (n <= kSmallString) {
        uint8_t b[4 + kSmallString + 1];
        PutLE(b, word);
        std::memcpy(b + 4, text.data(), n);
        b[4 + n] = 0;
        WriteBytes(b, n + 5);
        return;
    }
    WriteInt32(static_cast<int32_t>(word));
    WriteBytes(text.data(), n);
    WriteUInt8(0);
}

void TStream::WriteString(const Nimb::String& text, bool withLength) {
    WriteString(std::string_view(text.Text(), text.Length()), withLength);
}

void TStream::WritePString(const Nimb::PString& text) {
    WriteString(std::string_view(text.c_str(), text.Length()), true);
}

void TStream::WriteKUID(const KUID& kuid) {
    uint32_t w0, w1;
    kuid.Pack(w0, w1);
    uint8_t b[8];
    // The content id comes first on the wire.
    PutLE(b, w1);
    PutLE(b + 4, w0);
    WriteBytes(b, sizeof b);
}

int64_t TStream::BeginSizedBlock() {
    int64_t start = Tell();
    WriteInt32(static_cast<int32_t>(kOpenBlockMarker));
    return start;
}

// The stored size excludes the length word itself: start 100 and end 140 write 36.
void TStream::EndSizedBlock(int64_t start) {
    int64_t end = Tell();
    MoveTo(start);
    WriteInt32(static_cast<int32_t>(end - start - 4));
    MoveTo(end);
}

void TStream::WriteUInt32At(int64_t position, uint32_t value) {
    int64_t here = Tell();
    MoveTo(position);
    WriteInt32(static_cast<int32_t>(value));
    MoveTo(here);
}

// --- reads ------------------------------------------------------------------

void TStream::ReadBool(bool& out, bool def) {
    uint8_t b;
    out = ReadExact(&b, 1) ? b != 0 : def;
}

void TStream::ReadInt16(int16_t& out, int16_t def) {
    uint8_t b[2];
    out = ReadExact(b, 2) ? static_cast<int16_t>(GetLE<uint16_t>(b)) : def;
}

void TStream::ReadInt32Slow(int32_t& out, int32_t def) {
    uint8_t b[4];
    out = ReadExact(b, 4) ? static_cast<int32_t>(GetLE<uint32_t>(b)) : def;
}

void TStream::ReadFloat(float& out, float def) {
    uint8_t b[4];
    if (!ReadExact(b, 4)) {
        out = def;
        return;
    }
    uint32_t bits = GetLE<uint32_t>(b);
    std::memcpy(&out, &bits, sizeof out);
}

void TStream::ReadInt64(int64_t& out, int64_t def) {
    uint8_t b[8];
    out = ReadExact(b, 8) ? static_cast<int64_t>(GetLE<uint64_t>(b)) : def;
}

// A short chunk keeps only its whole words; the rest of that chunk and every later value become 0.
// Example: 10 bytes left for a chunk of 64 give 2 values, with zeros from the third on.
void TStream::ReadInt32Array(int32_t* dst, size_t n) {
    uint8_t b[256];
    while (n > 0) {
        size_t chunk = std::min(n, sizeof b / 4);
        size_t got = ReadBytes(b, chunk * 4) / 4;
        for (size_t i = 0; i < chunk; ++i)
            dst[i] = i < got ? static_cast<int32_t>(GetLE<uint32_t>(b + 4 * i)) : 0;
        if (got < chunk) {
            SetError(kErrorShortRead);
            std::fill(dst + chunk, dst + n, 0);
            return;
        }
        dst += chunk;
        n -= chunk;
    }
}

// The length word counts the NUL, so a length of 1 or 0 gives an empty text; a missing word gives
// an empty text and a short-read error.
template <typename Take>
void TStream::ReadStringRecord(Take&& take) {
    uint8_t b[4];
    if (!ReadExact(b, 4)) {
        take("", 0);
        return;
    }
    uint32_t n = GetLE<uint32_t>(b);
    if (n > kMaxStringRecord) {
        // Skip the record without reading it: its length is not trusted.
        if (n <= unread_) {
            cursor_ += static_cast<int32_t>(n);
            unread_ -= n;
        } else {
            Seek(n, kFromCurrent);
        }
        SetError(kErrorMemory);
        take("", 0);
        return;
    }
    if (n == 0) {
        take("", 0);
        return;
    }
    // Bounded by kMaxStringRecord, so the heap block is bounded too.
    char stack[512];
    std::unique_ptr<char[]> heap;
    char* text = stack;
    if (n > sizeof stack) {
        heap.reset(new char[n]);
        text = heap.get();
    }
    size_t got = ReadBytes(text, n);
    if (got < n) {
        std::memset(text + got, 0, n - got);
        SetError(kErrorShortRead);
    }
    // The last byte is dropped as the NUL without being checked.
    take(text, n - 1);
}

void TStream::ReadString(std::string& out) {
    ReadStringRecord([&out](const char* text, size_t n) { out.assign(text, n); });
}

void TStream::ReadString(Nimb::String& out) {
    ReadStringRecord([&out](const char* text, size_t n) { out = Nimb::String(text, n); });
}

void TStream::ReadPString(Nimb::PString& out) {
    ReadStringRecord([&out](const char* text, size_t n) { out.Create(text, n); });
}

void TStream::ReadKUID(KUID& out) { out = KUID::ReadFromStream(*this); }
