// The kernel's pseudo-random generator (SplitMix64 steps).
#include "engine/kernel/rand.h"

#include "platform/clock.h"
#include "platform/process_info.h"

namespace Nimb {

// The seed is XORed into a fixed 64-bit constant, so equal seeds always give equal sequences and
// the seed only sets the low 32 bits apart.
void Rand::Seed(std::uint32_t seed) { state_ = 0x9E3779B97F4A7C15ull ^ seed; }

void Rand::Randomise() {
    state_ =
        platform::ClockCounter() ^ (static_cast<std::uint64_t>(platform::CurrentThreadId()) << 32);
}

// Each call advances the state by the same fixed step, scrambles a copy with two
// xor-shift-multiply rounds and a final xor-shift, and returns the upper 32 bits.
std::uint32_t Rand::Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
}

std::int32_t Rand::NextInt(std::int32_t low, std::int32_t high) {
    if (high <= low)
        return low;
    // The span is computed in 64 bits because the full int32 range gives 2^32. Example: NextInt(1,
    // 6) has span 6 and returns 1 + Next() % 6.
    const std::uint64_t span =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low) + 1;
    return static_cast<std::int32_t>(low + static_cast<std::int64_t>(Next() % span));
}

}  // namespace Nimb
