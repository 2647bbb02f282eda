// Named log clients of the kernel log. A line is an optional stamp
// ("%c %3.0f:%04.1f : " with the kind character, minutes and seconds), the
// text and "\r\n"; it goes to the log file, the debugger output and a sink.
#pragma once

#include "engine/kernel/ansi_string.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Nimb {

class LogClient {
public:
    enum OutputFlags : std::uint8_t { ToFile = 1, ToDebugger = 2 };
    enum FormatFlags : std::uint8_t { LineEnd = 1, TimeStamp = 2 };
    static constexpr char KindChars[6] = " !?+-";

    // One line; never fails.
    void OutputString(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const char* Name() const { return name_.Text(); }

    LogClient* next = nullptr;
    LogClient* prev = nullptr;
    String name_;
    String extra_;
    std::int32_t level = 2;
    // Index into KindChars; the owner sets it before it writes.
    std::int32_t kind = 0;
    std::atomic<bool> busy{false};
    std::uint8_t outputFlags = ToFile | ToDebugger;
    std::uint8_t formatFlags;

private:
    friend class Log;
    explicit LogClient(const char* name);
};

// Where log lines go besides the debugger output; the kernel's log
// initialisation opens one (none is open by default).
class LogFile {
public:
    virtual ~LogFile() = default;
    virtual void Write(const void* bytes, std::size_t n) = 0;
    virtual void Flush() = 0;
    virtual void Commit() = 0;
    // UTF-16 text mode: lines are converted before they are written.
    bool utf16 = false;
};

using LogSink = void (*)(const char* format, ...);

class Log {
public:
    // The first client whose name matches ignoring case, else a new one at
    // the end of the list.
    static LogClient* GetClient(const char* name);
    static std::size_t ClientCount();

    static void SetStartTime(long double seconds);
    static void SetSink(LogSink sink);
    // The log takes ownership; null closes nothing.
    static void SetFile(LogFile* file);
    static void SetTimeStampDefault(bool on);
    static void SetCommitEachLine(bool on);

    // Writes "End.\r\n" to an open log file and closes it; clients stay
    // usable for code that still writes during exit.
    static void Shutdown();
};

}  // namespace Nimb
