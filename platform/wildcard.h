// Wildcard matching of names: "*" matches any run of characters, "?" any one
// character, everything else itself.
#pragma once

namespace platform {

enum class WildcardCase { kExact, kIgnoreAscii };

// Whether the whole name matches the whole pattern; linear in practice, with
// one back-tracking point for the last "*" seen.
bool WildcardMatch(const char* pattern, const char* name, WildcardCase mode);

}  // namespace platform
