// Fuzzes URL splitting, scheme inference, credential hiding and escaping:
// the parts must come from the URL, and redaction must hide the credentials.
#include "patcher/support/internet_transfer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    UrlParts parts;
    const int32_t result = ParseUrl(url, parts);
    if (result != 0 && result != 5)
        std::abort();
    if (parts.port < 0 || parts.port > 0xFFFF)
        std::abort();
    if (url.find(parts.host) == std::string::npos || url.find(parts.path) == std::string::npos)
        std::abort();
    // Redaction keeps where the URL leads and hides who logs in.
    const std::string shown = RedactUrl(url);
    UrlParts hidden;
    ParseUrl(shown, hidden);
    if (hidden.host != parts.host || hidden.port != parts.port || hidden.path != parts.path)
        std::abort();
    if ((!parts.user.empty() || !parts.password.empty()) &&
        (hidden.user != "user" || hidden.password != "***"))
        std::abort();
    if (result == 0) {
        InferScheme(parts);
        ApplyDefaultPort(parts);
        if (parts.scheme.empty())
            std::abort();
    }
    const std::string escaped = EscapeUrl(url);
    for (char c : escaped)
        if (static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) > 122)
            std::abort();
    return 0;
}
