// CXStream base behaviour, the error-number table, digests and crypto locks.
#include "foundation/cx/cx_stream.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/checksums/sha512.h"
#include "foundation/cx/cx_stream_file.h"
#include "platform/ascii.h"

int MapErrnoToStreamError(int error) {
    // Numbers the switch does not list come back as they are. Those stay positive, so they are
    // kept apart from the negative stream codes.
    switch (error) {
    case 6:
        return kCXStreamNotOpen;
    case 19:
    case 25:
        return kCXStreamUnsupported;
    case 32:
        return kCXStreamBrokenPipe;
    case 7:
    case 14:
    case 18:
    case 22:
    case 29:
    case 33:
    case 38:
        return kCXStreamBadSeek;
    case 5:
    case 12:
    case 23:
    case 24:
    case 27:
    case 28:
    case 31:
    case 34:
        return kCXStreamTooLarge;
    case 2:
    case 3:
    case 10:
        return kCXStreamNotFound;
    case 16:
        return kCXStreamBusy;
    case 1:
    case 13:
    case 30:
    case 10061:
        return kCXStreamDenied;
    case 17:
        return kCXStreamExists;
    case 4:
    case 11:
    case 36:
        return kCXStreamRetry;
    case 8:
    case 20:
    case 21:
        return kCXStreamBadName;
    case 9:
        return kCXStreamBadHandle;
    default:
        return error;
    }
}

int StreamErrorFromErrno(int error) {
    // Numbers up to 34 agree between the two libraries; the few above that
    // the table names are renumbered.
    switch (error) {
    case EDEADLK:
        return MapErrnoToStreamError(36);
    case ENAMETOOLONG:
        return MapErrnoToStreamError(38);
    case ECONNREFUSED:
        return MapErrnoToStreamError(10061);
    default:
        return error <= 34 ? MapErrnoToStreamError(error) : error;
    }
}

namespace {

bool MoreMayCome(void* stream) {
    return (static_cast<CXStream*>(stream)->Flags() & kCXStreamAtEnd) == 0;
}

bool HasError(void* stream) { return static_cast<CXStream*>(stream)->Error() != 0; }

}  // namespace

CXGenericEvent* CXStream::CreateEventPredicate(int condition) {
    // The predicate receives this stream as its context, so the event must not outlive the stream.
    if (condition == 1)
        return new CXGenericEventPredicate(MoreMayCome, this);
    if (condition == 3)
        return new CXGenericEventPredicate(HasError, this);
    return new CXGenericEvent;
}

uint64_t CXStream::Write(const void*, uint64_t) {
    // Base streams support no transfer. The call records kCXStreamUnsupported in the sticky error
    // and reports nothing moved.
    error_ = kCXStreamUnsupported;
    return 0;
}

uint64_t CXStream::Read(void*, uint64_t) {
    error_ = kCXStreamUnsupported;
    return 0;
}

uint64_t CXStream::Seek(int64_t) {
    error_ = kCXStreamUnsupported;
    return 0;
}

uint64_t CXStream::ReadInline(void* data, uint64_t length) {
    if (length == 0)
        return 0;
    // With 10 bytes between cursor_ and readLimit_, a read of 8 is copied here and a read of 12
    // goes to Read. A null cursor_ always goes to Read.
    if (cursor_ && length <= static_cast<uint64_t>(readLimit_ - cursor_)) {
        std::memcpy(data, cursor_, length);
        cursor_ += length;
        return length;
    }
    return Read(data, length);
}

uint64_t CXStream::WriteInline(const void* data, uint64_t length) {
    if (length == 0)
        return 0;
    // The same test runs against writeLimit_, which a read window sets equal to its start so that
    // writes fall through.
    if (cursor_ && length <= static_cast<uint64_t>(writeLimit_ - cursor_)) {
        std::memcpy(cursor_, data, length);
        cursor_ += length;
        return length;
    }
    return Write(data, length);
}

int64_t CXStream::GetRemaining() {
    // With bits 0x04 and 0x40 set, the whole length is reported. With bits 0x04 and 0x10 set, the
    // length minus the stream's current offset is reported. Any other flags give 0 and record
    // unsupported.
    if ((flags_ & 0x04) && (flags_ & 0x40))
        return GetLength();
    if ((flags_ & 0x04) && (flags_ & 0x10))
        return GetLength() - static_cast<int64_t>(position_ + CursorOffset());
    error_ = kCXStreamUnsupported;
    return 0;
}

void ComputeStreamSHA512(CXStream& stream, uint8_t digest[64]) {
    SHA512Context ctx;
    SHA512Init(&ctx);
    int64_t remaining = stream.GetRemaining();
    uint8_t piece[4096];
    // Reads in pieces of at most 4096 bytes, so 5000 bytes go as 4096 and then 904. A short read
    // still finalises the context, then zeroes the digest.
    while (remaining > 0) {
        const uint64_t n = remaining < 4096 ? static_cast<uint64_t>(remaining) : 4096;
        if (stream.ReadInline(piece, n) != n) {
            SHA512Final(&ctx, digest);
            std::memset(digest, 0, 64);
            return;
        }
        SHA512Update(n, &ctx, piece);
        remaining -= static_cast<int64_t>(n);
    }
    SHA512Final(&ctx, digest);
}

FileDigestRecord ComputeFileSHA512(const char* name, const char* path) {
    FileDigestRecord record;
    // A null or empty name, or a file that fails to open, returns a record with an empty name.
    // HasName then reports false.
    if (!name || !*name)
        return record;
    const std::string lower = platform::AsciiLowered(name);
    CXStreamFile file;
    if (!file.Open(path, 0x01))
        return record;
    record.name = CXString(lower.c_str());
    ComputeStreamSHA512(file, record.digest);
    file.Close();
    return record;
}

namespace {

std::vector<std::unique_ptr<std::mutex>>& CryptoLocks() {
    // The mutexes are held through unique_ptr because std::mutex cannot be moved, so the vector
    // can grow.
    static std::vector<std::unique_ptr<std::mutex>> locks;
    return locks;
}

}  // namespace

void CXCreateCryptoLocks(int count) {
    auto& locks = CryptoLocks();
    // Only grows the table, never shrinks it, so repeating a count or asking for fewer adds
    // nothing.
    while (static_cast<int>(locks.size()) < count)
        locks.push_back(std::make_unique<std::mutex>());
}

void CXCryptoLockingCallback(int mode, int index, const char*, int) {
    auto& locks = CryptoLocks();
    // An index outside the table is ignored. Bit 0x01 locks, and otherwise bit 0x02 unlocks.
    if (index < 0 || index >= static_cast<int>(locks.size()))
        return;
    if (mode & 0x01)
        locks[static_cast<size_t>(index)]->lock();
    else if (mode & 0x02)
        locks[static_cast<size_t>(index)]->unlock();
}
