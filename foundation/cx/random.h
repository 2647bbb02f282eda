// The program's own pseudo-random numbers: one process-wide xorshift128
// generator seeded from the millisecond clock on first use.
#pragma once

#include <cstdint>

struct XorShift128 {
    uint32_t x = 123456789, y = 362436069, z = 521288629, w = 88675123;

    // Mixes the clock into the state, so reseeding keeps earlier entropy; w
    // is forced odd so the state is never all zero.
    void Seed(int64_t ms);
    uint32_t Next();
};

uint32_t RandomUInt32();
void ReseedRandom();
