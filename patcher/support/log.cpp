// Log line formatting, the console output with its lock, and the observers.
#include "patcher/support/log.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "patcher/support/log_file.h"
#include "patcher/support/printf_format.h"
#include "patcher/support/text_encoding.h"
#include "platform/debug_output.h"
#include "platform/named_pipe.h"

namespace {

std::recursive_mutex& ConsoleLock() {
    // Never destroyed: lines may still be logged by late exit work.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

std::set<BorinSystemLogObserver*>& Observers() {
    static auto* observers = new std::set<BorinSystemLogObserver*>;
    return *observers;
}

bool g_bIsIterating = false;

// The console and its pipe exist from static construction on, before the
// application object.
[[maybe_unused]] ConsoleOutput& g_console = ConsoleOutput::Instance();

// The line ends at its first zero and at kMaxLogLine characters.
void CutLine(std::string& line) {
    size_t zero = line.find('\0');
    if (zero != std::string::npos)
        line.resize(zero);
    if (line.size() > kMaxLogLine)
        line.resize(kMaxLogLine);
}

std::string FormatNarrow(const char* format, va_list args) {
    char small[4096];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    std::string line;
    if (n < 0) {
        line.clear();
    } else if (static_cast<size_t>(n) < sizeof small) {
        line.assign(small, static_cast<size_t>(n));
    } else {
        // One more character than the cut keeps a zero inside the text visible.
        size_t size = std::min<size_t>(static_cast<size_t>(n), kMaxLogLine + 1) + 1;
        line.resize(size);
        int m = std::vsnprintf(line.data(), size, format, again);
        line.resize(m < 0 ? 0 : std::min(static_cast<size_t>(m), size - 1));
    }
    va_end(again);
    CutLine(line);
    return line;
}

// A wide line in its Windows-1252 form; one character more than the cut
// keeps a zero inside the text visible to CutLine.
std::string FormatWide(const char16_t* format, va_list args) {
    std::string out = ToCp1252(FormatWideV(format, args, kMaxLogLine + 1));
    CutLine(out);
    return out;
}

}  // namespace

// ---- console -----------------------------------------------------------

ConsoleOutput& ConsoleOutput::Instance() {
    // Left alive for loggers in late exit work; its handle is closed at exit.
    static ConsoleOutput* console = [] {
        ConsoleLock();
        auto* c = new ConsoleOutput;
        std::atexit(&ConsoleOutput::CloseAtExit);
        return c;
    }();
    return *console;
}

ConsoleOutput::ConsoleOutput() {
    int pipe = platform::OpenOwnOutputPipe();
    if (pipe >= 0) {
        handle_ = pipe;
        pipeConnected_ = true;
    } else {
        handle_ = platform::StandardOutputHandle();
    }
}

void ConsoleOutput::CloseAtExit() {
    std::lock_guard<std::recursive_mutex> hold(ConsoleLock());
    ConsoleOutput& c = Instance();
    if (c.handle_ != -1 && c.pipeConnected_)
        platform::CloseHandle(c.handle_);
    c.handle_ = -1;
}

void LockConsole() { ConsoleLock().lock(); }

void UnlockConsole() { ConsoleLock().unlock(); }

// ---- writing -----------------------------------------------------------

void LogWrite(uint8_t bits, std::string_view text) {
    std::lock_guard<std::recursive_mutex> hold(ConsoleLock());
    if (bits & LOG_FILE) {
        if (LogFile* log = GetAnalysisLog()) {
            std::string entry(text);
            entry += "\r\n";
            log->WriteRaw(entry.data(), entry.size());
        }
    }
    std::string line(text);
    line += '\n';
    std::u16string wide = Cp1252ToWide(line);
    if (bits & LOG_DEBUGGER)
        platform::DebugOutput(line.c_str());
    if (bits & LOG_STDOUT) {
        ConsoleOutput& console = ConsoleOutput::Instance();
        if (console.IsPipeConnected()) {
            std::string bytes(wide.size() * 2, '\0');
            for (size_t i = 0; i < wide.size(); ++i) {
                bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
                bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
            }
            platform::WriteHandle(console.GetHandle(), bytes.data(), bytes.size());
        } else {
            // Keep order with text that others put through stdio.
            std::fflush(stdout);
            platform::WriteHandle(console.GetHandle(), line.data(), line.size());
        }
    }
    if (bits & LOG_OBSERVERS)
        NotifyLogObservers(wide);
}

void LogPrintf(const char* format, ...) {
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    std::string line = FormatNarrow(format, args);
    va_end(args);
    LogWrite(0xFF, line);
}

void LogPrintfTo(uint8_t bits, const char* format, ...) {
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    std::string line = FormatNarrow(format, args);
    va_end(args);
    LogWrite(bits, line);
}

void LogPrintfW(const char16_t* format, ...) {
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    std::string line = FormatWide(format, args);
    va_end(args);
    LogWrite(0xFF, line);
}

void LogPrintfToW(uint8_t bits, const char16_t* format, ...) {
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    std::string line = FormatWide(format, args);
    va_end(args);
    LogWrite(bits, line);
}

// ---- observers ---------------------------------------------------------

BorinSystemLogObserver::~BorinSystemLogObserver() {
    std::lock_guard<std::recursive_mutex> hold(ConsoleLock());
    assert(!g_bIsIterating);
    assert(Observers().find(this) == Observers().end());
}

void BorinSystemLogObserver::OnLog(const std::u16string&) {}

void RegisterLogObserver(BorinSystemLogObserver* observer) {
    std::lock_guard<std::recursive_mutex> hold(ConsoleLock());
    assert(!g_bIsIterating);
    Observers().insert(observer);
}

void UnregisterLogObserver(BorinSystemLogObserver* observer) {
    std::lock_guard<std::recursive_mutex> hold(ConsoleLock());
    assert(!g_bIsIterating);
    Observers().erase(observer);
}

void NotifyLogObservers(const std::u16string& text) {
    std::lock_guard<std::recursive_mutex> hold(ConsoleLock());
    // A line logged from inside OnLog reaches the other sinks only.
    if (g_bIsIterating)
        return;
    g_bIsIterating = true;
    for (BorinSystemLogObserver* observer : Observers())
        observer->OnLog(text);
    g_bIsIterating = false;
}
