// High-resolution monotonic clock: a counter and its fixed frequency.
#pragma once

#include <cstdint>

namespace platform {

std::uint64_t ClockCounter();
// Counts per second of ClockCounter.
std::uint64_t ClockFrequency();

}  // namespace platform
