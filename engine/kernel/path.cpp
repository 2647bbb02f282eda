// Construction and joins of the kernel's fixed-size path.
#include "engine/kernel/path.h"

#include <atomic>
#include <cstring>

namespace Nimb {

namespace {

// One flag for every FilePath in the process; relaxed loads and stores are enough because no other
// data is read or written in step with it.
std::atomic<bool> g_overflow{false};

bool IsSlash(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool FilePath::Overflowed() noexcept { return g_overflow.load(std::memory_order_relaxed); }

void FilePath::SetOverflow() noexcept { g_overflow.store(true, std::memory_order_relaxed); }

void FilePath::ClearOverflow() noexcept { g_overflow.store(false, std::memory_order_relaxed); }

FilePath::FilePath(const char* text) noexcept {
    // Emptied first so that each early return below leaves the empty path.
    text_[0] = 0;
    if (!text)
        return;
    // The scan is bounded at MaxLength + 1 bytes, so a 300-character text stops at 259, exceeds
    // 258 and overflows without being read to its end.
    const std::size_t n = strnlen(text, MaxLength + 1);
    if (n > MaxLength) {
        SetOverflow();
        return;
    }
    std::memcpy(text_, text, n + 1);
}

void FilePath::AddPath(const char* component) noexcept {
    std::size_t len = std::strlen(text_);
    const bool wasEmpty = len == 0;
    if (!wasEmpty && !IsSlash(text_[len - 1])) {
        // Before the separator len is at most 258, so the separator fits at index 258 and the
        // terminator at 259: this is the one way to reach 259 characters.
        if (len >= MaxLength + 1) {
            text_[0] = 0;
            SetOverflow();
            return;
        }
        text_[len++] = '/';
        text_[len] = 0;
    }
    // Leading separators are kept only when joining onto an empty path, so an absolute component
    // stays absolute there.
    const char* rest = component ? component : "";
    if (!wasEmpty)
        while (IsSlash(*rest))
            ++rest;
    const std::size_t n = strnlen(rest, Capacity);
    // The separator added above stays: "a" joined with "" or "/" becomes "a/".
    if (n == 0)
        return;
    // With len 4 ("abc/"), a 255-character component overflows and a 254-character one fits,
    // giving 258.
    if (len + n >= MaxLength + 1) {
        text_[0] = 0;
        SetOverflow();
        return;
    }
    std::memcpy(text_ + len, rest, n + 1);
}

void FilePath::ReplaceBackSlashes() noexcept {
    for (char* p = text_; *p; ++p)
        if (*p == '\\')
            *p = '/';
}

}  // namespace Nimb
