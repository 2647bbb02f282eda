// Debugger output stand-in.
#include "platform/debug_output.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

// The variable is read on every call, so setting or clearing it at run time takes effect with the
// next message.
bool DebugOutputEnabled() { return std::getenv("VELMAR_DEBUG_OUTPUT") != nullptr; }

void DebugOutput(const char* text) {
    if (text && DebugOutputEnabled())
        std::fputs(text, stderr);
}

}  // namespace platform
