// The six tag-value converters, their list and OCSConvert; number scanning and formatting.
#include "tags/tag_convert.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {
// One head shared by the constructor, the destructor and First. As a null-initialised
// function-local static, it is already usable when the converter globals of any file are
// constructed.
OCSConverter*& ListHead() {
    static OCSConverter* head = nullptr;
    return head;
}
}  // namespace

// Pushes the new converter at the front. It becomes the head, the old head points back to it, and
// its own prev_ stays null. With gTextInt built before gTextFloat, the list reads TextFloat,
// TextInt.
OCSConverter::OCSConverter(int32_t from, int32_t to) : from_(from), to_(to) {
    OCSConverter*& head = ListHead();
    next_ = head;
    if (head)
        head->prev_ = this;
    head = this;
}

// Unlinks this converter from wherever it sits. A null prev_ marks the head, so in that case the
// head pointer moves on to next_. This keeps the list valid whatever order the converters are
// destroyed in.
OCSConverter::~OCSConverter() {
    if (prev_)
        prev_->next_ = next_;
    else
        ListHead() = next_;
    if (next_)
        next_->prev_ = prev_;
}

const OCSConverter* OCSConverter::First() { return ListHead(); }

// ---- number rules

bool IsNumberText(const char* text) {
    if (!text)
        return false;
    const char* p = text;
    // After an optional '-' something must remain, so both "" and "-" are refused. Leading blanks
    // are not skipped, so " 1" is refused too.
    if (*p == '-')
        ++p;
    if (!*p)
        return false;
    const char* end = p + std::strlen(p);
    // Trailing spaces and tabs are cut off before the scan, so "1.5  " passes. Any other trailing
    // character still fails in the loop.
    while (end > p && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    bool point = false, exponent = false;
    while (p < end) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            ++p;
        } else if (c == '.' && !point && !exponent) {
            point = true;
            ++p;
        } else if (c == 'e' && point && !exponent) {
            exponent = true;
            ++p;
            if (p >= end || (*p != '+' && *p != '-'))
                return false;
            ++p;
            if (p >= end || *p < '0' || *p > '9')
                return false;
        } else {
            return false;
        }
    }
    // ".5", "1." and "-12" all pass, because nothing asks for digits on both sides of the point.
    return true;
}

namespace {
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

bool ScanInt32(std::string_view text, int32_t& out) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        neg = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return false;
    int64_t v = 0;
    // Once v passes 2^32 it stops growing, so the int64 stays far from overflow while the
    // remaining digits are still consumed. The clamp below then saturates. "99999999999" stops at
    // 9999999999 and gives 2147483647, and "-3000000000" gives the int32 minimum. Characters after
    // the digits are ignored, so "12abc" gives 12.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (v <= int64_t{1} << 32)
            v = v * 10 + (text[i] - '0');
    if (neg)
        v = -v;
    if (v > std::numeric_limits<int32_t>::max())
        v = std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        v = std::numeric_limits<int32_t>::min();
    out = static_cast<int32_t>(v);
    return true;
}

bool ScanFloat(std::string_view text, float& out) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    // from_chars takes no leading '+', so it is skipped here. It is kept before a '-' ("+-1") or
    // at the end ("+"), and from_chars then refuses the text.
    if (i < text.size() && text[i] == '+' && i + 1 < text.size() && text[i + 1] != '-')
        ++i;
    const char* b = text.data() + i;
    const char* e = text.data() + text.size();
    float v = 0;
    auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (r.ec == std::errc()) {
        out = v;
        return true;
    }
    // Any other failure means no number starts the text, and out stays untouched.
    if (r.ec != std::errc::result_out_of_range)
        return false;
    // Out of the float range: what strtof gives, +-HUGE_VALF or a signed zero.
    double d = 0;
    // The float overflowed or underflowed, so the text is parsed again as a double. "1e39" fits a
    // double but exceeds the float range, giving HUGE_VALF. "1e-50" also fits a double and narrows
    // to a zero of its sign.
    auto rd = std::from_chars(b, e, d, std::chars_format::general);
    bool neg = *b == '-';
    if (rd.ec == std::errc()) {
        if (std::fabs(d) > std::numeric_limits<float>::max())
            out = neg ? -HUGE_VALF : HUGE_VALF;
        else
            out = static_cast<float>(d);
        return true;
    }
    // The text is beyond the double range too, so the matched text decides. A negative exponent
    // ("1e-400") means too small and gives a signed zero. Anything else ("1e400") means too large
    // and gives a signed HUGE_VALF.
    std::string_view rest(b, static_cast<size_t>(r.ptr - b));
    bool tiny =
        rest.find("e-") != std::string_view::npos || rest.find("E-") != std::string_view::npos;
    out = tiny ? (neg ? -0.0f : 0.0f) : (neg ? -HUGE_VALF : HUGE_VALF);
    return true;
}

