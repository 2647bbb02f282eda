// Tests of the kernel log clients.
#include "engine/kernel/log.h"
#include "engine/kernel/time.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

using Nimb::Log;
using Nimb::LogClient;

namespace {

// Collects every line the Capture sink receives; each section clears it first so an expectation
// sees only the latest output.
std::string g_lines;

// Printf-style sink handed to Log::SetSink; it formats into a 4096-byte buffer, where vsnprintf
// cuts longer text short, and appends the result.
void Capture(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buf[4096];
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    g_lines += buf;
}

// Log file that appends every written byte to a string the test owns, so the exact bytes,
// including their width, can be compared; the wide flag goes into utf16 and commits counts Commit
// calls.
struct MemoryFile : Nimb::LogFile {
    explicit MemoryFile(std::string* out, bool wide) : out_(out) { utf16 = wide; }
    void Write(const void* bytes, std::size_t n) override {
        out_->append(static_cast<const char*>(bytes), n);
    }
    void Flush() override {}
    void Commit() override { ++commits; }
    std::string* out_;
    int commits = 0;
};

// Builds the expected prefix: kind character, minutes right-aligned in three places with no
// decimals, seconds zero-padded to four places with one decimal, then " : ". Stamp('?', 0, 0.0)
// gives "?   0:00.0 : ", thirteen characters, so the fourteenth is the message's first.
std::string Stamp(char kind, double minutes, double seconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%c %3.0f:%04.1f : ", kind, minutes, seconds);
    return buf;
}

}  // namespace

TEST(Log, GetClientIgnoresCaseAndStartUpMadeTheKernelClients) {
    LogClient* v = Log::GetClient("Velmar");
    EXPECT_EQ(Log::GetClient("velmar"), v);
    EXPECT_EQ(Log::GetClient("VELMAR"), v);
    EXPECT_STREQ(v->Name(), "Velmar");
    EXPECT_NE(Log::GetClient("ExceptionHandler"), v);
    // Counted after the mixed-case lookups; the lookups below name clients start-up made, so they
    // must find them rather than add new ones.
    const std::size_t count = Log::ClientCount();
    Log::GetClient("exceptionhandler");
    Log::GetClient("packedheap");
    EXPECT_EQ(Log::ClientCount(), count);
    EXPECT_EQ(v->level, 2);
    EXPECT_EQ(v->outputFlags, LogClient::ToFile | LogClient::ToDebugger);
    EXPECT_EQ(v->formatFlags, LogClient::LineEnd | LogClient::TimeStamp);
}

TEST(Log, LineFormat) {
    g_lines.clear();
    Log::SetSink(Capture);
    LogClient* c = Log::GetClient("LineFormatClient");
    c->formatFlags = LogClient::LineEnd | LogClient::TimeStamp;
    // The expected stamps show kind 2 printed as '?' and, further down, kind 3 as '+'.
    c->kind = 2;
    c->OutputString("Owner> %s %d", "busy", 3);
    EXPECT_EQ(g_lines, Stamp('?', 0, 0.0) + "Owner> busy 3\r\n");
    EXPECT_EQ(g_lines.substr(0, 14), "?   0:00.0 : O");

    g_lines.clear();
    c->formatFlags = LogClient::LineEnd;
    c->kind = 0;
    c->OutputString("plain");
    EXPECT_EQ(g_lines, "plain\r\n");

    g_lines.clear();
    c->formatFlags = 0;
    // With no flags, empty text produces nothing at all, not even a line end.
    c->OutputString("%s", "");
    EXPECT_EQ(g_lines, "");

    // 125 s after the start: minutes 2, seconds 5.0.
    g_lines.clear();
    c->formatFlags = LogClient::TimeStamp;
    c->kind = 3;
    Log::SetStartTime(Nimb::GetSeconds() - 125.0L);
    c->OutputString("t");
    Log::SetStartTime(0);
    // Only nine characters are compared because the tenths digit depends on the time spent between
    // GetSeconds and the output.
    EXPECT_EQ(g_lines.substr(0, 9), "+   2:05.");
    // Removing the sink keeps later log output out of g_lines.
    Log::SetSink(nullptr);
}

TEST(Log, FileGetsLinesAndEndOnShutdown) {
    std::string bytes;
    auto* file = new MemoryFile(&bytes, true);
    Log::SetFile(file);
    LogClient* c = Log::GetClient("FileClient");
    c->formatFlags = LogClient::LineEnd;
    c->outputFlags = LogClient::ToFile;
    // The expected bytes hold two bytes per character, low byte first: the two-byte input sequence
    // becomes one unit and the CR LF is widened too, eight bytes for four characters.
    c->OutputString("h\xC3\xA9");
    EXPECT_EQ(bytes, std::string("h\0\xE9\0\r\0\n\0", 8));
    // One commit follows the one line written.
    EXPECT_EQ(file->commits, 1);

    c->outputFlags = LogClient::ToDebugger;
    c->OutputString("not in the file");
    EXPECT_EQ(bytes.size(), 8u);

    bytes.clear();
    auto* narrow = new MemoryFile(&bytes, false);
    Log::SetFile(narrow);
    const std::size_t clients = Log::ClientCount();
    // The closing line goes to the file set last, one byte per character because that file is
    // narrow.
    Log::Shutdown();
    EXPECT_EQ(bytes, "End.\r\n");
    // Writers during exit keep working; nothing reaches a closed file.
    c->outputFlags = LogClient::ToFile;
    c->OutputString("late");
    EXPECT_EQ(bytes, "End.\r\n");
    // Shutdown leaves the clients in place: the count is unchanged and c still accepts output.
    EXPECT_EQ(Log::ClientCount(), clients);
}
