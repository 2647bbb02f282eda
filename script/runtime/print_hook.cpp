// The script print hook.
#include "script/runtime/print_hook.h"

#include <cstdarg>
#include <cstdio>
#include <string>

ScriptPrintFunction ScriptPrintHook = nullptr;

void ScriptPrint(const char* format, ...) {
    // The hook is read once, so the whole call goes to one function; with no hook set the line is
    // dropped before any formatting.
    const ScriptPrintFunction hook = ScriptPrintHook;
    if (!hook)
        return;
    char line[16384];
    va_list args;
    va_start(args, format);
    va_list again;
    // A second copy of the argument list is taken before the first vsnprintf consumes args,
    // because a consumed list cannot be walked again for the longer retry.
    va_copy(again, args);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs; 20000 characters give a 20001-byte string
    // here.
    if (n >= static_cast<int>(sizeof line)) {
        // Long reports (a whole message queue) go out whole.
        std::string text(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        va_end(again);
        hook("%s", text.c_str());
        return;
    }
    va_end(again);
    hook("%s", line);
}
