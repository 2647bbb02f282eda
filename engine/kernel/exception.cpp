// Kernel exceptions.
#include "engine/kernel/exception.h"

#include <cstring>

namespace Nimb {
namespace {

// Copies at most size - 1 bytes and always terminates; a null src gives an empty text. Example: a
// 300-character reason in the 256-byte field keeps 255 characters and the terminator.
void CopyCut(char* dst, size_t size, const char* src) {
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

constexpr char kNoCallStack[] = "No call stack available\r\n";

}  // namespace

Exception::Exception(const char* file, int line, const char* reason)
    : hardware_(false), line_(line), file_(file) {
    CopyCut(description_, sizeof description_, kNoCallStack);
    CopyCut(reason_, sizeof reason_, reason);
}

// Members start uninitialised here; the assignment then fills all five, since this differs from
// other.
Exception::Exception(const Exception& other) { *this = other; }

Exception& Exception::operator=(const Exception& other) {
    if (this != &other) {
        // Whole arrays are copied, bytes after the terminator included, so no length scan is
        // needed.
        std::memcpy(description_, other.description_, sizeof description_);
        std::memcpy(reason_, other.reason_, sizeof reason_);
        hardware_ = other.hardware_;
        line_ = other.line_;
        // Only the pointer is copied, which is why file must be a static text.
        file_ = other.file_;
    }
    return *this;
}

Exception::~Exception() = default;

// Base exceptions report "Unknown"; FileEx overrides this with "File".
const char* Exception::TypeName() const { return "Unknown"; }
bool Exception::IsHardwareException() const { return hardware_; }
const char* Exception::Description() const { return description_; }
const char* Exception::Reason() const { return reason_; }

const char* FileEx::TypeName() const { return "File"; }

}  // namespace Nimb
