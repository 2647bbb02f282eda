// Value translators: the translator registry, the decimal parsers and the
// sixteen built-in conversions with their fixed text formats.
#include "foundation/cx/value_translator.h"
#include "platform/ascii.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// A growable array of the registered translators, kept in registration order.
struct TranslatorRegistry {
    DNTranslator** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

constexpr int32_t kRegistryStep = 128;

// Constant-initialised, so registration from other static constructors is safe
// whatever the order of initialisation.
TranslatorRegistry* g_registry = nullptr;

// Only space and tab count as blanks; newlines do not.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) {
        ++p;
    }
    return p;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when p is the end of the value's text (an embedded NUL is not the end).
bool AtEnd(const char* p, const DNValue& value) {
    return p == value.bytes.Text() + value.bytes.Length();
}

// Float syntax: optional '-', digits, optionally '.' and digits, with at least
// one digit in all. Returns the end of the number, or null when none is there.
const char* MatchFloat(const char* p) {
    // Accepts "5.", ".5" and "-.5" but not ".", "+5" or an exponent. The scan stops before any
    // 'e', so "1e5" leaves unread text behind.
    if (*p == '-') {
        ++p;
    }
    int digits = 0;
    while (IsDigit(*p)) {
        ++p;
        ++digits;
    }
    if (*p == '.') {
        ++p;
        while (IsDigit(*p)) {
            ++p;
            ++digits;
        }
    }
    return digits > 0 ? p : nullptr;
}

// Reads one float element at p; the value is read as "%f" would read it.
const char* ReadFloat(const char* p, float& value) {
    const char* end = MatchFloat(p);
    if (end == nullptr) {
        return nullptr;
    }
    value = 0.0f;
    // sscanf only supplies the value. The end comes from MatchFloat, so nothing sscanf reads past
    // that end counts as consumed.
    std::sscanf(p, "%f", &value);
    return end;
}

const char* ReadInt(const char* p, int32_t& value) {
    // On success, ParseDecimalInt32 advances this local copy of p past the digits.
    return ParseDecimalInt32(p, value) ? p : nullptr;
}

// List syntax: elements separated by ',', blanks and tabs around each
// element; at least one element; nothing after the last element's blanks.
template <typename T, typename Reader>
bool ParseList(const DNValue& source, Reader read, std::vector<T>& out) {
    const char* p = source.bytes.Text();
    std::vector<T> items;
    items.reserve(128);
    for (;;) {
        p = SkipBlanks(p);
        T value{};
        p = read(p, value);
        if (p == nullptr) {
            return false;
        }
        // Capacity grows by 128 elements at a time, on top of the first 128.
        if (items.size() == items.capacity()) {
            items.reserve(items.capacity() + 128);
        }
        items.push_back(value);
        p = SkipBlanks(p);
        // The end is checked after the trailing blanks, so "1, 2 " parses. "1," fails, because the
        // reader finds no element after the comma.
        if (AtEnd(p, source)) {
            break;
        }
        if (*p != ',') {
            return false;
        }
        ++p;
    }
    // out changes only on success; a failed parse leaves it as it was.
    out.swap(items);
    return true;
}

template <typename T>
T LoadAt(const char* bytes, size_t index) {
    T value;
    // memcpy reads the element whatever the alignment of the string's bytes.
    std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
    return value;
}

void SetBytes(DNValue& target, const void* data, size_t size, int32_t type) {
    target.bytes = CXString(static_cast<const char*>(data), static_cast<int32_t>(size));
    target.type = type;
}

void SetText(DNValue& target, const std::string& text) {
    SetBytes(target, text.data(), text.size(), kDNTypeString);
}

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatText(const char* format, ...) {
    // Most numbers fit the 64-byte buffer. Longer output is formatted a second time into a string
    // of the exact size.
    char buffer[64];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) {
        return std::string();
    }
    if (static_cast<size_t>(n) < sizeof buffer) {
        return std::string(buffer, static_cast<size_t>(n));
    }
    // One extra byte holds the NUL that vsnprintf writes; the resize below drops it.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    // The first call consumed args, so the list is started again.
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(n));
    return text;
}

const CXString& TrueText() {
    static const CXString text("True");
    return text;
}

const CXString& FalseText() {
    static const CXString text("False");
    return text;
}

const char* ReadInt64(const char* p, int64_t& value) {
    return ParseDecimalInt64(p, value) ? p : nullptr;
}

// What the conversions need to know of each number type: its value and list
// type codes, its reader and its text forms (scalar and list element).
template <typename T>
struct Number;

