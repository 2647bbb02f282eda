// CXFormatBuffer: printf-style text into 512 inline bytes, then heap storage
// grown in 4096-byte steps. The text is not NUL-terminated; it ends at Length.
#pragma once

#include <cstdarg>
#include <cstdint>

class CXFormatBuffer {
public:
    static constexpr int kInline = 512;
    static constexpr int kStep = 4096;

    CXFormatBuffer() = default;
    CXFormatBuffer(const CXFormatBuffer&) = delete;
    CXFormatBuffer& operator=(const CXFormatBuffer&) = delete;
    ~CXFormatBuffer();

    void Reserve(int n);
    void AppendV(const char* format, va_list args);
    void AppendF(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const char* Data() const { return data_; }
    int Length() const { return length_; }
    int Capacity() const { return capacity_; }
    bool IsInline() const { return data_ == inline_; }

private:
    char inline_[kInline];
    char* data_ = inline_;
    int capacity_ = kInline;
    int length_ = 0;
};
