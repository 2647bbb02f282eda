// Value translators: conversions of typed values (DNValue) between integers,
// floats, booleans, 64-bit integers, their lists and their text forms.
#pragma once

#include <cstdint>

#include "foundation/cx/cx_string.h"

// Type codes of DNValue.
enum : int32_t {
    kDNTypeInt = 2,
    kDNTypeFloat = 3,
    kDNTypeString = 4,
    kDNTypeFloatList = 7,
    kDNTypeBool = 8,
    kDNTypeIntList = 9,
    kDNTypeInt64 = 10,
};

// Result codes of DNTranslator::Translate.
enum : int32_t {
    kDNTranslateOk = 0,
    kDNTranslateBadSize = -12,
    kDNTranslateBadValue = -15,
};

struct DNValue {
    CXString bytes;
    int32_t type = 0;

    DNValue() = default;
    DNValue(const CXString& b, int32_t t) : bytes(b), type(t) {}
    explicit DNValue(const CXString& text) : bytes(text), type(kDNTypeString) {}
};

class DNTranslator {
public:
    DNTranslator();
    virtual ~DNTranslator();
    DNTranslator(const DNTranslator&) = delete;
    DNTranslator& operator=(const DNTranslator&) = delete;

    // On failure the target is left as it was.
    virtual void Translate(int32_t& result, const DNValue& source, DNValue& target) const = 0;

    int32_t sourceType = 0;
    int32_t targetType = 0;
};

void RegisterTranslator(DNTranslator* translator);
void UnregisterTranslator(DNTranslator* translator);

// The registered translator for these type codes, or null.
DNTranslator* FindTranslator(int32_t sourceType, int32_t targetType);

// Gives the sixteen built-in translators their type codes; run once by the
// runtime's start-up.
void SetTranslatorTypeCodes();

// Overflow-checked decimal parsers: an optional '-' and at least one digit.
// On success the cursor moves past the digits; on failure it stays and out is 0.
bool ParseDecimalInt32(const char*& cursor, int32_t& out);
bool ParseDecimalInt64(const char*& cursor, int64_t& out);
