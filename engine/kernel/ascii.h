// ASCII case folding: only A to Z and a to z change, whatever the locale.
#pragma once

namespace Nimb {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Whether the two texts are equal with A to Z and a to z taken as the same.
constexpr bool EqualsIgnoreCaseASCII(const char* a, const char* b) {
    for (; *a && AsciiLower(*a) == AsciiLower(*b); ++a, ++b) {
    }
    return AsciiLower(*a) == AsciiLower(*b);
}

}  // namespace Nimb