// Of the number types, only int32 and float have list members. int64 has none, so it has no list
// conversions.
template <>
struct Number<int32_t> {
    static constexpr int32_t kType = kDNTypeInt;
    static constexpr int32_t kListType = kDNTypeIntList;
    static const char* Read(const char* p, int32_t& value) { return ReadInt(p, value); }
    static std::string Text(int32_t value) { return FormatText("%d", value); }
    static std::string ListText(int32_t value, bool first) {
        return FormatText(first ? "%d" : ", %d", value);
    }
};

template <>
struct Number<int64_t> {
    static constexpr int32_t kType = kDNTypeInt64;
    static const char* Read(const char* p, int64_t& value) { return ReadInt64(p, value); }
    static std::string Text(int64_t value) { return FormatText("%" PRId64, value); }
};

template <>
struct Number<float> {
    static constexpr int32_t kType = kDNTypeFloat;
    static constexpr int32_t kListType = kDNTypeFloatList;
    static const char* Read(const char* p, float& value) { return ReadFloat(p, value); }
    // Scalars use %g and list elements %f, so 1.5 prints as "1.5" alone but as "1.500000" inside a
    // list.
    static std::string Text(float value) { return FormatText("%g", static_cast<double>(value)); }
    static std::string ListText(float value, bool first) {
        return FormatText(first ? "%f" : ", %f", static_cast<double>(value));
    }
};

// Each conversion reads the source bytes through Text()/Length() (a string
// value's text is NUL-terminated by its holder), writes the target only on
// success and returns the result code.
using Conversion = int32_t (*)(const DNValue& source, DNValue& target);

template <typename From, typename To>
int32_t Widen(const DNValue& source, DNValue& target) {
    // The size must match exactly: a 4-byte int becomes a 4-byte float or an 8-byte int64.
    if (source.bytes.Length() != sizeof(From)) {
        return kDNTranslateBadSize;
    }
    const To value = static_cast<To>(LoadAt<From>(source.bytes.Text(), 0));
    SetBytes(target, &value, sizeof value, Number<To>::kType);
    return kDNTranslateOk;
}

int32_t NarrowInt64(const DNValue& source, DNValue& target) {
    if (source.bytes.Length() != 8) {
        return kDNTranslateBadSize;
    }
    const int64_t wide = LoadAt<int64_t>(source.bytes.Text(), 0);
    // Example: 2147483648 does not fit, so the result is kDNTranslateBadValue and the target is
    // left unchanged.
    if (wide < INT32_MIN || wide > INT32_MAX) {
        return kDNTranslateBadValue;
    }
    const int32_t value = static_cast<int32_t>(wide);
    SetBytes(target, &value, 4, kDNTypeInt);
    return kDNTranslateOk;
}

int32_t WidenIntList(const DNValue& source, DNValue& target) {
    const size_t size = source.bytes.Length();
    // Ints and floats are both 4 bytes, so the float list keeps the same byte size. Ints beyond
    // 2^24 may round, so 16777217 becomes 16777216.
    if (size % 4 != 0) {
        return kDNTranslateBadSize;
    }
    std::vector<float> values(size / 4);
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<float>(LoadAt<int32_t>(source.bytes.Text(), i));
    }
    SetBytes(target, values.data(), size, kDNTypeFloatList);
    return kDNTranslateOk;
}

template <typename T>
int32_t NumberToText(const DNValue& source, DNValue& target) {
    if (source.bytes.Length() != sizeof(T)) {
        return kDNTranslateBadSize;
    }
    SetText(target, Number<T>::Text(LoadAt<T>(source.bytes.Text(), 0)));
    return kDNTranslateOk;
}

// Blanks may stand before a number and, after a whole number, behind it.
template <typename T>
int32_t TextToNumber(const DNValue& source, DNValue& target) {
    T value{};
    const char* end = Number<T>::Read(SkipBlanks(source.bytes.Text()), value);
    // Only whole numbers allow trailing blanks. "15 " is read as an int, while "1.5 " fails as a
    // float.
    if (end != nullptr && !std::is_floating_point_v<T>) {
        end = SkipBlanks(end);
    }
    if (end == nullptr || !AtEnd(end, source)) {
        return kDNTranslateBadValue;
    }
    SetBytes(target, &value, sizeof value, Number<T>::kType);
    return kDNTranslateOk;
}

