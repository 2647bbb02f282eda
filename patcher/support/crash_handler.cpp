// Crash hooks, assertion failures and the text crash reports written under
// the dump file names.
#include "patcher/support/crash_handler.h"

#include "patcher/support/call_stack.h"
#include "patcher/support/log.h"
#include "patcher/support/log_file.h"
#include "patcher/support/os_thread.h"
#include "patcher/support/paths.h"
#include "patcher/support/text_encoding.h"
#include "platform/crash_signals.h"
#include "platform/process_info.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

const char* SignalName(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    case SIGSYS:
        return "SIGSYS";
    default:
        return sig ? "signal" : "none (requested)";
    }
}

// Everything below runs in the fault handler: fixed buffers on the stack,
// texts prepared before the fault, and the platform's plain system calls.

constexpr int kMaxFrames = 64;
constexpr std::size_t kMaxPath = kMaxCrashLogPath + 64;

// A bounded text built in place.
struct Text {
    char bytes[kMaxPath];
    std::size_t length = 0;

    Text& Add(const char* text) {
        for (; text && *text && length + 1 < sizeof bytes; ++text)
            bytes[length++] = *text;
        bytes[length] = '\0';
        return *this;
    }
    Text& Number(unsigned long long value, unsigned base = 10) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value && n < 24);
        char out[25];
        for (int i = 0; i < n; ++i)
            out[i] = digits[n - 1 - i];
        out[n] = '\0';
        return Add(out);
    }
    Text& Signed(long long value) {
        if (value < 0) {
            Add("-");
            return Number(0ull - static_cast<unsigned long long>(value));
        }
        return Number(static_cast<unsigned long long>(value));
    }
};

// Buffered writes to one descriptor; wide writes each byte as one UTF-16LE unit.
struct Writer {
    Writer(int descriptor, bool utf16 = false) : fd(descriptor), wide(utf16) {}

    int fd;
    bool wide;
    char buffer[2048];
    std::size_t used = 0;

    void Put(const char* text) {
        for (; text && *text; ++text) {
            if (used + 2 > sizeof buffer)
                Flush();
            buffer[used++] = *text;
            if (wide)
                buffer[used++] = '\0';
        }
    }
    void Put(const Text& text) { Put(text.bytes); }
    void Flush() {
        platform::crash::Write(fd, buffer, used);
        used = 0;
    }
};

struct FrameLine {
    Writer* out;
    const char* indent;
};

// "<indent><function> [<file>:<line>]" as the call stack lines show it; the
// module is left out here, the memory map shows where each address lies.
void PutFrame(void* context, const char* function, const char* file, int line) {
    auto* f = static_cast<FrameLine*>(context);
    Text t;
    t.Add(f->indent)
        .Add(function ? function : "")
        .Add(" [")
        .Add(file ? file : "<unknown>")
        .Add(":");
    t.Signed(file ? line : -1).Add("]");
    f->out->Put(t);
}

// Creates the report under the log folder's "Velmar-57898.dmp", numbered
// "_2", "_3" ... while the name is taken; the path goes to path.
int CreateReport(const CrashLogTargets& targets, Text& path, Text& shown) {
    if (targets.folder[0])
        platform::crash::MakeFolders(targets.folder);
    for (int n = 1; n <= 100000; ++n) {
        path = Text();
        shown = Text();
        path.Add(targets.folder).Add("Velmar-").Number(kDumpId);
        shown.Add(targets.folderText).Add("Velmar-").Number(kDumpId);
        if (n > 1) {
            path.Add("_").Number(static_cast<unsigned>(n));
            shown.Add("_").Number(static_cast<unsigned>(n));
        }
        path.Add(".dmp");
        shown.Add(".dmp");
        int err = 0;
        int fd = platform::crash::CreateFile(path.bytes, targets.overwrite, &err);
        if (fd >= 0 || err != EEXIST)
            return fd;
    }
    return -1;
}

// Shows frames[i] and describes lookups[i], the same address as the symbol
// lookup takes it (see CrashFilter).
void WriteReport(int fd, const platform::CrashContext& ctx, const std::uint64_t* frames,
                 const std::uint64_t* lookups, int count) {
    Writer out{fd};
    Text t;
    t.Add("Crash report, build ")
        .Add(kBuildText)
        .Add("\nprocess: ")
        .Number(platform::CurrentProcessId());
    t.Add("\nthread: ").Number(platform::CurrentThreadId()).Add("\n");
    out.Put(t);
    t = Text();
    t.Add("signal: ")
        .Signed(ctx.signal)
        .Add(" ")
        .Add(SignalName(ctx.signal))
        .Add(" (code ")
        .Signed(ctx.code);
    t.Add(")\naddress: 0x")
        .Number(ctx.address, 16)
        .Add("\npc: 0x")
        .Number(ctx.pc, 16)
        .Add("\n\ncall stack:\n");
    out.Put(t);
    for (int i = 0; i < count; ++i) {
        t = Text();
        t.Add("  #").Number(static_cast<unsigned>(i)).Add(" 0x").Number(frames[i], 16).Add(" ");
        out.Put(t);
        FrameLine line{&out, " "};
        platform::crash::DescribeFrame(lookups[i], PutFrame, &line);
        out.Put("\n");
    }
    out.Put("\nmemory map:\n");
    out.Flush();
    platform::crash::CopySelfMaps(fd);
}

