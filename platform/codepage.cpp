// Windows-1252, UTF-8 and UTF-16 conversions through iconv.
#include "platform/codepage.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>

// ToU16 and AppendUnit rely on char16_t having the UTF-16LE byte layout.
static_assert(std::endian::native == std::endian::little,
              "char16_t text is handed to iconv as UTF-16LE");

namespace platform {
namespace {

// One descriptor per direction and thread: iconv_t keeps shift state.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        // iconv_open reports failure as (iconv_t)-1; the error names both encodings.
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " +
                                     to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts; on an unconvertible or malformed sequence calls
    // onBad(input, left) which appends its substitute and returns how many
    // input bytes to skip.
    template <typename OnBad>
    std::string Run(const char* in, size_t left, OnBad onBad) {
        // Clears any shift state left from an earlier call, since the descriptor is reused on each
        // call of the thread.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        char buf[4096];
        // iconv takes a non-const char** for its input but only reads through it.
        auto* src = const_cast<char*>(in);
        while (left > 0) {
            char* dst = buf;
            size_t room = sizeof buf;
            size_t rc = iconv(cd_, &src, &left, &dst, &room);
            // Keeps whatever iconv converted even when it stopped with an error.
            out.append(buf, static_cast<size_t>(dst - buf));
            if (rc != static_cast<size_t>(-1))
                continue;
            // E2BIG only means the 4 KiB buffer is full; the next pass continues where iconv
            // stopped.
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (truncated sequence at the end).
            size_t skip = onBad(src, left, out);
            src += skip;
            left -= skip;
        }
        return out;
    }

private:
    iconv_t cd_;
};

Converter& FromCp1252ToUtf16() {
    // Opened on the thread's first use and closed when the thread ends.
    thread_local Converter c("UTF-16LE", "WINDOWS-1252");
    return c;
}
Converter& FromUtf16ToCp1252() {
    thread_local Converter c("WINDOWS-1252", "UTF-16LE");
    return c;
}
Converter& FromUtf8ToUtf16() {
    thread_local Converter c("UTF-16LE", "UTF-8");
    return c;
}
Converter& FromUtf16ToUtf8() {
    thread_local Converter c("UTF-8", "UTF-16LE");
    return c;
}

std::u16string ToU16(const std::string& bytes) {
    std::u16string out(bytes.size() / 2, u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

void AppendUnit(std::string& out, char16_t u) {
    // Low byte first, matching UTF-16LE.
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
}

// Units of the surrogate pair or single unit starting at `p`.
size_t UnitsAt(const char* p, size_t leftBytes) {
    // Fewer than 4 bytes cannot hold a surrogate pair.
    if (leftBytes < 4)
        return 1;
    char16_t u;
    std::memcpy(&u, p, 2);
    char16_t next;
    std::memcpy(&next, p + 2, 2);
    bool pair = u >= 0xD800 && u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF;
    return pair ? 2 : 1;
}

// ASCII reads the same in every encoding here: paths, the common case,
// skip the converter.
template <typename Char>
bool IsAscii(std::basic_string_view<Char> text) {
    // Casting a negative char to uint32_t gives a large value, so byte 0xE9 (-23 as signed char)
    // becomes 0xFFFFFFE9 and counts as non-ASCII.
    for (Char c : text)
        if (static_cast<uint32_t>(c) >= 0x80)
            return false;
    return true;
}

template <typename To, typename From>
To Widened(std::basic_string_view<From> text) {
    To out(text.size(), 0);
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<typename To::value_type>(text[i]);
    return out;
}

}  // namespace

std::u16string Cp1252ToUtf16(std::string_view text) {
    if (IsAscii(text))
        return Widened<std::u16string>(text);
    std::string bytes = FromCp1252ToUtf16().Run(text.data(), text.size(),
                                                [](const char* p, size_t, std::string& out) {
                                                    // An unconvertible byte becomes the code point of
                                                    // the same value; casting to unsigned char first
                                                    // stops 0x81 from turning into 0xFF81.
                                                    AppendUnit(out, static_cast<unsigned char>(*p));
                                                    return size_t{1};
                                                });
    return ToU16(bytes);
}

// Goes through UTF-16 rather than converting directly.
std::string Cp1252ToUtf8(std::string_view text) { return Utf16ToUtf8(Cp1252ToUtf16(text)); }

std::string Utf16ToCp1252(std::u16string_view text, char replacement) {
    if (IsAscii(text))
        return Widened<std::string>(text);
    return FromUtf16ToCp1252().Run(
        reinterpret_cast<const char*>(text.data()), text.size() * 2,
        [replacement](const char* p, size_t left, std::string& out) {
            // A trailing odd byte is skipped and writes nothing.
            if (left < 2)
                return left;
            char16_t u;
            std::memcpy(&u, p, 2);
            // The undefined bytes round-trip as their own code points.
            bool undefined = u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 || u == 0x9D;
            out.push_back(undefined ? static_cast<char>(u) : replacement);
            // Skips both units of a pair, so one code point gives one replacement: U+1F600 (D83D
            // DE00) skips 4 bytes and writes one character.
            return UnitsAt(p, left) * 2;
        });
}

std::string Utf8ToCp1252(std::string_view text, char replacement) {
    return Utf16ToCp1252(Utf8ToUtf16(text), replacement);
}

std::string Utf16ToUtf8(std::u16string_view text) {
    if (IsAscii(text))
        return Widened<std::string>(text);
    return FromUtf16ToUtf8().Run(reinterpret_cast<const char*>(text.data()), text.size() * 2,
                                 [](const char*, size_t left, std::string& out) {
                                     out += "\xEF\xBF\xBD";  // U+FFFD for a lone surrogate
                                     // One unit, 2 bytes, is skipped per U+FFFD.
                                     return left < 2 ? left : size_t{2};
                                 });
}

std::u16string Utf8ToUtf16(std::string_view text) {
    if (IsAscii(text))
        return Widened<std::u16string>(text);
    std::string bytes =
        FromUtf8ToUtf16().Run(text.data(), text.size(), [](const char*, size_t, std::string& out) {
            // Skips one byte per U+FFFD, so a broken sequence of several bytes can give several
            // replacements.
            AppendUnit(out, 0xFFFD);
            return size_t{1};
        });
    return ToU16(bytes);
}

}  // namespace platform
