// Nimb::TextLexer: the lexical rules shared by the text tag format and the
// engine's text configuration files, over a buffer in memory.
//
//   name   blanks and line ends before it skipped; then every byte up to a
//          blank, a line end (CR or LF), '}' or the end
//   value  blanks before it skipped (line ends only before a block); its
//          first bytes give its class:
//            a line end, '}' or the end, no '{' after the line end   none
//            '{' on the name's line or after line ends and blanks   block
//            '"'                                                    quoted text
//            '-'? [0-9.]* blanks* up to the line end                int / float
//            [0-9.,-] and blanks up to the line end                 number list
//            anything else                                          bare text
//   quoted text runs to the next '"' (consumed), over lines, each line end
//          kept as CR LF; no escapes
//   bare text runs to the line end, '}' or the end (none consumed), trailing
//          blanks kept; a backslash and 'n' is CR LF
//
// Everything is inline: the tag reader runs it over every line of every
// config, so the scans take sixteen bytes at a time where the target has SSE2.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Nimb {

namespace text_scan {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Past every byte of Cs at p (lines are padded to a column, so the runs are
// long).
template <char... Cs>
inline const char* SkipAll(const char* p, const char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i in = _mm_setzero_si128();
        ((in = _mm_or_si128(in, _mm_cmpeq_epi8(v, _mm_set1_epi8(Cs)))), ...);
        unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(in)) & 0xFFFFu;
        if (other)
            return p + __builtin_ctz(other);
        p += 16;
    }
#endif
    while (p < end && ((*p == Cs) || ...))
        ++p;
    return p;
}
inline const char* SkipBlanks(const char* p, const char* end) { return SkipAll<' ', '\t'>(p, end); }
inline const char* SkipBlanksAndLines(const char* p, const char* end) {
    return SkipAll<' ', '\t', '\r', '\n'>(p, end);
}

// The first of the bytes Cs at or after p, or end.
template <char... Cs>
inline const char* FindAny(const char* p, const char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_setzero_si128();
        ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(Cs)))), ...);
        if (int bits = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(static_cast<unsigned>(bits));
        p += 16;
    }
#endif
    while (p < end && ((*p != Cs) && ...))
        ++p;
    return p;
}

// True when one of the n bytes at p is 'A'..'Z'.
inline bool HasUpper(const char* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // 'A'..'Z' moved to the bottom of the signed range.
        __m128i x = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(-128 - 'A')));
        if (_mm_movemask_epi8(_mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(-128 + 26)))))
            return true;
    }
#endif
    for (; i < n; ++i)
        if (p[i] >= 'A' && p[i] <= 'Z')
            return true;
    return false;
}

}  // namespace text_scan

// Value classes, numbered as the tag format numbers them.
enum class TextClass { None = 0, Block = 1, Float = 2, String = 3, NumberList = 4, Int = 5 };

class TextLexer {
public:
    TextLexer(const char* data, const char* end) : p_(data), end_(end) {}

    const char* Position() const { return p_; }
    bool AtEnd() const { return p_ >= end_; }

    // Skips blanks and line ends; true when a name starts there (false at
    // a '}', not consumed, or at the end).
    bool SkipToName() {
        p_ = text_scan::SkipBlanksAndLines(p_, end_);
        return p_ < end_ && *p_ != '}';
    }

    // A name's bytes as written (not lowered).
    std::string_view ReadNameBytes() {
        const char* b = p_;
        p_ = text_scan::FindAny<' ', '\t', '\r', '\n', '}'>(p_, end_);
        return std::string_view(b, static_cast<size_t>(p_ - b));
    }

    // The class of the value that follows a name. A block's '{' is
    // consumed; every other value is left where it starts.
    TextClass Classify() {
        using namespace text_scan;
        p_ = SkipBlanks(p_, end_);
        if (p_ >= end_ || *p_ == '}')
            return TextClass::None;
        char c = *p_;
        if (IsLineEnd(c)) {
            const char* q = SkipBlanksAndLines(p_, end_);
            if (q < end_ && *q == '{') {
                p_ = q + 1;
                return TextClass::Block;
            }
            return TextClass::None;
        }
        if (c == '{') {
            ++p_;
            return TextClass::Block;
        }
        if (c == '"')
            return TextClass::String;
        const char* q = p_;
        if (*q == '-')
            ++q;
        bool point = false;
        while (q < end_ && (IsDigit(*q) || *q == '.'))
            point |= *q++ == '.';
        while (q < end_ && IsBlank(*q))
            ++q;
        if (q >= end_ || IsLineEnd(*q))
            return point ? TextClass::Float : TextClass::Int;
        for (q = p_;
             q < end_ && (IsDigit(*q) || *q == '-' || *q == '.' || *q == ',' || IsBlank(*q)); ++q) {
        }
        if (q >= end_ || IsLineEnd(*q))
            return TextClass::NumberList;
        return TextClass::String;
    }

    // A number's token: up to the line end, '}' or the end, cut to limit
    // bytes (the rest is passed over); a backslash at its end is dropped.
    std::string_view ReadToken(size_t limit) {
        const char* b = p_;
        p_ = text_scan::FindAny<'\r', '\n', '}'>(p_, end_);
        std::string_view t(b, std::min(static_cast<size_t>(p_ - b), limit));
        if (!t.empty() && t.back() == '\\')
            t.remove_suffix(1);
        return t;
    }

    // A text value, quoted or bare. The view lies in the input, or in the
    // lexer's scratch text when line ends or escapes had to be rewritten;
    // it lasts until the next read.
    std::string_view ReadString() {
        text_.clear();
        return p_ < end_ && *p_ == '"' ? ReadQuoted() : ReadBare();
    }

    // After a block's entries: skips blanks and line ends and consumes a
    // '}' that comes next; false when none does.
    bool CloseBlock() {
        p_ = text_scan::SkipBlanksAndLines(p_, end_);
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        return false;
    }

protected:
    const char* p_;
    const char* end_;
    std::string text_;

private:
    std::string_view ReadQuoted() {
        using namespace text_scan;
        ++p_;
        const char* b = p_;
        p_ = FindAny<'"', '\r', '\n'>(p_, end_);
        if (p_ < end_ && *p_ == '"')
            return std::string_view(b, static_cast<size_t>(p_++ - b));  // one line: in place
        p_ = b;
        for (;;) {
            b = p_;
            p_ = FindAny<'"', '\r', '\n'>(p_, end_);
            text_.append(b, p_);
            if (p_ >= end_)
                break;
            if (*p_ == '"') {
                ++p_;
                break;
            }
            // CR LF and LF CR are one line end.
            char first = *p_++;
            if (p_ < end_ && IsLineEnd(*p_) && *p_ != first)
                ++p_;
            text_ += "\r\n";
        }
        return text_;
    }

    std::string_view ReadBare() {
        using namespace text_scan;
        const char* b = p_;
        p_ = FindAny<'\r', '\n', '}', '\\'>(p_, end_);
        if (p_ >= end_ || *p_ != '\\')
            return std::string_view(b, static_cast<size_t>(p_ - b));  // no escape: in place
        p_ = b;
        for (;;) {
            b = p_;
            p_ = FindAny<'\r', '\n', '}', '\\'>(p_, end_);
            text_.append(b, p_);
            if (p_ >= end_ || *p_ != '\\')
                break;
            if (p_ + 1 < end_ && p_[1] == 'n') {
                text_ += "\r\n";
                p_ += 2;
            } else {
                text_ += *p_++;
            }
        }
        return text_;
    }
};

}  // namespace Nimb
