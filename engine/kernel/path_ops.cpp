// Operations on the kernel's fixed-size path beyond construction and joins:
// extensions, names, parent folders, normalisation, relative forms.
// "/" and "\" both separate components; results that grow the path keep it
// at no more than MaxLength characters (else it is emptied and flagged).
#include "engine/kernel/ascii.h"
#include "engine/kernel/path.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Nimb {
namespace {

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// Index just after the last separator (0 when there is none).
std::size_t NameStart(const char* text, std::size_t len) {
    std::size_t i = len;
    while (i > 0 && !IsSlash(text[i - 1]))
        --i;
    return i;
}

// Index of the extension's dot in the last component, or len when none.
std::size_t ExtDot(const char* text, std::size_t len) {
    const std::size_t name = NameStart(text, len);
    for (std::size_t i = len; i > name; --i)
        if (text[i - 1] == '.')
            return i - 1;
    return len;
}

// Equal without regard to ASCII case, "/" matching "\".
bool SameChar(char a, char b) {
    return (IsSlash(a) && IsSlash(b)) || AsciiLower(a) == AsciiLower(b);
}

}  // namespace

std::uint32_t FilePath::Length() const noexcept {
    return static_cast<std::uint32_t>(std::strlen(text_));
}

void FilePath::Add(const char* text) noexcept {
    if (!text)
        return;
    const std::size_t len = std::strlen(text_);
    const std::size_t n = strnlen(text, Capacity);
    if (len + n > MaxLength) {
        text_[0] = 0;
        SetOverflow();
        return;
    }
    std::memcpy(text_ + len, text, n);
    text_[len + n] = 0;
}

void FilePath::SetExt(const char* ext) noexcept {
    std::size_t len = std::strlen(text_);
    const std::size_t dot = ExtDot(text_, len);
    text_[dot] = 0;
    len = dot;
    if (!ext)
        return;
    if (*ext == '.')
        ++ext;
    if (!*ext)
        return;
    const std::size_t n = strnlen(ext, Capacity);
    if (len + 1 + n > MaxLength) {
        text_[0] = 0;
        SetOverflow();
        return;
    }
    text_[len] = '.';
    std::memcpy(text_ + len + 1, ext, n);
    text_[len + 1 + n] = 0;
}

const char* FilePath::GetExt() const noexcept {
    const std::size_t len = std::strlen(text_);
    const std::size_t dot = ExtDot(text_, len);
    return dot == len ? text_ + len : text_ + dot + 1;
}

bool FilePath::IsExt(const char* ext) const noexcept {
    if (!ext)
        ext = "";
    if (*ext == '.')
        ++ext;
    const char* mine = GetExt();
    while (*mine && *ext && AsciiLower(*mine) == AsciiLower(*ext))
        ++mine, ++ext;
    return *mine == 0 && *ext == 0;
}

const char* FilePath::GetFileName() const noexcept {
    return text_ + NameStart(text_, std::strlen(text_));
}

// "a/b/c.txt" becomes "a/b/": the folder that holds the name.
void FilePath::DelName() noexcept { text_[NameStart(text_, std::strlen(text_))] = 0; }

// "a/b/c.txt" becomes "a/b": the folder itself, without its separator.
void FilePath::DelFileName() noexcept {
    std::size_t i = NameStart(text_, std::strlen(text_));
    // The separator before the name goes too, unless it is the root's.
    if (i > 1)
        --i;
    text_[i] = 0;
}

void FilePath::DelSlash() noexcept {
    const std::size_t len = std::strlen(text_);
    if (len > 0 && IsSlash(text_[len - 1]))
        text_[len - 1] = 0;
}

// "a/b/" and "a/b" become "a/".
void FilePath::PrevDir() noexcept {
    std::size_t len = std::strlen(text_);
    if (len > 1 && IsSlash(text_[len - 1]))
        --len;
    if (len == 1 && IsSlash(text_[0]))
        return;  // the root has no parent
    text_[NameStart(text_, len)] = 0;
}

