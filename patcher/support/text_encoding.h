// Conversions between UTF-16 texts and the small Windows-1252 subset that the
// installer's narrow file, process and stdio interfaces receive, and a strict
// decimal parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Unit by unit, length kept: printable ASCII, tab, LF, CR and nine typographic
// characters survive; everything else becomes '?'.
std::string WideToCp1252(std::u16string_view text);
std::string ToCp1252(std::u16string_view text);

// Byte by byte, length kept: the nine typographic bytes become their
// characters, every other byte the code unit of the same value.
std::u16string Cp1252ToWide(std::string_view text);

// Optional sign, then decimal digits to the end; anything else gives 0.
// Digits wrap around in 32 bits.
int32_t WideToInt(std::u16string_view text);
