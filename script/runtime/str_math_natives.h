// The built-in "Str" and "Math" natives: trimming, case, number parsing,
// tokenising and searching of script strings, and the process-wide random
// generator with its square root companion.
//
// Random generator: a signed 32-bit state (1 until seeded), stepped as
// state = (state * 31415821 + 1) mod 100000000, the product formed from
// 10000-digit halves so that it never leaves 32 bits.
#pragma once

#include <cstdint>

class GSMachine;

namespace GSRuntime {

// Seeds the generator from the clock, then registers the three "Math"
// natives and the eleven "Str" natives, in that order.
void RegisterStrMathNatives(GSMachine& machine);

// The generator's state; tests set it to get a known sequence.
std::int32_t GetRandomState();
void SetRandomState(std::int32_t state);
// Steps the generator; the new state is the value.
std::int32_t NextRandom();

}  // namespace GSRuntime