void AppendIntText(std::string& out, int32_t value) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void AppendFloatText(std::string& out, float value) {
    char buf[64];
    char* end;
    if (std::isnan(value)) {
        // printf's spelling; to_chars would add a payload to some NaNs.
        std::strcpy(buf, std::signbit(value) ? "-nan" : "nan");
        end = buf + std::strlen(buf);
    } else {
        // Widening to double is exact. The longest fixed form, near the float maximum with a sign
        // and six decimals, is 47 characters and fits buf.
        end = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value),
                            std::chars_format::fixed, 6)
                  .ptr;
    }
    size_t n = static_cast<size_t>(end - buf);
    const char* dot = static_cast<const char*>(std::memchr(buf, '.', n));
    if (dot && dot > buf) {
        size_t p = static_cast<size_t>(dot - buf);
        // Trailing zeros are dropped, then the point if nothing follows it. "1.500000" gives
        // "1.5", "2.000000" gives "2" and "0.000100" gives "0.0001". 1e-7 prints as "0.000000" and
        // ends as "0". inf, -inf and nan have no point and pass unchanged.
        size_t z = n - 1;
        while (z > 0 && buf[z] == '0')
            --z;
        if (z > p)
            n = z + 1;
        else if (z == p)
            n = p;
    }
    out.append(buf, n);
}

// ---- the converters

