// CXStreamFile: buffered and direct transfers over a C-library file.
#include "foundation/cx/cx_stream_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kPiece = 0x1000000;  // direct transfers go in 16 MiB pieces

}  // namespace

CXStreamFile::~CXStreamFile() {
    // Closing flushes any buffered writes before the file handle goes away.
    if (file_)
        Close();
}

bool CXStreamFile::Open(const char* path, uint32_t mode) {
    if (file_) {
        error_ = kCXStreamAlreadyOpen;
        return false;
    }
    // Bit 0x20 is set for every mode except append-create, which clears it again.
    flags_ |= 0x20;
    const bool read = mode & kRead;
    const char* how;
    if ((mode & (kWrite | kCreate | kTruncate)) == (kWrite | kCreate | kTruncate)) {
        how = read ? "wb+" : "wb";
    } else if ((mode & (kWrite | kAppend | kCreate)) == (kWrite | kAppend | kCreate)) {
        how = read ? "ab+" : "ab";
        flags_ &= ~0x20u;
    } else if (mode & kWrite) {
        how = "rb+";
    } else if (read) {
        how = "rb";
    } else {
        error_ = kCXStreamBadSeek;
        return false;
    }
    file_ = std::fopen(path ? path : "", how);
    // A write-create open that fails in read-write form is retried as a fresh file. For example,
    // kWrite|kCreate without truncate on a missing file tries "rb+", then "wb".
    if (!file_ && (mode & (kWrite | kCreate)) == (kWrite | kCreate)) {
        flags_ |= 0x20;
        file_ = std::fopen(path ? path : "", read ? "wb+" : "wb");
        mode = read ? 0x0B : 0x0A;
    }
    if (!file_) {
        // Only ENOENT and EMFILE are told apart; every other failure is reported as denied.
        error_ = errno == ENOENT   ? kCXStreamNotFound
                 : errno == EMFILE ? kCXStreamTooLarge
                                   : kCXStreamDenied;
        return false;
    }
    mode_ = mode;
    position_ = 0;
    flags_ |= kCXStreamOpen;
    flags_ &= ~kCXStreamAtEnd;
    error_ = 0;
    return true;
}

void CXStreamFile::WriteOut() {
    if (!file_ || !HasWriteBuffer())
        return;
    // Writes the bytes between begin_ and cursor_, then rewinds the cursor. position_ advances
    // only by what fwrite accepted.
    const size_t n = static_cast<size_t>(cursor_ - begin_);
    const size_t written = n ? std::fwrite(begin_, 1, n, file_) : 0;
    if (written < n)
        error_ = kCXStreamTooLarge;
    position_ += written;
    cursor_ = begin_;
}

void CXStreamFile::DropWriteBuffer() {
    if (!HasWriteBuffer())
        return;
    WriteOut();
    std::free(begin_);
    ClearWindow();
}

void CXStreamFile::DropReadBuffer() {
    if (!HasReadBuffer())
        return;
    // The file offset has run ahead by the unread read-ahead. The seek puts it back at the logical
    // position, which is position_ plus the consumed bytes.
    position_ += CursorOffset();
    std::free(begin_);
    ClearWindow();
    if (std::fseek(file_, static_cast<long>(position_), SEEK_SET) != 0)
        error_ = kCXStreamTooLarge;
}

void CXStreamFile::OpenWriteBuffer() {
    DropReadBuffer();
    if (begin_)
        return;
    // readLimit_ = begin_ gives ReadInline an empty window, while writeLimit_ lets WriteInline
    // fill the buffer.
    std::fseek(file_, static_cast<long>(position_), SEEK_SET);
    begin_ = static_cast<uint8_t*>(std::malloc(writeBufferSize_));
    cursor_ = readLimit_ = begin_;
    writeLimit_ = begin_ + writeBufferSize_;
}

void CXStreamFile::FillReadBuffer() {
    DropWriteBuffer();
    uint64_t keep = 0;
    if (!begin_) {
        begin_ = static_cast<uint8_t*>(std::malloc(readBufferSize_));
        writeLimit_ = begin_;
    } else {
        // position_ tracks the file offset of begin_. With a 4096-byte buffer fully valid and
        // keepBack_ 16, the last 16 bytes move to the front, position_ grows by 4080, and 4080 new
        // bytes are read after them.
        const uint64_t valid = static_cast<uint64_t>(readLimit_ - begin_);
        keep = keepBack_ < valid ? keepBack_ : valid;
        std::memmove(begin_, readLimit_ - keep, keep);
        position_ += valid - keep;
    }
    cursor_ = begin_ + keep;
    std::clearerr(file_);
    const size_t got = std::fread(cursor_, 1, readBufferSize_ - keep, file_);
    readLimit_ = cursor_ + got;
}