template <typename T>
int32_t ListToText(const DNValue& source, DNValue& target) {
    // An empty list gives empty text, which TextToList does not take back, since it needs at least
    // one element.
    if (source.bytes.Length() % sizeof(T) != 0) {
        return kDNTranslateBadSize;
    }
    std::string text;
    const size_t n = source.bytes.Length() / sizeof(T);
    for (size_t i = 0; i < n; ++i) {
        // i == 0 selects the form without the leading ", ", so {1, 2, 3} prints as "1, 2, 3".
        text += Number<T>::ListText(LoadAt<T>(source.bytes.Text(), i), i == 0);
    }
    SetText(target, text);
    return kDNTranslateOk;
}

template <typename T>
int32_t TextToList(const DNValue& source, DNValue& target) {
    std::vector<T> values;
    if (!ParseList<T>(source, Number<T>::Read, values)) {
        return kDNTranslateBadValue;
    }
    // The list type comes from Number<T>::kListType, so only int and float lists can be parsed.
    SetBytes(target, values.data(), values.size() * sizeof(T), Number<T>::kListType);
    return kDNTranslateOk;
}

int32_t BoolToText(const DNValue& source, DNValue& target) {
    if (source.bytes.Length() != 1) {
        return kDNTranslateBadSize;
    }
    // Any nonzero byte reads as true.
    target.bytes = source.bytes.Text()[0] != 0 ? TrueText() : FalseText();
    target.type = kDNTypeString;
    return kDNTranslateOk;
}

int32_t TextToBool(const DNValue& source, DNValue& target) {
    const char* text = source.bytes.Text();
    uint8_t value;
    // strcmp compares only up to the first NUL, whereas the number parsers need to reach the full
    // length.
    if (platform::EqualsIgnoreCaseASCII(text, "true") || std::strcmp(text, "1") == 0) {
        value = 1;
    } else if (platform::EqualsIgnoreCaseASCII(text, "false") || std::strcmp(text, "0") == 0) {
        value = 0;
    } else {
        return kDNTranslateBadValue;
    }
    SetBytes(target, &value, 1, kDNTypeBool);
    return kDNTranslateOk;
}

// A registered translator that runs one of the conversions above.
class BuiltInTranslator : public DNTranslator {
public:
    explicit BuiltInTranslator(Conversion convert) : convert_(convert) {}

    void Translate(int32_t& result, const DNValue& source, DNValue& target) const override {
        result = convert_(source, target);
    }

private:
    Conversion convert_;
};

// Each of these globals registers itself through the DNTranslator constructor during static
// initialisation and unregisters at exit.
BuiltInTranslator g_intFloat(Widen<int32_t, float>);
BuiltInTranslator g_intsFloats(WidenIntList);
BuiltInTranslator g_intString(NumberToText<int32_t>);
BuiltInTranslator g_stringInt(TextToNumber<int32_t>);
BuiltInTranslator g_floatString(NumberToText<float>);
BuiltInTranslator g_stringFloat(TextToNumber<float>);
BuiltInTranslator g_floatsString(ListToText<float>);
BuiltInTranslator g_stringFloats(TextToList<float>);
BuiltInTranslator g_boolString(BoolToText);
BuiltInTranslator g_stringBool(TextToBool);
BuiltInTranslator g_intsString(ListToText<int32_t>);
BuiltInTranslator g_stringInts(TextToList<int32_t>);
BuiltInTranslator g_int64String(NumberToText<int64_t>);
BuiltInTranslator g_stringInt64(TextToNumber<int64_t>);
BuiltInTranslator g_intInt64(Widen<int32_t, int64_t>);
BuiltInTranslator g_int64Int(NarrowInt64);

struct TranslatorCodes {
    DNTranslator* translator;
    int32_t source;
    int32_t target;
};

// Pairs each built-in with its source and target type codes. SetTranslatorTypeCodes copies them
// in, and FindTranslator matches on them.
const TranslatorCodes kTranslatorCodes[] = {
    {&g_intFloat, kDNTypeInt, kDNTypeFloat},
    {&g_intsFloats, kDNTypeIntList, kDNTypeFloatList},
    {&g_intString, kDNTypeInt, kDNTypeString},
    {&g_stringInt, kDNTypeString, kDNTypeInt},
    {&g_floatString, kDNTypeFloat, kDNTypeString},
    {&g_stringFloat, kDNTypeString, kDNTypeFloat},
    {&g_floatsString, kDNTypeFloatList, kDNTypeString},
    {&g_stringFloats, kDNTypeString, kDNTypeFloatList},
    {&g_boolString, kDNTypeBool, kDNTypeString},
    {&g_stringBool, kDNTypeString, kDNTypeBool},
    {&g_intsString, kDNTypeIntList, kDNTypeString},
    {&g_stringInts, kDNTypeString, kDNTypeIntList},
    {&g_int64String, kDNTypeInt64, kDNTypeString},
    {&g_stringInt64, kDNTypeString, kDNTypeInt64},
    {&g_intInt64, kDNTypeInt, kDNTypeInt64},
    {&g_int64Int, kDNTypeInt64, kDNTypeInt},
};

}  // namespace

