// Windows-1252 ("ANSI code page") conversions to and from UTF-8 and UTF-16,
// backed by iconv. The five bytes that Windows-1252 leaves undefined map to
// the code points of the same value, as the Windows converters do.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string Cp1252ToUtf8(std::string_view text);
std::u16string Cp1252ToUtf16(std::string_view text);

// Characters that Windows-1252 cannot hold become `replacement`, one per
// code point; malformed input units too.
std::string Utf8ToCp1252(std::string_view text, char replacement = '?');
std::string Utf16ToCp1252(std::u16string_view text, char replacement = '?');

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace platform
