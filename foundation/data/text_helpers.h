// Small text helpers: name tests, prefix matching with "?" wildcards, token
// replacement, ASCII lower-casing in place and safe file names.
#pragma once

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/pstring.h"

// True when the name ends in ".texture.txt", in any case.
bool IsTextureTxtName(const Nimb::String& name);
// True when 'text' starts with 'pattern', ASCII case-blind; "?" matches any
// one character.
bool WildcardPrefixMatch(const char* pattern, const char* text);
// Replaces the first 'token' in 'text' by 'value' (or removes it); false when
// the token is absent.
bool ReplaceFirst(const char* token, Nimb::AnsiString& text, const char* value);
bool ReplaceFirstFormatted(const char* token, Nimb::AnsiString& text, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Lower-cases up to the terminator or 'size' bytes; without a terminator in
// range the last byte becomes one and the result is false.
bool LowerCaseASCIIBuffer(char* buffer, unsigned size);
bool LowerCasePStringASCII(Nimb::PString& text);
// Letters, digits, "_" and " " kept, anything else "_", trailing blanks cut.
Nimb::String MakeSafeFileName(const char* text);
// Zero counts as a power of two.
bool IsPowerOfTwo(unsigned value);
