// High-resolution clock over CLOCK_MONOTONIC in nanoseconds; processor times.
#include "platform/clock.h"

#include <sys/resource.h>
#include <time.h>

namespace platform {

std::uint64_t ClockCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Joins seconds and nanoseconds into one count: 2 s and 5 ns give 2000000005.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

// Matches the nanosecond units, so counter / frequency gives seconds.
std::uint64_t ClockFrequency() { return 1000000000u; }

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    // User time plus system time of the children.
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace platform

namespace platform {

long PeakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux, ru_maxrss is already in kilobytes.
    return usage.ru_maxrss;
}

}  // namespace platform
