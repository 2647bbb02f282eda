// Memory streams: bounded copies over a fixed block, growing copies over a
// reallocated one.
#include "foundation/cx/cx_stream_memory.h"

#include <cstdlib>
#include <cstring>

namespace {

// Copies what the used part of a block holds from offset on, at most length
// bytes, and moves the cursor past them. Returns the bytes copied.
uint64_t CopyUsed(uint8_t*& cursor, uint64_t offset, uint64_t used, void* data, uint64_t length) {
    // Nothing is available once offset reaches used, so a cursor at or past the data copies zero
    // bytes and stays put. For example, offset 3, used 8 and length 10 copy 5 bytes.
    const uint64_t available = offset < used ? used - offset : 0;
    const uint64_t n = length < available ? length : available;
    if (n)
        std::memcpy(data, cursor, n);
    cursor += n;
    return n;
}

}  // namespace

CXStreamStaticBuffer::CXStreamStaticBuffer(void* block, uint64_t capacity, uint64_t used, bool owns,
                                           bool readOnly)
    : block_(static_cast<uint8_t*>(block)),
      capacity_(block ? capacity : 0),
      used_(used < capacity_ ? used : capacity_),
      owns_(owns),
      readOnly_(readOnly) {
    flags_ = 0x17 | kCXStreamOpen;
    // The stream starts at offset 0 with an empty window; read and write limits both equal the
    // start.
    begin_ = cursor_ = writeLimit_ = readLimit_ = block_;
}

CXStreamStaticBuffer::~CXStreamStaticBuffer() {
    if (owns_)
        std::free(block_);
}

// Only while the window is in write state (write limit past begin_) can the cursor be beyond
// used_. Folding it in here lets length, reads and seeks count those bytes.
void CXStreamStaticBuffer::SettleWrite() {
    if (writeLimit_ != begin_ && CursorOffset() > used_)
        used_ = CursorOffset();
}

int64_t CXStreamStaticBuffer::GetLength() {
    SettleWrite();
    return static_cast<int64_t>(used_);
}

// Only an owned block is freed. Afterwards capacity is 0, so later writes copy nothing and report
// end of data.
void CXStreamStaticBuffer::Close() {
    flags_ &= ~kCXStreamOpen;
    if (owns_)
        std::free(block_);
    block_ = nullptr;
    capacity_ = used_ = 0;
    owns_ = readOnly_ = false;
    ClearWindow();
}

uint64_t CXStreamStaticBuffer::Write(const void* data, uint64_t length) {
    if (readOnly_) {
        error_ = kCXStreamDenied;
        return 0;
    }
    // Writing switches the window to write state over the whole capacity; the read limit is reset
    // here and set to the data end at the bottom.
    writeLimit_ = begin_ + capacity_;
    readLimit_ = begin_;
    // The cursor never passes capacity, because Seek clamps to it and writes stop there. With
    // capacity 100, cursor 90 and length 20, 10 bytes are copied and end of data is flagged.
    const uint64_t room = capacity_ - CursorOffset();
    const uint64_t n = length < room ? length : room;
    if (n)
        std::memcpy(cursor_, data, n);
    cursor_ += n;
    if (n < length) {
        error_ = kCXStreamEndOfData;
        flags_ |= kCXStreamAtEnd;
    }
    if (CursorOffset() > used_)
        used_ = CursorOffset();
    readLimit_ = block_ + used_;
    return n;
}

uint64_t CXStreamStaticBuffer::Read(void* data, uint64_t length) {
    // Settling first makes bytes written through the window readable before the window switches to
    // read state.
    SettleWrite();
    writeLimit_ = begin_;
    readLimit_ = begin_ + used_;
    const uint64_t n = CopyUsed(cursor_, CursorOffset(), used_, data, length);
    if (n < length) {
        error_ = kCXStreamEndOfData;
        flags_ |= kCXStreamAtEnd;
    }
    return n;
}

