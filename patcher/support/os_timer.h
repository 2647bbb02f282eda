// The tick clock of the OS layer (waitable timers are in os_handle.h).
#pragma once

#include <cstdint>

namespace OS {

// Decides the tick source on first use.
std::uint64_t GetTickFrequency();
std::uint64_t GetTicks();
// (end - start) x seconds per tick, the factor in single precision; 0 before the source is decided.
double TicksToSeconds(std::uint64_t start, std::uint64_t end);

}  // namespace OS
