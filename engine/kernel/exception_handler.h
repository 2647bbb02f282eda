// The kernel's assertion path: record where, report the condition and the
// message through the "ExceptionHandler" log client, and stop in a debugger
// when one is attached. Reports are serialised between CriticalShutdown and
// CriticalStartup.
#pragma once

namespace Nimb {

class ExceptionHandler {
public:
    // Enters the section in which one thread reports (re-entrant).
    static void CriticalShutdown();
    // Leaves it.
    static void CriticalStartup();
    // Records the place and the condition of the next Assert on this thread.
    static void AssertInit(const char* file, int line, const char* condition);
    // Reports the recorded condition with a printf-style message; true when a
    // debugger is attached and the caller should Break.
    static bool Assert(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Stops in an attached debugger; nothing without one.
    static void Break();
    // The text of the last report on this thread (for tests and crash notes).
    static const char* LastReport();
};

}  // namespace Nimb
