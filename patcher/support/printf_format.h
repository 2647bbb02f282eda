// printf-style formatting into narrow and wide strings, cut at 4,095
// characters, and the layer's small splitting and alignment helpers.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

constexpr std::size_t kFormatBufferSize = 4096;

std::string FormatNarrow(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatNarrowV(const char* format, va_list args);
// In wide formats %s and %c take wide (char16_t) values, %S, %C, %hs and %hc
// narrow ones; %n is not supported. FormatWideV cuts at 'limit' characters.
std::u16string FormatWide(const char16_t* format, ...);
std::u16string FormatWideV(const char16_t* format, va_list args,
                           std::size_t limit = kFormatBufferSize - 1);

// The leading decimal number as scanf's "%d" reads it; 0 when there is none.
std::int32_t ParseInt(const std::string& text);
// Splits at the first delimiter: true with before and after filled, else rest
// holds the whole text.
bool SplitOnce(std::string text, std::string delimiter, std::string& before, std::string& after,
               std::string& rest);
// Right-aligned in a field of width characters; a longer text keeps its last width characters.
std::string PadLeft(const std::string& text, std::int32_t width);
std::string PadLeftInt(std::int32_t value, std::int32_t width);
