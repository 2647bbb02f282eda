// printf-style formatting for kernel strings: a 1024-byte buffer first, then
// heap buffers of 32 KiB growing fourfold up to 32 MiB; a text that needs more
// formats as empty.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>

namespace Nimb {

class FormatBuffer {
public:
    static constexpr std::size_t LargestBuffer = 33554432;

    FormatBuffer(const char* format, va_list args);
    FormatBuffer(const FormatBuffer&) = delete;
    FormatBuffer& operator=(const FormatBuffer&) = delete;

    const char* Text() const { return text_; }
    std::size_t Length() const { return length_; }

private:
    char local_[1024];
    std::unique_ptr<char[]> heap_;
    const char* text_ = "";
    std::size_t length_ = 0;
};

}  // namespace Nimb
