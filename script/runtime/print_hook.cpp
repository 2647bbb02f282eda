// The script print hook.
#include "script/runtime/print_hook.h"

#include <cstdarg>
#include <cstdio>

ScriptPrintFunction ScriptPrintHook = nullptr;

void ScriptPrint(const char* format, ...) {
    const ScriptPrintFunction hook = ScriptPrintHook;
    if (!hook)
        return;
    char line[16384];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    hook("%s", line);
}
