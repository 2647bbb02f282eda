// printf-style formatting for kernel strings.
#include "engine/kernel/format.h"

#include <cstdio>
#include <new>

namespace Nimb {

FormatBuffer::FormatBuffer(const char* format, va_list args) {
    if (!format)
        return;
    // vsnprintf uses up a va_list, so each pass formats from a copy and args stays usable for the
    // second pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(local_, sizeof local_, format, copy);
    va_end(copy);
    // A negative result is a formatting failure, and the text stays "".
    if (n < 0)
        return;
    const auto need = static_cast<std::size_t>(n);
    if (need < sizeof local_) {
        text_ = local_;
        length_ = need;
        return;
    }
    // need leaves out the terminator, so size must exceed it. For need 40000: 32768 ≤ 40000 gives
    // 131072. The steps stop at 32768·4⁵ = LargestBuffer, so a need of 33554432 or more leaves the
    // text "".
    std::size_t size = 32768;
    while (size <= need && size < LargestBuffer)
        size *= 4;
    if (size <= need)
        return;
    heap_.reset(new (std::nothrow) char[size]);
    if (!heap_)
        return;
    va_copy(copy, args);
    const int m = std::vsnprintf(heap_.get(), size, format, copy);
    va_end(copy);
    // A failed or truncated second pass, or a failed allocation, keeps the empty text.
    if (m < 0 || static_cast<std::size_t>(m) >= size)
        return;
    text_ = heap_.get();
    length_ = static_cast<std::size_t>(m);
}

}  // namespace Nimb