// Drops "." and empty components, resolves ".." and joins with "/".
void FilePath::Normalize() noexcept {
    const std::size_t len = std::strlen(text_);
    if (len == 0)
        return;
    // Keep what makes the path absolute: "//" or "\\" (a share), a leading
    // separator, or a drive "X:" with its separator.
    std::string out;
    std::size_t i = 0;
    if (len >= 2 && IsSlash(text_[0]) && IsSlash(text_[1])) {
        out = "//";
        i = 2;
    } else if (IsSlash(text_[0])) {
        out = "/";
        i = 1;
    } else if (len >= 2 && text_[1] == ':') {
        out.push_back(text_[0]);
        out.push_back(':');
        i = 2;
        if (len > 2 && IsSlash(text_[2])) {
            out.push_back('/');
            i = 3;
        }
    }
    const bool rooted = !out.empty();
    const bool trailing = IsSlash(text_[len - 1]) && len > i;
    std::vector<std::string> parts;
    std::string cur;
    for (std::size_t k = i; k <= len; ++k) {
        if (k < len && !IsSlash(text_[k])) {
            cur += text_[k];
            continue;
        }
        if (cur.empty() || cur == ".") {
        } else if (cur == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
        } else if (cur == ".." && rooted) {
            // Nothing lies above the root.
        } else {
            parts.push_back(cur);
        }
        cur.clear();
    }
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k)
            out += '/';
        out += parts[k];
    }
    if (trailing && !parts.empty())
        out += '/';
    // Normalising never lengthens a path, so it still fits.
    std::memcpy(text_, out.c_str(), out.size() + 1);
}

void FilePath::ReplaceForwardSlashes() noexcept {
    for (char* p = text_; *p; ++p)
        if (*p == '/')
            *p = '\\';
}

void FilePath::ToLower() noexcept {
    for (char* p = text_; *p; ++p)
        *p = AsciiLower(*p);
}

// Keeps the part below base (compared without regard to case or separator
// style); false, leaving the path alone, when it does not lie below base.
bool FilePath::MakeRelativeTo(const char* base) noexcept {
    if (!base)
        return false;
    std::size_t n = std::strlen(base);
    while (n > 0 && IsSlash(base[n - 1]))
        --n;
    const std::size_t len = std::strlen(text_);
    if (n == 0 || len < n)
        return false;
    for (std::size_t k = 0; k < n; ++k)
        if (!SameChar(text_[k], base[k]))
            return false;
    // The base must end at a component boundary: "c:\ab" is not below "c:\a".
    if (len > n && !IsSlash(text_[n]))
        return false;
    std::size_t from = n;
    while (IsSlash(text_[from]))
        ++from;
    std::memmove(text_, text_ + from, len - from + 1);
    return true;
}

// Takes the first component off the path and returns it.
FilePath FilePath::ExtractFirstPath() noexcept {
    const std::size_t len = std::strlen(text_);
    std::size_t start = 0;
    while (start < len && IsSlash(text_[start]))
        ++start;
    std::size_t end = start;
    while (end < len && !IsSlash(text_[end]))
        ++end;
    FilePath first;
    std::memcpy(first.text_, text_ + start, end - start);
    first.text_[end - start] = 0;
    std::size_t rest = end;
    while (rest < len && IsSlash(text_[rest]))
        ++rest;
    std::memmove(text_, text_ + rest, len - rest + 1);
    return first;
}

void FilePath::Del(std::uint32_t position, std::uint32_t count) noexcept {
    const std::size_t len = std::strlen(text_);
    if (position >= len || count == 0)
        return;
    const std::size_t n = std::min<std::size_t>(count, len - position);
    std::memmove(text_ + position, text_ + position + n, len - position - n + 1);
}

}  // namespace Nimb
