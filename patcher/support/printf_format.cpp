// printf-style formatters with a fixed 4,096-character buffer, and the
// splitting and alignment helpers.
#include "patcher/support/printf_format.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <string_view>

// A null format gives empty text; vsnprintf writes at most 4,095 characters and a terminator, so
// longer output is cut; a negative return (an encoding error) also gives empty text. The argument
// list is consumed; the caller ends it.
std::string FormatNarrowV(const char* format, va_list args) {
    if (!format)
        return {};
    char buffer[kFormatBufferSize];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    buffer[sizeof buffer - 1] = '\0';
    if (n < 0)
        return {};
    return std::string(buffer);  // up to the first zero byte
}

std::string FormatNarrow(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatNarrowV(format, args);
    va_end(args);
    return out;
}

namespace {

// Each byte is widened through unsigned char, so bytes 0x80 to 0xFF become U+0080 to U+00FF
// instead of sign-extended values.
void AppendAscii(std::u16string& out, const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<unsigned char>(text[i]));
}

// Pads a text to the width (blanks; on the right with '-') and cuts it to the precision.
void AppendText(std::u16string& out, std::u16string_view text, bool left, int width,
                int precision) {
    // The precision cut comes before the padding: "%5.2s" of "abcd" gives "   ab".
    if (precision >= 0 && text.size() > static_cast<std::size_t>(precision))
        text = text.substr(0, static_cast<std::size_t>(precision));
    std::size_t pad =
        width > 0 && static_cast<std::size_t>(width) > text.size() ? width - text.size() : 0;
    if (!left)
        out.append(pad, u' ');
    out.append(text);
    if (left)
        out.append(pad, u' ');
}

// One directive's flags, width, precision and length, with the narrow
// printf directive they spell (without length and conversion).
struct WideSpec {
    std::string directive = "%";
    bool left = false;
    int width = -1;
    int precision = -1;
    std::string length;
};

// Reads the directive after its '%' up to its conversion, taking "*" values
// from the arguments; false when the format ends first.
bool ParseWideSpec(std::u16string_view f, std::size_t& i, va_list& ap, WideSpec& spec) {
    // Flags are copied into the narrow directive; '-' also sets left for the padding that
    // AppendText does here.
    while (i < f.size() && std::u16string_view(u"-+ #0").find(f[i]) != std::u16string_view::npos) {
        spec.left = spec.left || f[i] == u'-';
        spec.directive.push_back(static_cast<char>(f[i++]));
    }
    // '*' reads an int argument; digits accumulate with the value capped at 100000, so a long run
    // of digits cannot overflow; -1 means none was given.
    auto number = [&](int& value) {
        if (i < f.size() && f[i] == u'*') {
            value = va_arg(ap, int);
            ++i;
        } else {
            int v = -1;
            while (i < f.size() && f[i] >= u'0' && f[i] <= u'9')
                v = std::min((v < 0 ? 0 : v) * 10 + (f[i++] - u'0'), 100000);
            value = v;
        }
    };
    number(spec.width);
    // A '*' value of -1 cannot be told apart from no width and leaves the width unset.
    if (spec.width < -1) {  // "*" with a negative value means left-justified
        spec.left = true;
        spec.directive.push_back('-');
        spec.width = -spec.width;
    }
    if (spec.width >= 0)
        spec.directive += std::to_string(spec.width);
    if (i < f.size() && f[i] == u'.') {
        ++i;
        number(spec.precision);
        // "." followed by no digits means precision 0, as printf reads "%.s"; after a negative '*'
        // value f[i-1] is '*', so the precision stays unset.
        if (spec.precision < 0)
            spec.precision = i > 0 && f[i - 1] == u'.' ? 0 : -1;
        if (spec.precision >= 0)
            spec.directive += "." + std::to_string(spec.precision);
    }
    while (i < f.size() && std::u16string_view(u"hlLqjzt").find(f[i]) != std::u16string_view::npos)
        spec.length.push_back(static_cast<char>(f[i++]));
    // The "I64" length prefix becomes "ll", so the argument is read as 64 bits.
    if (f.substr(i).starts_with(u"I64")) {
        spec.length = "ll";
        i += 3;
    }
    // False when the format ends before a conversion letter, as in "abc %5"; FormatWideV then
    // keeps "abc " and stops.
    return i < f.size();
}

