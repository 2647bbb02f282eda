// Crash hooks, assertion failures and the text crash reports written under
// the dump file names.
#include "patcher/support/crash_handler.h"

#include "patcher/support/call_stack.h"
#include "patcher/support/log.h"
#include "patcher/support/os_thread.h"
#include "patcher/support/text_encoding.h"
#include "platform/crash_signals.h"
#include "platform/process_info.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

constexpr int kDumpId = 57898;
constexpr const char* kBuildText = "35673";

std::atomic<bool> g_exitAllowed{true};
std::atomic<bool> g_armed{false};
std::atomic<bool> g_closeRequested{false};
std::atomic<bool> g_dumpWritten{false};
std::atomic<bool> g_namedDumpWritten{false};
std::atomic<bool> g_hooksInstalled{false};
char g_dumpName[256];

// The first free name: name.ext, then name_2.ext, name_3.ext ...
std::string FreeDumpPath(const std::string& name) {
    std::error_code ec;
    if (!std::filesystem::exists(name, ec))
        return name;
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (int n = 2;; ++n) {
        std::string candidate = stem + "_" + std::to_string(n) + "." + ext;
        if (!std::filesystem::exists(candidate, ec))
            return candidate;
    }
}

const char* SignalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    default: return sig ? "signal" : "none (requested)";
    }
}

bool WriteReport(const std::string& path, const platform::CrashContext& ctx,
                 const CallStackAddresses& stack) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::fprintf(f, "Crash report, build %s\n", kBuildText);
    std::fprintf(f, "process: %u\nthread: %u\n", platform::CurrentProcessId(), platform::CurrentThreadId());
    std::fprintf(f, "signal: %d %s (code %d)\n", ctx.signal, SignalName(ctx.signal), ctx.code);
    std::fprintf(f, "address: 0x%llx\npc: 0x%llx\n", static_cast<unsigned long long>(ctx.address),
                 static_cast<unsigned long long>(ctx.pc));
    std::fprintf(f, "\ncall stack:\n");
    std::vector<CallStackFrame> frames;
    ResolveCallStack(stack, frames);
    for (std::size_t i = 0; i < frames.size(); ++i)
        std::fprintf(f, "  #%zu 0x%llx %s %s [%s:%d]\n", i, static_cast<unsigned long long>(stack.addresses[i]),
                     frames[i].module.c_str(), frames[i].function.c_str(), frames[i].file.c_str(),
                     frames[i].line);
    std::fprintf(f, "\nmemory map:\n%s", platform::ReadSelfMaps().c_str());
    std::fclose(f);
    return true;
}

// Unwinds the calling thread; through the signal frame when called from the fault handler.
CallStackAddresses CurrentStack(std::uint32_t skip) {
    CallStackAddresses stack;
    CaptureCallStack(stack, skip, 64);
    return stack;
}

void CrashFilter(const platform::CrashContext& ctx) {
    if (g_dumpWritten.exchange(true))
        return;
    CallStackAddresses stack = CurrentStack(ctx.signal ? 1 : 4);
    // From a fault, the report starts at the faulting instruction, not in the handler.
    for (std::size_t i = 0; ctx.pc && i < stack.addresses.size(); ++i) {
        if (stack.addresses[i] == ctx.pc) {
            stack.addresses.erase(stack.addresses.begin(), stack.addresses.begin() + static_cast<long>(i));
            stack.count = static_cast<std::uint16_t>(stack.addresses.size());
            break;
        }
    }
    const std::string path = FreeDumpPath("Velmar-" + std::to_string(kDumpId) + ".dmp");
    WriteReport(path, ctx, stack);
}

void CrashExitHook() {
    if (g_armed)
        WriteCrashDumpNow();
}

} // namespace

void InstallCrashHandlers(bool allowExit) {
    g_exitAllowed = allowExit;
    g_armed = true;
    platform::InstallCrashSignals(CrashFilter);
    platform::InstallConsoleSignals(ConsoleControlHandler);
    if (!g_hooksInstalled.exchange(true))
        std::atexit(CrashExitHook);
}

void AllowProcessExit() {
    g_armed = false;
    g_exitAllowed = true;
}

bool IsConsoleCloseRequested() { return g_closeRequested; }

bool ConsoleControlHandler(unsigned controlType) {
    LogPrintf("Console Window event handler called for CtrlType=%u", controlType);
    if (g_exitAllowed) {
        g_armed = false;
        return false;
    }
    g_closeRequested = true;
    if (controlType > 1)
        while (!g_exitAllowed)
            OS::SleepMs(1000);
    return true;
}

void ShowConsoleWindow(bool) {}

void DisableConsoleClose() {}

void WriteCrashDumpNow() {
    platform::CrashContext ctx;
    CrashFilter(ctx);
}

bool WriteRemoteProcessDump(std::uint32_t processId) {
    const std::string path = FreeDumpPath(std::string("borin-remote-v") + kBuildText + ".dmp");
    std::ofstream out(path);
    if (!out)
        return false;
    const std::string dir = "/proc/" + std::to_string(processId);
    for (const char* part : {"/status", "/maps"}) {
        std::ifstream in(dir + part);
        out << part + 1 << ":\n" << in.rdbuf() << "\n";
    }
    return true;
}

void SetMiniDumpName(const std::u16string& name) {
    // Under a debugger, faults go to the debugger instead.
    if (platform::IsDebuggerAttached())
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    {
        static std::mutex lock; // localtime shares one result
        std::lock_guard<std::mutex> g(lock);
        if (const std::tm* t = std::localtime(&now))
            local = *t;
    }
    std::snprintf(g_dumpName, sizeof g_dumpName, "%s-v%s-%i.%02i.%02i-%02i.%02i.%02i.dmp", ToCp1252(name).c_str(),
                  kBuildText, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec);
}

std::u16string GetMiniDumpName() { return Cp1252ToWide(g_dumpName); }

void WriteMiniDump() {
    if (!g_dumpName[0] || g_namedDumpWritten.exchange(true))
        return;
    platform::CrashContext ctx;
    WriteReport(g_dumpName, ctx, CurrentStack(2));
}

void AssertCondition(bool condition, const char* text) {
    if (condition)
        return;
    LockConsole();
    LogPrintf("Assertion failed: %s", text ? text : "");
    WriteCrashDumpNow();
    PrintCallStack(true);
    UnlockConsole();
    std::abort();
}

void PrintCallStackOf(const CallStackAddresses& stack, bool withSymbols) {
    LockConsole();
    AcquireSymbols();
    std::string text;
    for (std::uint16_t i = 0; i < stack.count; ++i) {
        char one[32];
        std::snprintf(one, sizeof one, "%llx ", static_cast<unsigned long long>(stack.addresses[i]));
        text += one;
        // The line holds as many addresses as fit in 510 characters.
        if (text.size() > 510)
            break;
    }
    if (text.size() > 511)
        text.resize(511); // what a 512-byte line buffer holds
    LogPrintf("callstack: %s", text.c_str());
    if (withSymbols) {
        std::vector<CallStackFrame> frames;
        ResolveCallStack(stack, frames);
        for (const CallStackFrame& f : frames)
            LogPrintf("  %s %s [%s:%d]", f.module.c_str(), f.function.c_str(), f.file.c_str(), f.line);
    }
    ReleaseSymbols(true);
    UnlockConsole();
}

void PrintCallStack(bool withSymbols) {
    CallStackAddresses stack;
    CaptureCallStack(stack, 2, 64);
    PrintCallStackOf(stack, withSymbols);
}
