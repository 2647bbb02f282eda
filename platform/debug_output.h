// Debugger output: standard error when VELMAR_DEBUG_OUTPUT is set, else nothing.
#pragma once

namespace platform {

void DebugOutput(const char* text);
bool DebugOutputEnabled();

}  // namespace platform
