// The results summary printed after every command, the console's text
// conversion, and the print hook through which scripts write log lines.
#pragma once

#include <string>
#include <string_view>

class ResultsLog;

// One line per message ("<prefix><KUID> : <text>"), then
// "OK (<errors> Errors, <warnings> Warnings)" counted from the lines printed.
void PrintResultsSummary(ResultsLog& log);
// The same into a text (what PrintResultsSummary writes).
std::string FormatResultsSummary(ResultsLog& log);

// UTF-8 to the console's ANSI code page (Windows-1252): characters it lacks
// become "?"; text that is not UTF-8 keeps its ASCII and turns every other
// byte into "?".
std::string Utf8ToAnsiString(std::string_view text);

// printf-style; one "ScriptLog> " program log line, cut at 16383 characters.
void ScriptLogOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