// Appends one conversion's text, taking its argument: numbers through the
// narrow printf, characters and strings padded here.
void AppendConversion(std::u16string& out, char16_t conv, const WideSpec& spec, va_list& ap) {
    // Numbers are rebuilt as a narrow directive whose length part matches the C type taken by
    // va_arg: "%-08.3lx" becomes "%-08.3" + "l" + "x". "z" and "t" map to long, "j" and "q" to
    // long long; "h" and "hh" fall through to int, as promoted arguments are.
    const std::string& length = spec.length;
    char buf[512];
    auto put = [&](auto value, const char* lengthPart, char c) {
        std::string s = spec.directive + lengthPart + c;
        // Output longer than buf is cut at 511 characters; snprintf returns the untruncated
        // length, hence the min with sizeof buf - 1.
        int n = std::snprintf(buf, sizeof buf, s.c_str(), value);
        if (n > 0)
            AppendAscii(out, buf,
                        std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
    };
    const bool ll = length == "ll" || length == "j" || length == "q";
    const bool l = length == "l" || length == "z" || length == "t";
    switch (conv) {
    case u'd':
    case u'i':
        if (ll)
            put(va_arg(ap, long long), "ll", 'd');
        else if (l)
            put(va_arg(ap, long), "l", 'd');
        else
            put(va_arg(ap, int), "", 'd');
        break;
    case u'u':
    case u'o':
    case u'x':
    case u'X':
        if (ll)
            put(va_arg(ap, unsigned long long), "ll", static_cast<char>(conv));
        else if (l)
            put(va_arg(ap, unsigned long), "l", static_cast<char>(conv));
        else
            put(va_arg(ap, unsigned), "", static_cast<char>(conv));
        break;
    case u'e':
    case u'E':
    case u'f':
    case u'F':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
        // Only "L" selects long double; any other length reads a double.
        if (length == "L")
            put(va_arg(ap, long double), "L", static_cast<char>(conv));
        else
            put(va_arg(ap, double), "", static_cast<char>(conv));
        break;
    case u'p':
        put(va_arg(ap, void*), "", 'p');
        break;
    case u'c':
    case u'C': {
        const bool narrow = conv == u'C' || length == "h";
        const int c = va_arg(ap, int);
        // Narrow takes the low byte, wide the low 16 bits: 0x141 gives U+0041 with %hc and U+0141
        // with %c.
        const char16_t one = narrow ? static_cast<unsigned char>(c) : static_cast<char16_t>(c);
        AppendText(out, std::u16string_view(&one, 1), spec.left, spec.width, -1);
        break;
    }
    case u's':
    case u'S': {
        // %s is narrow only with "h"; %S is narrow unless "l"; so %ls and %lS read char16_t
        // strings, and %hs and %S read char strings.
        const bool narrow = (conv == u'S' && length != "l") || length == "h";
        if (narrow) {
            const char* s = va_arg(ap, const char*);
            std::u16string wide;
            if (!s)
                s = "(null)";
            AppendAscii(wide, s, std::string_view(s).size());
            AppendText(out, wide, spec.left, spec.width, spec.precision);
        } else {
            const char16_t* s = va_arg(ap, const char16_t*);
            AppendText(out, s ? std::u16string_view(s) : std::u16string_view(u"(null)"), spec.left,
                       spec.width, spec.precision);
        }
        break;
    }
    default:  // %n and unknown conversions write nothing
        break;
    }
}

}  // namespace

// The list is read through a copy, so the caller's va_list is not advanced. A conversion may push
// the text past limit before the loop checks again; the excess is trimmed afterwards.
std::u16string FormatWideV(const char16_t* format, va_list args, std::size_t limit) {
    std::u16string out;
    if (!format)
        return out;
    const std::u16string_view f(format);
    va_list ap;
    va_copy(ap, args);
    std::size_t i = 0;
    while (i < f.size() && out.size() < limit) {
        if (f[i] != u'%') {
            out.push_back(f[i++]);
            continue;
        }
        ++i;
        if (i < f.size() && f[i] == u'%') {
            out.push_back(u'%');
            ++i;
            continue;
        }
        WideSpec spec;
        // A directive without a conversion letter ends the output; the text already built is kept.
        if (!ParseWideSpec(f, i, ap, spec))
            break;
        AppendConversion(out, f[i++], spec, ap);
    }
    va_end(ap);
    if (out.size() > limit)
        out.resize(limit);
    // A zero character, for example from %c with 0, ends the text there.
    const std::size_t zero = out.find(u'\0');
    if (zero != std::u16string::npos)
        out.resize(zero);
    return out;
}

std::u16string FormatWide(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string out = FormatWideV(format, args);
    va_end(args);
    return out;
}

// Leading whitespace, one optional sign, then digits up to the first non-digit: "  -5x" gives -5,
// "-" and "x1" give 0, "4294967297" wraps to 1 and "2147483648" to -2147483648.
std::int32_t ParseInt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return 0;
    // Wraps in 32 bits, as the C runtime's conversion does for an overlong number.
    std::uint32_t value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        value = value * 10u + static_cast<std::uint32_t>(text[i++] - '0');
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

// The strings are taken by value, so before, after or rest may be the very strings passed in; an
// empty delimiter is found at 0, giving an empty before and the whole text as after.
bool SplitOnce(std::string text, std::string delimiter, std::string& before, std::string& after,
               std::string& rest) {
    const std::size_t p = text.find(delimiter);
    if (p == std::string::npos) {
        before.clear();
        after.clear();
        rest = std::move(text);
        return false;
    }
    before = text.substr(0, p);
    after = text.substr(p + delimiter.size());
    rest.clear();
    return true;
}

// Width 0 or less gives empty text; "12345" at width 3 keeps "345", and "7" at width 3 gives "
// 7".
std::string PadLeft(const std::string& text, std::int32_t width) {
    if (width <= 0)
        return {};
    const std::size_t w = static_cast<std::size_t>(width);
    if (text.size() >= w)
        return text.substr(text.size() - w);
    return std::string(w - text.size(), ' ') + text;
}

std::string PadLeftInt(std::int32_t value, std::int32_t width) {
    // The cut also applies to a sign: -1234 at width 3 gives "234".
    return PadLeft(std::to_string(value), width);
}
