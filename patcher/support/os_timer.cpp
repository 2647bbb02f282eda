// The tick clock: the monotonic clock in nanoseconds.
#include "patcher/support/os_timer.h"

#include <chrono>

namespace OS {

namespace {

// Stays 0 until GetTicks or GetTickFrequency has run once through Decide; until then
// TicksToSeconds returns 0.
float g_secondsPerTick = 0.0f;
constexpr std::uint64_t kFrequency = 1000000000ULL;

void Decide() {
    if (g_secondsPerTick == 0.0f)
        g_secondsPerTick = 1.0f / static_cast<float>(kFrequency);
}

}  // namespace

std::uint64_t GetTickFrequency() {
    Decide();
    return kFrequency;
}

std::uint64_t GetTicks() {
    Decide();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

double TicksToSeconds(std::uint64_t start, std::uint64_t end) {
    // The unsigned difference is read as signed, so an end before the start gives negative
    // seconds: start 5, end 3 gives -2 ticks, about -2e-9 seconds.
    return static_cast<double>(static_cast<std::int64_t>(end - start)) * g_secondsPerTick;
}

}  // namespace OS
