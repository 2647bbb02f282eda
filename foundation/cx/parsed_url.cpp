// ParsedURL: splitting a URL text into its fields and printing it back.
#include "foundation/cx/parsed_url.h"

#include <cstring>
#include <string>

namespace {

// Copies at most `cap - 1` characters of [begin, end) and a NUL.
template <size_t N>
void CutTo(char (&field)[N], const char* begin, const char* end) {
    size_t n = static_cast<size_t>(end - begin);
    if (n > N - 1)
        n = N - 1;
    std::memcpy(field, begin, n);
    field[n] = '\0';
}

// The first of `stops` at or after p, or the terminating NUL.
const char* ScanTo(const char* p, const char* stops) {
    while (*p && !std::strchr(stops, *p))
        ++p;
    return p;
}

}  // namespace

void ParsedURL::Parse(const char* text) {
    *this = ParsedURL();
    if (!text)
        return;
    const char* start = text;
    const char* at = ScanTo(start, ":@/");
    if (at[0] == ':' && at[1] == '/' && at[2] == '/') {
        CutTo(scheme, start, at);
        start = at + 3;
        at = ScanTo(start, ":@/");
    }
    if (*at == ':' || *at == '@') {
        // User information only when an '@' comes before the path.
        if (*ScanTo(at, "@/") == '@') {
            const char first = *at;
            CutTo(user, start, at);
            start = at + 1;
            at = ScanTo(start, ":@/");
            if (first == ':' && *at == '@') {
                CutTo(password, start, at);
                start = at + 1;
                at = ScanTo(start, ":/");
            }
        }
    }
    CutTo(host, start, at);
    if (*at == ':') {
        ++at;
        uint32_t value = 0;
        // No sign and no range check: the digits wrap like the original's.
        while (*at >= '0' && *at <= '9')
            value = value * 10 + static_cast<uint32_t>(*at++ - '0');
        port = static_cast<int32_t>(value);
    }
    const char* mark = std::strchr(at, '?');
    if (mark) {
        CutTo(path, at, mark);
        CutTo(query, mark, mark + std::strlen(mark));
    } else {
        CutTo(path, at, at + std::strlen(at));
    }
}

Nimb::PString ParsedURL::ToString() const {
    std::string out = scheme[0] ? scheme : "http";
    out += "://";
    if (user[0]) {
        out += user;
        if (password[0]) {
            out += ':';
            out += password;
        }
        out += '@';
    }
    out += host;
    if (port != 0)
        out += ':' + std::to_string(port);
    out += path;
    out += query;
    return Nimb::PString(out.c_str(), out.size());
}
