// The fatal-error path: the text goes to the log, then to the user through
// the game's launcher ("<install>/bin/Launcher.exe --fail <text>") or, with
// no launcher, to standard error; the process then ends with exit code 1.
#pragma once

[[noreturn]] void VelmarFatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Starts the launcher with "--fail" and the text (double quotes turned into
// single quotes) as separate arguments, in the install folder; true when it started.
bool ReportFailureToLauncher(const char* text);