// The analysis log's part: the report's path and the call stack, appended
// through a descriptor of its own (the log's stream may be mid-write).
void WriteToAnalysisLog(const CrashLogTargets& targets, const Text& shown,
                        const std::uint64_t* frames, const std::uint64_t* lookups, int count) {
    if (!targets.analysisLog[0])
        return;
    int fd = platform::crash::OpenForAppend(targets.analysisLog);
    if (fd < 0)
        return;
    Writer out{fd, targets.analysisUtf16};
    out.Put("CreateMiniDump: ");
    out.Put(shown);
    out.Put("\r\ncallstack: ");
    for (int i = 0; i < count; ++i) {
        Text t;
        t.Number(frames[i], 16).Add(" ");
        out.Put(t);
    }
    out.Put("\r\n");
    for (int i = 0; i < count; ++i) {
        FrameLine line{&out, "  "};
        platform::crash::DescribeFrame(lookups[i], PutFrame, &line);
        out.Put("\r\n");
    }
    out.Flush();
    platform::crash::Close(fd);
}

// Runs in the fault handler (and for the reports asked for without a fault):
// it allocates nothing and takes no lock, so a fault while another thread
// holds the heap's lock, or the console lock, still gets its report out.
void CrashFilter(const platform::CrashContext& ctx) {
    if (g_dumpWritten.exchange(true))
        return;
    std::uint64_t frames[kMaxFrames + 8];
    int count = platform::UnwindFrames(frames, kMaxFrames + 8);
    // From a fault, the report starts at the faulting instruction, not in the
    // handler; a report asked for starts at the one who asked (frame 0 is this
    // function, 1 WriteCrashDumpNow).
    int first = ctx.signal ? 1 : 2;
    bool atFault = false;
    for (int i = 0; ctx.pc && i < count; ++i) {
        if (frames[i] == ctx.pc) {
            first = i;
            atFault = true;
            break;
        }
    }
    first = std::min(first, count);
    const int shownCount = std::min(count - first, kMaxFrames);
    // Return addresses are looked up one byte back, inside their calls. The
    // faulting instruction is where it is, so it goes in one byte on: one
    // byte back, a fault at a function's first instruction would be named
    // after whatever precedes the function.
    std::uint64_t lookups[kMaxFrames];
    std::copy(frames + first, frames + first + shownCount, lookups);
    if (atFault && shownCount > 0)
        ++lookups[0];
    platform::crash::ResolveFrames(lookups, shownCount);
    const CrashLogTargets& targets = GetCrashLogTargets();
    Text path, shown;
    int fd = CreateReport(targets, path, shown);
    if (fd >= 0) {
        WriteReport(fd, ctx, frames + first, lookups, shownCount);
        platform::crash::Close(fd);
    }
    WriteToAnalysisLog(targets, shown, frames + first, lookups, shownCount);
}

void CrashExitHook() {
    if (g_armed)
        WriteCrashDumpNow();
}

}  // namespace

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

void WriteCrashDumpNow() {
    platform::CrashContext ctx;
    CrashFilter(ctx);
}

bool WriteRemoteProcessDump(std::uint32_t processId) {
    std::u16string name;
    std::string path;
    BuildLogPath(Cp1252ToWide(std::string("borin-remote-v") + kBuildText + ".dmp"), nullptr, name);
    if (!BorinUtil::ToFileSystemPath(name, path))
        return false;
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
        static std::mutex lock;  // localtime shares one result
        std::lock_guard<std::mutex> g(lock);
        if (const std::tm* t = std::localtime(&now))
            local = *t;
    }
    std::snprintf(g_dumpName, sizeof g_dumpName, "%s-v%s-%i.%02i.%02i-%02i.%02i.%02i.dmp",
                  ToCp1252(name).c_str(), kBuildText, local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::u16string GetMiniDumpName() { return Cp1252ToWide(g_dumpName); }

void WriteMiniDump() {
    if (!g_dumpName[0] || g_namedDumpWritten.exchange(true))
        return;
    std::uint64_t frames[kMaxFrames + 1];
    const int count = platform::UnwindFrames(frames, kMaxFrames + 1);
    const int skip = std::min(count, 1);  // this function
    int fd = platform::crash::CreateFile(g_dumpName, true, nullptr);
    if (fd < 0)
        return;
    platform::CrashContext ctx;
    const int shownCount = std::min(count - skip, kMaxFrames);
    platform::crash::ResolveFrames(frames + skip, shownCount);
    WriteReport(fd, ctx, frames + skip, frames + skip, shownCount);
    platform::crash::Close(fd);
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
        std::snprintf(one, sizeof one, "%llx ",
                      static_cast<unsigned long long>(stack.addresses[i]));
        text += one;
        // The line holds as many addresses as fit in 510 characters.
        if (text.size() > 510)
            break;
    }
    if (text.size() > 511)
        text.resize(511);  // what a 512-byte line buffer holds
    LogPrintf("callstack: %s", text.c_str());
    if (withSymbols) {
        std::vector<CallStackFrame> frames;
        ResolveCallStack(stack, frames);
        for (const CallStackFrame& f : frames)
            LogPrintf("  %s %s [%s:%d]", f.module.c_str(), f.function.c_str(), f.file.c_str(),
                      f.line);
    }
    ReleaseSymbols(true);
    UnlockConsole();
}

void PrintCallStack(bool withSymbols) {
    CallStackAddresses stack;
    CaptureCallStack(stack, 2, 64);
    PrintCallStackOf(stack, withSymbols);
}
