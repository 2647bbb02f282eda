// Small text helpers over the kernel's strings.
#include "foundation/data/text_helpers.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "engine/kernel/ascii.h"

// Compares each tail byte, lower-cased, against the lower-case suffix: "Rock.TEXTURE.TXT" matches,
// and a name shorter than 12 bytes never does.
bool IsTextureTxtName(const Nimb::String& name) {
    static const char suffix[] = ".texture.txt";
    const uint32_t n = sizeof(suffix) - 1;
    if (name.Length() < n)
        return false;
    const char* tail = name.Text() + name.Length() - n;
    for (uint32_t i = 0; i < n; ++i)
        if (Nimb::AsciiLower(tail[i]) != suffix[i])
            return false;
    return true;
}

// An empty pattern matches any text; a text that ends before the pattern fails. Example: "ab?"
// matches "ABcd".
bool WildcardPrefixMatch(const char* pattern, const char* text) {
    for (; *pattern; ++pattern, ++text) {
        if (!*text)
            return false;
        if (*pattern != '?' && Nimb::AsciiLower(*pattern) != Nimb::AsciiLower(*text))
            return false;
    }
    return true;
}

// This search keeps case, unlike ReplaceField.
bool ReplaceFirst(const char* token, Nimb::AnsiString& text, const char* value) {
    const int at = text.Find(token);
    if (at < 0)
        return false;
    text.Del(static_cast<uint32_t>(at), static_cast<uint32_t>(std::strlen(token)));
    if (value && *value)
        text.Ins(value, static_cast<uint32_t>(at));
    return true;
}

// The value is formatted even when the token is absent.
bool ReplaceFirstFormatted(const char* token, Nimb::AnsiString& text, const char* format, ...) {
    Nimb::AnsiString value;
    va_list args;
    va_start(args, format);
    value.AddfV(format, args);
    va_end(args);
    return ReplaceFirst(token, text, value.Text());
}

// A size of 0 writes nothing and returns false.
bool LowerCaseASCIIBuffer(char* buffer, unsigned size) {
    for (unsigned i = 0; i < size; ++i) {
        if (!buffer[i])
            return true;
        buffer[i] = Nimb::AsciiLower(buffer[i]);
    }
    if (size > 0)
        buffer[size - 1] = 0;
    return false;
}

// Always returns true; the string is rebuilt only when some byte changed.
bool LowerCasePStringASCII(Nimb::PString& text) {
    if (text.IsEmpty())
        return true;
    std::string copy(text.c_str(), text.Length());
    bool changed = false;
    for (char& c : copy) {
        const char lower = Nimb::AsciiLower(c);
        changed |= lower != c;
        c = lower;
    }
    if (changed)
        text.Create(copy.c_str(), copy.size());
    return true;
}

// Null reads as empty; only trailing blanks are cut, so "my file?.txt " becomes "my file__txt" and
// leading blanks stay.
Nimb::String MakeSafeFileName(const char* text) {
    std::string out(text ? text : "");
    for (char& c : out) {
        const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                          (c >= 'a' && c <= 'z') || c == '_' || c == ' ';
        if (!keep)
            c = '_';
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return Nimb::String(out.c_str());
}

// For 0, value - 1 wraps to all ones and the AND is still 0.
bool IsPowerOfTwo(unsigned value) { return (value & (value - 1)) == 0; }
