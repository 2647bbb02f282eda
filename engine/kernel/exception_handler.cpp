// The kernel's assertion path.
#include "engine/kernel/exception_handler.h"

#include "engine/kernel/log.h"
#include "engine/kernel/process.h"
#include "platform/debug_break.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace Nimb {
namespace {

// Allocated once and never destroyed, so a report made while static objects are torn down still
// finds its lock; recursive, so the owning thread can enter again.
std::recursive_mutex& ReportLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

struct Pending {
    const char* file = "";
    int line = 0;
    std::string condition;
    std::string report;
};

// Per thread, so an AssertInit on one thread cannot mix its place into another thread's Assert.
thread_local Pending t_pending;

}  // namespace

// The owning thread must itself call CriticalStartup, since a recursive mutex is unlocked only by
// its owner, once per lock.
void ExceptionHandler::CriticalShutdown() { ReportLock().lock(); }

void ExceptionHandler::CriticalStartup() { ReportLock().unlock(); }

void ExceptionHandler::AssertInit(const char* file, int line, const char* condition) {
    t_pending.file = file ? file : "";
    t_pending.line = line;
    t_pending.condition = condition ? condition : "";
}

bool ExceptionHandler::Assert(const char* format, ...) {
    char message[1024] = "";
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
    }
    char line[1400];
    std::snprintf(line, sizeof line, "%s(%d) : %s : %s", t_pending.file, t_pending.line,
                  t_pending.condition.c_str(), message);
    // Recorded before logging, so LastReport has the text even without the log client.
    t_pending.report = line;
    LogClient* client = Log::GetClient("ExceptionHandler");
    if (client) {
        client->kind = 2;
        client->OutputString("%s", line);
    }
    // Assert never breaks by itself; the caller decides from this result whether to call Break.
    return Debugger::IsDebuggerAttached();
}

void ExceptionHandler::Break() {
    if (Debugger::IsDebuggerAttached())
        platform::DebugBreak();
}

const char* ExceptionHandler::LastReport() { return t_pending.report.c_str(); }

}  // namespace Nimb
