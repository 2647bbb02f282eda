// The tag code's calls into the foundation and platform services.
#include "tags/tag_deps.h"

#include <cstring>

#include "foundation/diagnostics/log.h"
#include "platform/codepage.h"

KUID ParseKUIDLenient(std::string_view text) {
    KUID k;
    // The parser wants a NUL-terminated text; short ones are copied on the stack.
    char small[64];
    if (text.size() < sizeof small) {
        std::memcpy(small, text.data(), text.size());
        small[text.size()] = 0;
        k.Parse(small, false);
        return k;
    }
    std::string copy(text);
    k.Parse(copy.c_str(), false);
    return k;
}

bool ConvertAnsiToUTF8(std::string_view in, std::string& out) {
    out = platform::Cp1252ToUtf8(in);
    return true;
}

void WriteTagLogLine(std::string_view line) {
    std::string text(line);
    VelmarLog("%s", text.c_str());
}
