// KUID: parsing, text forms and the stream record.
#include "foundation/data/kuid.h"

#include <charconv>
#include <climits>
#include <cstring>

#include "foundation/data/tstream.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Case-insensitive test that `s` begins with the lower-case `prefix`.
bool StartsWithNoCase(const char* s, const char* prefix) {
    for (; *prefix; ++s, ++prefix)
        if (Lower(*s) != *prefix)
            return false;
    return true;
}

// One "%d" conversion as the C library's scanf makes it: leading white space,
// an optional sign, at least one digit; a value beyond the long range is
// clamped to it and then cut to 32 bits. Advances `p` on success.
bool ScanInt(const char*& p, int32_t& out) {
    const char* s = p;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    if (!IsDigit(*s))
        return false;
    constexpr uint64_t kLimit = uint64_t(INT64_MAX) + 1;
    uint64_t v = 0;
    for (; IsDigit(*s); ++s) {
        if (v > kLimit)
            continue;  // saturated
        if (v >= 1000000000000000000ULL)
            v = kLimit + 1;  // one more digit leaves the long range
        else
            v = v * 10 + static_cast<uint64_t>(*s - '0');
    }
    int64_t r;
    if (negative)
        r = v >= kLimit ? INT64_MIN : -static_cast<int64_t>(v);
    else
        r = v > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
    out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(r)));
    p = s;
    return true;
}

// scanf with "%d:%d" (count 2) or "%d:%d:%d" (count 3): fields that are not
// reached keep their values.
void ScanFields(const char* p, int32_t* fields[], int count) {
    for (int i = 0; i < count; ++i) {
        if (!ScanInt(p, *fields[i]))
            return;
        if (i + 1 < count) {
            if (*p != ':')
                return;
            ++p;
        }
    }
}

const char* SkipDigits(const char* p) {
    while (IsDigit(*p))
        ++p;
    return p;
}

// Optional '-', digits, ':', digits, '>' (what follows is not examined).
bool CheckBracketed(const char* p) {
    if (*p == '-')
        ++p;
    p = SkipDigits(p);
    if (*p++ != ':')
        return false;
    p = SkipDigits(p);
    return *p == '>';
}

// ':' digits ':' digits ':' digits '>' (no sign anywhere).
bool CheckBracketed2(const char* p) {
    for (int i = 0; i < 3; ++i) {
        if (*p++ != ':')
            return false;
        p = SkipDigits(p);
    }
    return *p == '>';
}

// Optional '-', digits, ':' (the content id's digits are not examined).
bool CheckBare(const char* p) {
    if (*p == '-')
        ++p;
    p = SkipDigits(p);
    return *p == ':';
}

// Only digits and '-', with exactly one ':'; stops at `end`.
bool IsPairText(const char* p, const char* end) {
    int colons = 0;
    for (; p != end; ++p) {
        if (*p == ':')
            ++colons;
        else if (!IsDigit(*p) && *p != '-')
            return false;
    }
    return colons == 1;
}

// The one shared "<NULL>"; never destroyed, so that it outlives every
// static that may still print a KUID at exit.
const Nimb::PString& NullTagString() {
    static const Nimb::PString* text = new Nimb::PString("<NULL>");
    return *text;
}

char* PutInt(char* p, int32_t v) { return std::to_chars(p, p + 12, v).ptr; }

}  // namespace

