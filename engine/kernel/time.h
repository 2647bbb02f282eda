// Kernel clock: seconds from the high-resolution counter, milliseconds, delays.
#pragma once

#include <cstdint>

namespace Nimb {

// The counter divided by the frequency that start-up read once.
long double GetSeconds();

namespace Time {

std::uint32_t Ms();
long double GetSeconds();
void Delay(std::uint32_t ms);

}  // namespace Time

}  // namespace Nimb
