// Kernel clock.
#include "engine/kernel/time.h"

#include "engine/kernel/kernel.h"
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace Nimb {

long double GetSeconds() {
    // long double keeps precision for large counter values.
    return static_cast<long double>(platform::ClockCounter()) /
           static_cast<long double>(Kernel::CounterFrequency());
}

namespace Time {

std::uint32_t Ms() {
    // The counter is divided by whole ticks per millisecond. With a frequency of 10,000,000 that
    // is 10,000 ticks. The result is cut to 32 bits and so wraps around.
    return static_cast<std::uint32_t>(platform::ClockCounter() /
                                      (Kernel::CounterFrequency() / 1000));
}

long double GetSeconds() { return Nimb::GetSeconds(); }

// The thread sleeps for at least ms milliseconds.
void Delay(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace Time

}  // namespace Nimb
