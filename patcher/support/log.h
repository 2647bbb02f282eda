// The installer's diagnostic lines: one printf-style entry that writes each
// line to standard output (or the parent's capture pipe, as UTF-16LE), the
// analysis log, the debugger output and the registered log observers, all
// under the process-wide console lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum : uint8_t {
    LOG_STDOUT = 0x01,
    LOG_FILE = 0x02,
    LOG_DEBUGGER = 0x04,
    LOG_OBSERVERS = 0x08,
};

// Lines longer than this many characters are cut.
constexpr size_t kMaxLogLine = 65535;

void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogPrintfTo(uint8_t bits, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Wide formats take wide (char16_t) texts for %s and %c, narrow ones for %S,
// %C and %hs; the line reaches the sinks in its Windows-1252 form.
void LogPrintfW(const char16_t* format, ...);
void LogPrintfToW(uint8_t bits, const char16_t* format, ...);
void LogWrite(uint8_t bits, std::string_view text);

// The standard output in use: the capture pipe when a parent made one for
// this process, else the inherited standard output.
class ConsoleOutput {
public:
    static ConsoleOutput& Instance();
    int GetHandle() const { return handle_; }
    bool IsPipeConnected() const { return pipeConnected_; }

private:
    ConsoleOutput();
    static void CloseAtExit();

    int handle_ = -1;
    bool pipeConnected_ = false;
};

// Recursive for the owning thread.
void LockConsole();
void UnlockConsole();

// A derived observer unregisters itself before it is destroyed.
class BorinSystemLogObserver {
public:
    virtual ~BorinSystemLogObserver();
    virtual void OnLog(const std::u16string& line);
};

void RegisterLogObserver(BorinSystemLogObserver* observer);
void UnregisterLogObserver(BorinSystemLogObserver* observer);
void NotifyLogObservers(const std::u16string& text);
