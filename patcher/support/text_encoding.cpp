// Windows-1252 subset conversions and the strict decimal parser.
#include "patcher/support/text_encoding.h"

namespace {

// Each entry pairs a UTF-16 unit with the byte that stands for it, so NarrowOf and WideOf map
// through the same table in opposite directions.
struct Typographic {
    char16_t unit;
    unsigned char byte;
};

// The characters besides ASCII that both converters carry over.
constexpr Typographic kTypographic[] = {
    {0x2026, 0x85}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94},
    {0x2013, 0x96}, {0x00AB, 0xAB}, {0x00B0, 0xB0}, {0x00BB, 0xBB},
};

// Tab, LF, CR and 0x20 through 0x7F pass through unchanged. Any other unit found in the table
// becomes its byte, and every remaining unit becomes '?'.
char NarrowOf(char16_t c) {
    if ((c >= 0x20 && c <= 0x7F) || c == 0x09 || c == 0x0A || c == 0x0D)
        return static_cast<char>(c);
    for (const auto& t : kTypographic)
        if (t.unit == c)
            return static_cast<char>(t.byte);
    return '?';
}

// A byte with no table entry keeps its value as the UTF-16 unit, so 0x80 becomes U+0080, which
// WideToCp1252 later turns into '?'.
char16_t WideOf(unsigned char b) {
    for (const auto& t : kTypographic)
        if (t.byte == b)
            return t.unit;
    return b;
}

}  // namespace

std::string WideToCp1252(std::u16string_view text) {
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = NarrowOf(text[i]);
    return out;
}

std::string ToCp1252(std::u16string_view text) { return WideToCp1252(text); }

std::u16string Cp1252ToWide(std::string_view text) {
    std::u16string out(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = WideOf(static_cast<unsigned char>(text[i]));
    return out;
}

int32_t WideToInt(std::u16string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    // An empty text, a lone sign or any non-digit gives 0. Negation is done in unsigned
    // arithmetic: "-5" builds 5, 0u - 5 is 4294967291, and that converts back to -5, while
    // "4294967296" wraps to 0.
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return 0;
        value = value * 10u + static_cast<uint32_t>(text[i] - u'0');
    }
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}
