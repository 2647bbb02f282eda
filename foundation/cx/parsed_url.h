// ParsedURL: a URL split into fixed-size text fields and built back into
// text; a plain record that never allocates and cuts over-long parts.
#pragma once

#include <cstdint>

#include "engine/kernel/pstring.h"

struct ParsedURL {
    // Capacities include the NUL: 31, 63, 63, 127, 255 and 511 characters.
    char scheme[32] = {};
    char user[64] = {};
    char password[64] = {};
    char host[128] = {};
    int32_t port = 0;  // 0 = none
    char path[256] = {};
    char query[512] = {};  // with its leading '?'

    // Fills every field; never fails. Text that does not fit the pattern
    // lands in the host and path. A null text clears the record.
    void Parse(const char* text);
    // "scheme://[user[:password]@]host[:port]path[query]", "http" for an
    // empty scheme and no ":port" for port 0.
    Nimb::PString ToString() const;
};
