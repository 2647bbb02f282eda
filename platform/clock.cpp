// High-resolution clock over CLOCK_MONOTONIC in nanoseconds.
#include "platform/clock.h"

#include <time.h>

namespace platform {

std::uint64_t ClockCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t ClockFrequency() { return 1000000000u; }

}  // namespace platform
