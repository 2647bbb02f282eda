// The kernel's pseudo-random generator: one state per object, not locked.
#pragma once

#include <cstdint>

namespace Nimb {

class Rand {
public:
    explicit Rand(std::uint32_t seed = 1) { Seed(seed); }
    void Seed(std::uint32_t seed);
    // Seeds from the clock.
    void Randomise();
    std::uint32_t Next();
    // Uniform in [low, high], both included; low when high < low.
    std::int32_t NextInt(std::int32_t low, std::int32_t high);

private:
    std::uint64_t state_;
};

}  // namespace Nimb
