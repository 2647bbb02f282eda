// VelmarLog and VelmarLogError over the engine log client, and the main-thread record.
#include "foundation/diagnostics/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/log.h"
#include "engine/kernel/process.h"

namespace {

// Zero until RecordMainThread stores an id, so until then IsMainThread is true only on a thread
// whose id is 0.
std::atomic<std::uint32_t> gMainThread{0};

// The sink used for "-nimblog": each call prints its line and flushes at once.
void WriteToStandardOutput(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

// The line is formatted here and then passed as "%s", so a '%' in the finished text is not read
// again as a format.
void WriteLine(const char* format, va_list args) {
    Nimb::String text;
    text.AddfV(format, args);
    Nimb::LogClient* client = ProgramLogClient();
    // Set on every line, so VelmarLog and VelmarLogError write at the same level, 2.
    client->level = 2;
    client->OutputString("%s", text.Text());
}

}  // namespace

Nimb::LogClient* ProgramLogClient() {
    // The static is initialised once, so GetClient runs only on the first call.
    static Nimb::LogClient* client = Nimb::Log::GetClient("Velmar");
    return client;
}

void RouteProgramLog(bool toStandardOutput) {
    // Obtains the client before the sink is changed.
    ProgramLogClient();
    Nimb::Log::SetSink(toStandardOutput ? WriteToStandardOutput : nullptr);
}

void VelmarLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(format, args);
    va_end(args);
}

void VelmarLogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(format, args);
    va_end(args);
}

std::uint32_t RecordMainThread() {
    std::uint32_t id = Nimb::ThreadInfo::GetCurrentId();
    // Relaxed order: only the id is published, with no other data that depends on it.
    gMainThread.store(id, std::memory_order_relaxed);
    return id;
}

bool IsMainThread() {
    return Nimb::ThreadInfo::GetCurrentId() == gMainThread.load(std::memory_order_relaxed);
}
