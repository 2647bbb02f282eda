// TBuffer: the in-memory stream.
#include "foundation/data/tbuffer.h"

#include <algorithm>
#include <cassert>

namespace {
// Above this capacity the buffer grows by its capacity plus kLargeGrowth.
constexpr uint32_t kLargeBuffer = 16384;
// Example: with capacity 20000, a write that ends past it passes 20000 + 65536 = 85536 to
// AddLength before writing.
constexpr uint32_t kLargeGrowth = 65536;
}  // namespace

TBuffer::TBuffer(Nimb::DynamicBuffer* buffer, bool owns) : buffer_(buffer), owns_(owns) {
    assert(buffer_);
}

TBuffer::~TBuffer() {
    if (owns_)
        delete buffer_;
}

// The underlying position less the bytes read ahead but not yet taken.
int64_t TBuffer::Tell() { return int64_t(buffer_->GetPosition()) - Unread(); }

size_t TBuffer::Write(const void* data, size_t n) {
    uint64_t end = uint64_t(buffer_->GetPosition()) + n;
    // Checked in 64 bits before the casts below narrow to 32.
    if (end > Nimb::DynamicBuffer::kMaxCapacity) {
        SetError(kErrorMemory);
        return 0;
    }
    uint32_t capacity = buffer_->GetCapacity();
    if (end > capacity && capacity > kLargeBuffer)
        buffer_->AddLength(capacity + kLargeGrowth);  // on failure Write tries smaller steps
    uint32_t written = buffer_->Write(data, static_cast<uint32_t>(n), 1);
    if (written < n) {
        SetError(kErrorMemory);
        return 0;
    }
    return written;
}

size_t TBuffer::Read(void* dst, size_t n) {
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(n, Nimb::DynamicBuffer::kMaxCapacity));
    return buffer_->Read(dst, want, 1);
}

void TBuffer::Seek(int64_t offset, int origin) {
    int64_t target;
    // For kFromEnd, a length of 100 and an offset of 10 give 90.
    if (origin == kFromStart)
        target = offset;
    else if (origin == kFromCurrent)
        target = Tell() + offset;
    else
        target = int64_t(buffer_->GetLength()) - offset;
    // Clamped to capacity, not length, so a seek may land past the written bytes.
    target = std::clamp<int64_t>(target, 0, buffer_->GetCapacity());
    buffer_->SetPosition(static_cast<uint32_t>(target));
    ForgetReadAhead();
}

bool TBuffer::IsEOF() { return static_cast<uint64_t>(Tell()) >= buffer_->GetLength(); }

// The read-ahead goes first, so no later read is served from bytes of the emptied buffer.
void TBuffer::Clear() {
    ForgetReadAhead();
    buffer_->Clean();
}
