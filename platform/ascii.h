// ASCII case folding, the one home of it for every layer: only A to Z and
// a to z change, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace platform {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The text with every A to Z lowered (upper-cased for AsciiUppered).
inline std::string AsciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}
inline std::string AsciiUppered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = AsciiUpper(c);
    return out;
}

// Whether the two texts are equal with A to Z and a to z taken as the same.
constexpr bool EqualsIgnoreCaseASCII(const char* a, const char* b) {
    for (; *a && AsciiLower(*a) == AsciiLower(*b); ++a, ++b) {
    }
    return AsciiLower(*a) == AsciiLower(*b);
}
constexpr bool EqualsIgnoreCaseASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

// Whether the text starts with the prefix, A to Z and a to z taken as the same.
constexpr bool StartsWithIgnoreCaseASCII(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoreCaseASCII(text.substr(0, prefix.size()), prefix);
}

}  // namespace platform