DNTranslator::DNTranslator() { RegisterTranslator(this); }

DNTranslator::~DNTranslator() { UnregisterTranslator(this); }

void RegisterTranslator(DNTranslator* translator) {
    // The registry is created on the first registration, whichever file's static constructor makes
    // it.
    if (g_registry == nullptr) {
        g_registry = new TranslatorRegistry;
    }
    TranslatorRegistry& r = *g_registry;
    if (r.count == r.capacity) {
        // Grows to the next multiple of kRegistryStep, so a full array of 128 becomes 256.
        const int32_t capacity = kRegistryStep * (r.count / kRegistryStep + 1);
        DNTranslator** items = new DNTranslator*[static_cast<size_t>(capacity)];
        if (r.count > 0) {
            std::memcpy(items, r.items, sizeof(DNTranslator*) * static_cast<size_t>(r.count));
        }
        delete[] r.items;
        r.items = items;
        r.capacity = capacity;
    }
    r.items[r.count++] = translator;
}

void UnregisterTranslator(DNTranslator* translator) {
    if (g_registry == nullptr) {
        return;
    }
    TranslatorRegistry& r = *g_registry;
    for (int32_t i = 0; i < r.count; ++i) {
        if (r.items[i] == translator) {
            // Shifts the later entries down, which keeps registration order. Only the first match
            // is removed.
            std::memmove(r.items + i, r.items + i + 1,
                         sizeof(DNTranslator*) * static_cast<size_t>(r.count - i - 1));
            --r.count;
            break;
        }
    }
    // Once the last translator is gone the registry is freed, and the next registration builds a
    // new one.
    if (r.count == 0) {
        delete[] r.items;
        delete g_registry;
        g_registry = nullptr;
    }
}

DNTranslator* FindTranslator(int32_t sourceType, int32_t targetType) {
    if (g_registry == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; i < g_registry->count; ++i) {
        DNTranslator* t = g_registry->items[i];
        // The first registered match wins. A translator registered later for the same pair is
        // found only after the earlier one unregisters.
        if (t->sourceType == sourceType && t->targetType == targetType) {
            return t;
        }
    }
    return nullptr;
}

// The built-ins get their type codes only here, so FindTranslator finds them for these pairs only
// after this has run.
void SetTranslatorTypeCodes() {
    for (const TranslatorCodes& c : kTranslatorCodes) {
        c.translator->sourceType = c.source;
        c.translator->targetType = c.target;
    }
}

namespace {

// An optional '-' and at least one digit, each step checked before it
// multiplies, so that nothing overflows.
template <typename T>
bool ParseDecimal(const char*& cursor, T& out) {
    constexpr T kMin = std::numeric_limits<T>::min();
    constexpr T kMax = std::numeric_limits<T>::max();
    // out is zeroed even when parsing fails, but cursor moves only on success.
    out = 0;
    const char* p = cursor;
    const bool negative = *p == '-';
    if (negative) {
        ++p;
    }
    if (!IsDigit(*p)) {
        return false;
    }
    // Negative numbers are built downward, so the minimum still fits even though its magnitude
    // exceeds the maximum.
    T value = 0;
    for (; IsDigit(*p); ++p) {
        const T d = *p - '0';
        if (negative) {
            // For int32, after "-214748364" value is -214748364. A last digit 8 gives -2147483640,
            // which is not below kMin + 8, so -2147483648 is accepted. A last digit 9 fails, since
            // -2147483640 < kMin + 9.
            if (value < kMin / 10 || value * 10 < kMin + d) {
                return false;
            }
            value = value * 10 - d;
        } else {
            // The same test works upward: "2147483647" is accepted and "2147483648" fails.
            if (value > kMax / 10 || value * 10 > kMax - d) {
                return false;
            }
            value = value * 10 + d;
        }
    }
    out = value;
    cursor = p;
    return true;
}

}  // namespace

bool ParseDecimalInt32(const char*& cursor, int32_t& out) { return ParseDecimal(cursor, out); }

bool ParseDecimalInt64(const char*& cursor, int64_t& out) { return ParseDecimal(cursor, out); }
