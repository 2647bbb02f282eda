// The script runtime's print hook: every log line of the compiler and the
// runtime goes through it; the program decides where lines end up.
#pragma once

using ScriptPrintFunction = void (*)(const char* format, ...);

// Null until the program sets it; lines are then dropped.
extern ScriptPrintFunction ScriptPrintHook;

// printf-style; hands the formatted text to the hook as the argument of "%s".
void ScriptPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
