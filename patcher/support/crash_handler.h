// Crash handling: the process-wide crash hooks, the assertion check of the
// support layer and the crash reports ("dumps"). A report is a text file:
// the signal, the faulting address, the call stack with source lines where
// known, and the process's memory map. The fault handler writes it, numbered,
// in the log folder (log_file.h) and names it in the analysis log, with no
// allocation and no lock: everything it needs is prepared beforehand.
#pragma once

#include "patcher/support/call_stack.h"

#include <cstdint>
#include <string>

// Arms the hooks: fault signals write a report, and so does an exit through
// exit() before AllowProcessExit.
void InstallCrashHandlers(bool allowExit);
void AllowProcessExit();
bool IsConsoleCloseRequested();
// Console control types: 0 interrupt, 1 break, 2 close, 5 log-off, 6 shut-down.
// True when handled (the process goes on); with exit allowed false at once.
// Installed for SIGINT (0), SIGHUP (2) and SIGTERM (6).
bool ConsoleControlHandler(unsigned controlType);

// Writes the crash report now (once per process) and goes on.
void WriteCrashDumpNow();
// A report of another process (its status and memory map); true when the file was created.
bool WriteRemoteProcessDump(std::uint32_t processId);
void SetMiniDumpName(const std::u16string& name);
// Writes the named report once.
void WriteMiniDump();
// The name SetMiniDumpName prepared (empty when none).
std::u16string GetMiniDumpName();

// Returns when the condition holds; otherwise logs "Assertion failed: <text>"
// and the call stack, writes a report and aborts.
void AssertCondition(bool condition, const char* text);

// Logs "callstack: " with up to 64 addresses and, with symbols, one line per frame.
void PrintCallStack(bool withSymbols);
// The same from a given list of addresses (the crash path's unwound stack).
void PrintCallStackOf(const CallStackAddresses& stack, bool withSymbols);