void KUID::Parse(const char* text, bool strict) {
    *this = NULL_KUID;
    if (!text)
        return;

    int32_t* pair[] = {&userId, &contentId};
    int32_t* triple[] = {&userId, &contentId, &version};
    auto readKuid = [&](const char* numbers) {
        ScanFields(numbers, pair, 2);
        version = userId >= 0 ? 0 : kMaxVersion;
    };
    auto readKuid2 = [&](const char* numbers) {
        ScanFields(numbers, triple, 3);
        if (static_cast<uint32_t>(userId) > kUserIdMask)
            *this = NULL_KUID;
    };

    bool matched = true;
    if (text[0] == '<' && StartsWithNoCase(text + 1, "null>")) {
        // The NULL KUID already.
    } else if (text[0] == '<' && StartsWithNoCase(text + 1, "kuid:")) {
        if (strict && !CheckBracketed(text + 6))
            return;
        readKuid(text + 6);
    } else if (text[0] == '<' && StartsWithNoCase(text + 1, "kuid2:")) {
        if (strict && !CheckBracketed2(text + 6))
            return;
        readKuid2(text + 7);
    } else if (StartsWithNoCase(text, "kuid:")) {
        if (strict && !CheckBare(text + 5))
            return;
        readKuid(text + 5);
    } else if (StartsWithNoCase(text, "kuid2:")) {
        if (strict && !CheckBare(text + 6))
            return;
        readKuid2(text + 6);
    } else {
        matched = false;
    }

    if (!matched) {
        if (strict)
            return;
        size_t len = std::strlen(text);
        if (len > 0 && IsPairText(text, text + len)) {
            readKuid(text);
        } else if (text[0] == '<' &&
                   IsPairText(text + 1, text + len - (len > 1 && text[len - 1] == '>'))) {
            readKuid(text + 1);
        } else if (std::strspn(text, "0123456789-") == len) {
            const char* p = text;
            ScanInt(p, contentId);
        } else {
            return;
        }
    }

    if (!IsValid())
        *this = NULL_KUID;
}

size_t KUID::Format(Form form, char* out) const {
    char* p = out;
    auto put = [&p](const char* s) {
        size_t n = std::strlen(s);
        std::memcpy(p, s, n);
        p += n;
    };
    if (*this == NULL_KUID) {
        put(form == Form::Tag || form == Form::Unversioned ? "<NULL>" : "NULLKUID");
        *p = '\0';
        return static_cast<size_t>(p - out);
    }
    bool versioned = form != Form::Unversioned && !VersionImplied();
    char sep = ':';
    switch (form) {
    case Form::Tag:
    case Form::Unversioned:
        put(versioned ? "<kuid2:" : "<kuid:");
        break;
    case Form::Short:
        break;
    case Form::Log:
        put(versioned ? "kuid2 " : "kuid ");
        sep = ' ';
        break;
    }
    p = PutInt(p, userId);
    *p++ = sep;
    p = PutInt(p, contentId);
    if (versioned) {
        *p++ = sep;
        p = PutInt(p, version);
    }
    if (form == Form::Tag || form == Form::Unversioned)
        *p++ = '>';
    *p = '\0';
    return static_cast<size_t>(p - out);
}

Nimb::PString KUID::GetTagString() const {
    if (*this == NULL_KUID)
        return NullTagString();
    char b[kMaxTextSize];
    return Nimb::PString(b, Format(Form::Tag, b));
}

size_t KUID::WriteTagString(char* out) const { return Format(Form::Tag, out); }

Nimb::PString KUID::GetUnversionedTagString() const {
    if (*this == NULL_KUID)
        return NullTagString();
    char b[kMaxTextSize];
    return Nimb::PString(b, Format(Form::Unversioned, b));
}

Nimb::String KUID::GetShortString() const {
    char b[kMaxTextSize];
    return Nimb::String(b, Format(Form::Short, b));
}

Nimb::String KUID::GetLogString() const {
    char b[kMaxTextSize];
    return Nimb::String(b, Format(Form::Log, b));
}

void KUID::WriteToStream(TStream& stream) const { stream.WriteKUID(*this); }

KUID KUID::ReadFromStream(TStream& stream) {
    int32_t content, word0;
    stream.ReadInt32(content, -1);
    stream.ReadInt32(word0, -1);
    KUID k;
    k.Unpack(static_cast<uint32_t>(word0), static_cast<uint32_t>(content));
    return k;
}