namespace {

// Reads the text of a value: its bytes up to the first NUL.
std::string_view TextOf(const OCSRawData& s) {
    if (!s.data())
        return {};
    const char* p = reinterpret_cast<const char*>(s.data());
    const void* nul = std::memchr(p, 0, s.size());
    return std::string_view(
        p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : s.size());
}

// IsNumberText wants a NUL-terminated text.
bool TextIsNumber(std::string_view t) {
    char small[64];
    // Texts under 64 bytes are copied to the stack with room for the NUL. Longer ones go through a
    // temporary std::string.
    if (t.size() < sizeof small) {
        std::memcpy(small, t.data(), t.size());
        small[t.size()] = 0;
        return IsNumberText(small);
    }
    return IsNumberText(std::string(t).c_str());
}

class TextInt final : public OCSConverter {
public:
    TextInt() : OCSConverter(TagText, TagInt) {}
    void Convert(const OCSRawData& s, OCSRawData& out) const override {
        // out is cleared first so that every refusal leaves it null. IsNumberText allows a point
        // and an exponent, and ScanInt32 stops at them. So "1.5e+3" gives 1, "-7  " gives -7, and
        // "1,2" gives null.
        out = nullptr;
        std::string_view t = TextOf(s);
        if (!s || !TextIsNumber(t))
            return;
        int32_t v = 0;
        ScanInt32(t, v);
        out = OCSRawData::MakeCopy(4, &v);
    }
};

class TextFloat final : public OCSConverter {
public:
    TextFloat() : OCSConverter(TagText, TagFloat) {}
    void Convert(const OCSRawData& s, OCSRawData& out) const override {
        // Same gate as TextInt, but read as a float: "1.5e+3" gives 1500 and "12" gives 12.
        out = nullptr;
        std::string_view t = TextOf(s);
        if (!s || !TextIsNumber(t))
            return;
        float v = 0;
        ScanFloat(t, v);
        out = OCSRawData::MakeCopy(4, &v);
    }
};

class TextKUID final : public OCSConverter {
public:
    TextKUID() : OCSConverter(TagText, TagKUID) {}
    void Convert(const OCSRawData& s, OCSRawData& out) const override {
        // A source without data, or text the lenient parser rejects, is packed as NULL_KUID rather
        // than refused. Unlike the number converters, there is no path here that sets out to null.
        KUID k = s ? ParseKUIDLenient(TextOf(s)) : NULL_KUID;
        uint32_t words[2];
        PackKUID(k, words);
        out = OCSRawData::MakeCopy(8, words);
    }
};

// The 4-byte elements joined by ',' in their text form; no data for none.
template <typename T>
OCSRawData JoinedText(const OCSRawData& s, void (*append)(std::string&, T)) {
    // Only whole 4-byte elements count. Trailing 1 to 3 bytes are ignored, and fewer than 4 bytes
    // give null. memcpy reads each element whatever the alignment of the data. The ints 3 and -7
    // give "3,-7".
    const uint32_t n = s.size() / 4;
    if (n == 0)
        return nullptr;
    std::string text;
    for (uint32_t i = 0; i < n; ++i) {
        if (i)
            text += ',';
        T v;
        std::memcpy(&v, s.data() + 4 * i, 4);
        append(text, v);
    }
    return OCSRawData::MakeText(text);
}

class IntText final : public OCSConverter {
public:
    IntText() : OCSConverter(TagInt, TagText) {}
    void Convert(const OCSRawData& s, OCSRawData& out) const override {
        out = JoinedText<int32_t>(s, AppendIntText);
    }
};

class FloatText final : public OCSConverter {
public:
    FloatText() : OCSConverter(TagFloat, TagText) {}
    void Convert(const OCSRawData& s, OCSRawData& out) const override {
        out = JoinedText<float>(s, AppendFloatText);
    }
};

class KUIDText final : public OCSConverter {
public:
    KUIDText() : OCSConverter(TagKUID, TagText) {}
    void Convert(const OCSRawData& s, OCSRawData& out) const override {
        out = nullptr;
        // Exactly one KUID of 8 bytes is converted. An empty value or a list of several gives
        // null.
        if (s.size() != 8)
            return;
        uint32_t words[2];
        std::memcpy(words, s.data(), 8);
        out = OCSRawData::MakeText(KUIDTagString(UnpackKUID(words)));
    }
};

// Built in this order while the program starts; the list holds them reversed.
TextInt gTextInt;
TextFloat gTextFloat;
TextKUID gTextKUID;
IntText gIntText;
FloatText gFloatText;
KUIDText gKUIDText;

}  // namespace

void OCSConvert(int32_t from, const OCSRawData& sourceRef, int32_t to, OCSRawData& out) {
    // The copy keeps the source alive when out and sourceRef are the same object. Otherwise
    // clearing out below would drop the source before the converter reads it.
    OCSRawData source = sourceRef;  // out may be the source itself
    if (from == to) {
        out = source;
        return;
    }
    out = nullptr;
    // Any conversion away from TagNull gives null. A TagNull-to-TagNull request was already copied
    // above.
    if (from == TagNull)
        return;
    // A direct converter wins. The first match in list order is used, which is the last one built.
    for (const OCSConverter* c = OCSConverter::First(); c; c = c->Next()) {
        if (c->From() == from && c->To() == to) {
            c->Convert(source, out);
            return;
        }
    }
    // Otherwise one intermediate step is tried: the first converter from `from` that some
    // converter continues to `to`. Int to Float runs IntText then TextFloat, so 3 gives "3" and
    // then 3.0f. The list [3, 7] gives "3,7", which IsNumberText refuses, so out is null. When the
    // first step yields null, the second still runs on it. With no route at all, out stays null.
    for (const OCSConverter* a = OCSConverter::First(); a; a = a->Next()) {
        if (a->From() != from)
            continue;
        for (const OCSConverter* b = OCSConverter::First(); b; b = b->Next()) {
            if (b->From() == a->To() && b->To() == to) {
                OCSRawData temp;
                a->Convert(source, temp);
                b->Convert(temp, out);
                return;
            }
        }
    }
}
