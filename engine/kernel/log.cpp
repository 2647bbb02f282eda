// The kernel log and its clients.
#include "engine/kernel/log.h"

#include "engine/kernel/time.h"
#include "platform/debug_output.h"

#include <cmath>
#include <mutex>
#include <string>

namespace Nimb {

namespace {

// Shared by every client: the client list is guarded by listLock and the file by fileLock, while
// the sink, start time, stamp default and commit flag are atomics read without a lock.
struct LogState {
    // Circular list; the head holds the count.
    std::mutex listLock;
    // Head of a circular doubly linked list; having no null end, it is walked by count rather than
    // until null.
    LogClient* first = nullptr;
    std::size_t count = 0;
    LogFile* file = nullptr;
    std::mutex fileLock;
    std::atomic<LogSink> sink{nullptr};
    std::atomic<double> startTime{0};
    std::atomic<bool> stampDefault{true};
    std::atomic<bool> commit{true};
};

LogState& State() {
    // Never destroyed: lines may be written during exit.
    static LogState* state = new LogState;
    return *state;
}

// Decodes UTF-8 into UTF-16 code units. A lead byte whose continuation bytes would run past n is
// taken alone as the code point of its own value. For example, bytes 0xC3 0xA9 give
// ((0x03)<<6)|0x29 = 0xE9.
std::u16string Utf16(const char* text, std::size_t n) {
    std::u16string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        std::size_t len = 1;
        if (c >= 0xC0 && c < 0xE0 && i + 1 < n)
            cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu), len = 2;
        else if (c >= 0xE0 && c < 0xF0 && i + 2 < n)
            cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu),
            len = 3;
        else if (c >= 0xF0 && i + 3 < n)
            cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) |
                 ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu),
            len = 4;
        i += len;
        // Values above the basic plane become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
        if (cp >= 0x10000 && cp < 0x110000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            // Decoded values at or above 0x110000 are replaced by U+FFFD.
            out += static_cast<char16_t>(cp < 0x10000 ? cp : 0xFFFD);
        }
    }
    return out;
}

// In UTF-16 mode each code unit is written as two bytes, low byte first. Both callers hold
// fileLock while calling it.
void WriteToFile(LogFile* file, const char* text, std::size_t n) {
    if (file->utf16) {
        const std::u16string wide = Utf16(text, n);
        std::string bytes;
        for (char16_t u : wide) {
            bytes += static_cast<char>(u & 0xFF);
            bytes += static_cast<char>(u >> 8);
        }
        file->Write(bytes.data(), bytes.size());
    } else {
        file->Write(text, n);
    }
}

}  // namespace

// Every client starts with LineEnd. TimeStamp follows the log-wide default at the moment the
// client is made, so SetTimeStampDefault affects only clients made afterwards.
LogClient::LogClient(const char* name)
    : name_(name), formatFlags(LineEnd | (State().stampDefault ? TimeStamp : 0)) {}

void LogClient::OutputString(const char* format, ...) {
    LogState& st = State();
    String line;
    if (formatFlags & TimeStamp) {
        const double start = st.startTime.load();
        // Until SetStartTime stores a non-zero start, the stamp shows zero elapsed time.
        const double elapsed = start != 0 ? static_cast<double>(GetSeconds() - start) : 0.0;
        // Whole minutes, as an integer: never "-0".
        const double minutes = static_cast<double>(std::lrint(elapsed / 60.0 - 0.5));
        // For example, 90 s elapsed gives lrint(1.5 - 0.5) = 1 minute and 30.0 seconds, stamped as
        // "  1:30.0".
        const double seconds = elapsed - 60.0 * minutes;
        // A kind outside 0..4 is stamped as a space.
        const char c = kind >= 0 && kind < 5 ? KindChars[kind] : ' ';
        line.Addf("%c %3.0f:%04.1f : ", c, minutes, seconds);
    }
    va_list args;
    va_start(args, format);
    line.AddfV(format, args);
    va_end(args);
    if (formatFlags & LineEnd)
        line.Ins("\r\n", line.Length());

    // The file is checked again under fileLock because SetFile or Shutdown may replace or close it
    // after the unlocked check. While busy is set, the file write is skipped.
    if ((outputFlags & ToFile) && st.file) {
        std::lock_guard guard(st.fileLock);
        if (st.file && !busy.exchange(true)) {
            WriteToFile(st.file, line.Text(), line.Length());
            // With commit on, which is the default, each line is flushed and committed before
            // fileLock is released.
            if (st.commit) {
                st.file->Flush();
                st.file->Commit();
            }
            busy = false;
        }
    }
    if (outputFlags & ToDebugger)
        platform::DebugOutput(line.Text());
    // The finished line is passed as a "%s" argument, so a '%' in it is not read as a format
    // again.
    if (LogSink sink = st.sink.load())
        sink("%s", line.Text());
}

// A null name is treated as "". Nothing here deletes a client, so the returned pointer stays
// usable, even after Shutdown.
LogClient* Log::GetClient(const char* name) {
    LogState& st = State();
    const char* wanted = name ? name : "";
    std::lock_guard guard(st.listLock);
    LogClient* c = st.first;
    for (std::size_t i = 0; i < st.count; ++i, c = c->next)
        if (c->name_.EqualsIgnoreCase(wanted))
            return c;
    auto* client = new LogClient(wanted);
    // The first client links to itself in both directions. Later clients go before the head, which
    // is the tail of the circle.
    if (!st.first) {
        client->next = client->prev = client;
        st.first = client;
    } else {
        LogClient* last = st.first->prev;
        client->prev = last;
        client->next = st.first;
        last->next = client;
        st.first->prev = client;
    }
    ++st.count;
    return client;
}

std::size_t Log::ClientCount() {
    LogState& st = State();
    std::lock_guard guard(st.listLock);
    return st.count;
}

// Stored as double. Zero means no start time is set.
void Log::SetStartTime(long double seconds) { State().startTime = static_cast<double>(seconds); }

void Log::SetSink(LogSink sink) { State().sink = sink; }

// Any earlier file is deleted under fileLock, so no line is mid-write to it. After a null, lines
// reach only the debugger and the sink.
void Log::SetFile(LogFile* file) {
    LogState& st = State();
    std::lock_guard guard(st.fileLock);
    delete st.file;
    st.file = file;
}

void Log::SetTimeStampDefault(bool on) { State().stampDefault = on; }

void Log::SetCommitEachLine(bool on) { State().commit = on; }

// Later OutputString calls find no file and go only to the debugger output and the sink.
void Log::Shutdown() {
    LogState& st = State();
    std::lock_guard guard(st.fileLock);
    if (st.file) {
        WriteToFile(st.file, "End.\r\n", 6);
        st.file->Flush();
        delete st.file;
        st.file = nullptr;
    }
    // The clients stay: static destructors that run after this still hold
    // and write through them.
}

}  // namespace Nimb