uint64_t CXStreamFile::Read(void* data, uint64_t length) {
    if (!file_) {
        error_ = kCXStreamNotOpen;
        return 0;
    }
    DropWriteBuffer();
    auto* out = static_cast<uint8_t*>(data);
    auto copyWindow = [&](uint64_t want) {
        uint64_t n = cursor_ ? static_cast<uint64_t>(readLimit_ - cursor_) : 0;
        if (n > want)
            n = want;
        if (n)
            std::memcpy(out, cursor_, n);
        if (cursor_)
            cursor_ += n;
        out += n;
        return n;
    };
    uint64_t total = copyWindow(length);
    if (total == length)
        return total;
    // Remainders up to half the buffer are served by one refill. With a 4096-byte buffer, 990
    // missing bytes refill the buffer, while 5000 go directly to fread.
    if (length - total <= readBufferSize_ / 2) {
        FillReadBuffer();
        total += copyWindow(length - total);
        if (total == length)
            return total;
    }
    DropReadBuffer();
    std::clearerr(file_);
    while (total < length) {
        const uint64_t want = length - total < kPiece ? length - total : kPiece;
        const size_t got = std::fread(out, 1, want, file_);
        position_ += got;
        total += got;
        out += got;
        // A short piece stops the loop. A stream error gives the mapped errno, end of file sets
        // kCXStreamAtEnd, and anything else is reported as denied.
        if (got < want) {
            if (std::ferror(file_)) {
                error_ = StreamErrorFromErrno(errno);
            } else if (std::feof(file_)) {
                error_ = kCXStreamEndOfData;
                flags_ |= kCXStreamAtEnd;
            } else {
                error_ = kCXStreamDenied;
            }
            break;
        }
    }
    return total;
}

uint64_t CXStreamFile::Write(const void* data, uint64_t length) {
    if (!file_) {
        error_ = kCXStreamNotOpen;
        return 0;
    }
    // Append mode bypasses the buffer, so every byte goes straight to fwrite. Other modes flush
    // the buffer first, so buffering mainly benefits WriteInline between calls.
    if (!IsAppend()) {
        DropReadBuffer();
        WriteOut();
        OpenWriteBuffer();
        if (length <= writeBufferSize_ / 2 &&
            length <= static_cast<uint64_t>(writeLimit_ - cursor_)) {
            std::memcpy(cursor_, data, length);
            cursor_ += length;
            return length;
        }
    }
    std::clearerr(file_);
    const auto* in = static_cast<const uint8_t*>(data);
    uint64_t written = 0;
    while (written < length) {
        const uint64_t want = length - written < kPiece ? length - written : kPiece;
        const size_t n = std::fwrite(in + written, 1, want, file_);
        written += n;
        if (n < want) {
            error_ = StreamErrorFromErrno(errno);
            break;
        }
    }
    // In append mode the C library writes at the end, so the position is read back from the file
    // instead of being added up.
    if (IsAppend())
        position_ = static_cast<uint64_t>(std::ftell(file_));
    else
        position_ += written;
    return written;
}

uint64_t CXStreamFile::Seek(int64_t offset) {
    if (!file_) {
        error_ = kCXStreamNotOpen;
        return 0;
    }
    // Both buffers are dropped first so that the file offset matches position_ before it moves. A
    // negative or failed seek keeps the old position and returns it.
    DropWriteBuffer();
    DropReadBuffer();
    std::clearerr(file_);
    if (offset < 0 || std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
        error_ = kCXStreamBadSeek;
        return position_;
    }
    position_ = static_cast<uint64_t>(offset);
    return position_;
}

int64_t CXStreamFile::GetLength() {
    if (!file_) {
        error_ = kCXStreamNotOpen;
        return 0;
    }
    // The size query must not disturb the file's own offset, which the
    // buffers rely on.
    const long here = std::ftell(file_);
    long size = -1;
    if (here >= 0 && std::fseek(file_, 0, SEEK_END) == 0)
        size = std::ftell(file_);
    if (here < 0 || size < 0 || std::fseek(file_, here, SEEK_SET) != 0) {
        error_ = kCXStreamBadHandle;
        return 0;
    }
    // Buffered bytes not yet written can lie past the end of the file. With a 100-byte file,
    // position_ at 100 and 20 bytes buffered, the length is 120.
    const int64_t atCursor = static_cast<int64_t>(position_ + (begin_ ? CursorOffset() : 0));
    return size > atCursor ? size : atCursor;
}

void CXStreamFile::SetOption(uint32_t code, uint32_t value) {
    switch (code) {
    case kOptionReadBufferSize:
        // The buffer is dropped before its size changes, so an existing window is never read or
        // written against the new size.
        if (file_)
            DropReadBuffer();
        readBufferSize_ = value;
        break;
    case kOptionKeepBack:
        if (file_)
            DropReadBuffer();
        keepBack_ = value;
        break;
    case kOptionWriteBufferSize:
        if (file_)
            DropWriteBuffer();
        writeBufferSize_ = value;
        break;
    default:
        break;
    }
}

void CXStreamFile::Close() {
    if (!file_) {
        error_ = kCXStreamNotOpen;
        return;
    }
    // The write buffer is flushed before the read buffer is dropped, and both are handled while
    // the file is still open.
    DropWriteBuffer();
    DropReadBuffer();
    flags_ &= ~(kCXStreamOpen | kCXStreamAtEnd);
    std::fclose(file_);
    file_ = nullptr;
    position_ = 0;
}
