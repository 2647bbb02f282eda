// Wildcard matching of names.
#include "platform/wildcard.h"

#include "platform/ascii.h"

namespace platform {

// Greedy matching with a single back-tracking point. On a mismatch after a "*", the star takes one
// more name character and matching restarts just past it. For "a*c" on "abbc", the "c" fails at
// "bbc" and then "bc", and matches at "c".
bool WildcardMatch(const char* pattern, const char* name, WildcardCase mode) {
    auto same = [mode](char p, char n) {
        return mode == WildcardCase::kIgnoreAscii ? AsciiLower(p) == AsciiLower(n) : p == n;
    };
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern && (*pattern == '?' || same(*pattern, *name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end match the empty rest, so "ab*" matches "ab".
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

}  // namespace platform
