// High-resolution monotonic clock: a counter and its fixed frequency; the
// processor time of this process and of its children.
#pragma once

#include <cstdint>

namespace platform {

std::uint64_t ClockCounter();
// Counts per second of ClockCounter.
std::uint64_t ClockFrequency();

// Processor time in seconds (user and system) used so far by every thread of
// this process, and by its children that have ended and been waited for.
double ProcessCpuSeconds();
double ChildrenCpuSeconds();

// The largest resident set in kilobytes so far of this process.
long PeakResidentKb();

}  // namespace platform
