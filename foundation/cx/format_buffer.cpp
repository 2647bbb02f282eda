// CXFormatBuffer growth and formatting.
#include "foundation/cx/format_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/kernel/alloc.h"

// Only heap storage is freed here, because the inline array lives inside the object itself.
CXFormatBuffer::~CXFormatBuffer() {
    if (data_ != inline_)
        Nimb::Alloc::Delete(data_);
}

void CXFormatBuffer::Reserve(int n) {
    // There is nothing to do while the inline array still holds n bytes or the heap block is
    // already larger than n. Otherwise n is rounded up to a multiple of kStep: n = 600 gives 4096
    // and n = 4097 gives 8192.
    if ((data_ == inline_ && n <= kInline) || n < capacity_)
        return;
    int capacity = (n + kStep - 1) / kStep * kStep;
    char* heap = static_cast<char*>(Nimb::Alloc::New(static_cast<size_t>(capacity)));
    // The text written so far moves into the new block before the old storage is released.
    std::memcpy(heap, data_, static_cast<size_t>(std::min(capacity, length_)));
    if (data_ != inline_)
        Nimb::Alloc::Delete(data_);
    data_ = heap;
    capacity_ = capacity;
}

void CXFormatBuffer::AppendV(const char* format, va_list args) {
    for (;;) {
        int room = capacity_ - length_;
        int r = -1;
        if (room > 0) {
            va_list copy;
            va_copy(copy, args);
            // vsnprintf writes at most room bytes, the NUL included, and returns the full length
            // it needed. The copy keeps args usable for the retry.
            r = std::vsnprintf(data_ + length_, static_cast<size_t>(room), format, copy);
            va_end(copy);
        }
        if (room <= 0 || r < 0) {
            // A format that cannot be expanded at all would grow without end.
            if (room > 0)
                return;
            // With no room left at all, the buffer grows by one step and formats again.
            Reserve(capacity_ + kStep);
        } else if (r >= room) {
            // This makes room for r bytes of text plus the NUL that vsnprintf writes. The loop
            // then formats again into the larger block.
            Reserve(length_ + r + 1);
        } else {
            length_ += r;
            return;
        }
    }
}

void CXFormatBuffer::AppendF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendV(format, args);
    va_end(args);
}
