// The value translators' text parsers: the decimal parsers against an
// independent reading of the same digits, and every translator from text
// (numbers, booleans, int and float lists), with the int list read back
// from the text it writes.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/cx/value_translator.h"

namespace {

// What the decimal parser must do with the text: an optional '-', digits,
// and a value in range.
template <typename T>
void CheckDecimal(const std::string& text, bool (*parse)(const char*&, T&)) {
    const char* cursor = text.c_str();
    T value = 1;
    const bool ok = parse(cursor, value);
    const char* digits = text.c_str() + (text[0] == '-' ? 1 : 0);
    size_t n = 0;
    while (digits[n] >= '0' && digits[n] <= '9')
        ++n;
    T expected = 0;
    const auto r = std::from_chars(text.c_str(), digits + n, expected);
    const bool valid = n > 0 && r.ec == std::errc() && r.ptr == digits + n;
    if (ok != valid || (ok && (value != expected || cursor != digits + n)) ||
        (!ok && (value != 0 || cursor != text.c_str())))
        std::abort();
}

int32_t Translate(const DNValue& source, int32_t targetType, DNValue& target) {
    DNTranslator* translator = FindTranslator(source.type, targetType);
    if (translator == nullptr)
        std::abort();
    int32_t result = 1;
    translator->Translate(result, source, target);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool codes = (SetTranslatorTypeCodes(), true);
    (void)codes;
    const std::string text(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    CheckDecimal<int32_t>(text, ParseDecimalInt32);
    CheckDecimal<int64_t>(text, ParseDecimalInt64);

    const DNValue source{CXString(text.c_str())};
    for (const int32_t type :
         {kDNTypeInt, kDNTypeFloat, kDNTypeBool, kDNTypeInt64, kDNTypeFloatList}) {
        DNValue target;
        (void)Translate(source, type, target);
    }
    DNValue ints;
    if (Translate(source, kDNTypeIntList, ints) == kDNTranslateOk) {
        if (ints.type != kDNTypeIntList || ints.bytes.Length() % 4 != 0)
            std::abort();
        DNValue written, back;
        if (Translate(ints, kDNTypeString, written) != kDNTranslateOk ||
            Translate(written, kDNTypeIntList, back) != kDNTranslateOk ||
            back.bytes.Length() != ints.bytes.Length() ||
            std::memcmp(back.bytes.Text(), ints.bytes.Text(), size_t(ints.bytes.Length())) != 0)
            std::abort();
        DNValue floats;
        (void)Translate(ints, kDNTypeFloatList, floats);
    }
    return 0;
}