// Seeking clamps to capacity, not to used, so with capacity 64 a seek to 100 lands at 64 and
// returns 64. A negative offset flags an error and returns 0 without moving the cursor.
uint64_t CXStreamStaticBuffer::Seek(int64_t offset) {
    SettleWrite();
    writeLimit_ = readLimit_ = begin_;
    if (offset < 0) {
        error_ = kCXStreamBadSeek;
        return 0;
    }
    uint64_t to = static_cast<uint64_t>(offset);
    if (to > capacity_)
        to = capacity_;
    cursor_ = block_ + to;
    return to;
}

CXStreamDynamicBuffer::~CXStreamDynamicBuffer() { std::free(block_); }

// The step is n/8192 rounded down and then multiplied by 4096, at least 4096. Capacity grows to
// the next step multiple strictly above n. For n 20000: step 8192, capacity 8192*3 = 24576.
bool CXStreamDynamicBuffer::Reserve(uint64_t n) {
    if (committed_ >= n)
        return true;
    // Taken before realloc, since the block may move; a far cursor is placed at its own offset,
    // clamped to n.
    const uint64_t cursorOffset = Offset();
    uint64_t step = (n / 8192) * 4096;
    if (step < 4096)
        step = 4096;
    step_ = step;
    if (n > capacity_) {
        const uint64_t capacity = step * (n / step + 1);
        void* grown = std::realloc(block_, capacity);
        // On failure the old block, window and far offset stay as they were.
        if (!grown)
            return false;
        block_ = static_cast<uint8_t*>(grown);
        capacity_ = capacity;
    }
    committed_ = n;
    begin_ = block_;
    cursor_ = block_ + (cursorOffset < n ? cursorOffset : n);
    far_ = kNoFar;
    writeLimit_ = block_ + n;
    readLimit_ = block_;
    return true;
}

uint64_t CXStreamDynamicBuffer::Offset() const { return far_ != kNoFar ? far_ : CursorOffset(); }

void CXStreamDynamicBuffer::SettleWrite() {
    if (far_ == kNoFar && writeLimit_ != begin_ && CursorOffset() > used_)
        used_ = CursorOffset();
}

int64_t CXStreamDynamicBuffer::GetLength() {
    SettleWrite();
    return static_cast<int64_t>(used_);
}

uint64_t CXStreamDynamicBuffer::Write(const void* data, uint64_t length) {
    // Every write commits 4096 bytes beyond its end. From offset 0, a 100-byte write reserves
    // 4196, giving capacity 8192.
    if (!Reserve(Offset() + length + 4096)) {
        error_ = kCXStreamTooLarge;
        return 0;
    }
    if (far_ != kNoFar) {
        cursor_ = block_ + far_;
        far_ = kNoFar;
    }
    writeLimit_ = block_ + committed_;
    readLimit_ = block_;
    if (length)
        std::memcpy(cursor_, data, length);
    cursor_ += length;
    if (CursorOffset() > used_)
        used_ = CursorOffset();
    return length;
}

uint64_t CXStreamDynamicBuffer::Read(void* data, uint64_t length) {
    SettleWrite();
    writeLimit_ = begin_;
    readLimit_ = begin_ + used_;
    // Passing Offset() means a cursor that lies past the committed block reads nothing.
    const uint64_t n = CopyUsed(cursor_, Offset(), used_, data, length);
    if (n < length) {
        error_ = kCXStreamEndOfData;
        flags_ |= kCXStreamAtEnd;
    }
    return n;
}

uint64_t CXStreamDynamicBuffer::Seek(int64_t offset) {
    SettleWrite();
    writeLimit_ = readLimit_ = begin_;
    if (offset < 0) {
        error_ = kCXStreamBadSeek;
        return 0;
    }
    // The cursor may lie past the block; the next write reserves up to it.
    const uint64_t to = static_cast<uint64_t>(offset);
    // Without a block even offset 0 is kept as a far offset; the first write reserves up to it.
    if (block_ && to <= committed_) {
        cursor_ = block_ + to;
        far_ = kNoFar;
    } else {
        cursor_ = begin_;
        far_ = to;
    }
    return to;
}
