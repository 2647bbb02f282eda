// The process-wide generator under a CX spin lock.
#include "foundation/cx/random.h"

#include "foundation/cx/cx_core.h"
#include "foundation/cx/time_date.h"

namespace {

// gLock guards both gState and gSeeded, and every use of the state goes through it.
CXSpinLock gLock;
XorShift128 gState;
bool gSeeded = false;

}  // namespace

void XorShift128::Seed(int64_t ms) {
    auto u = static_cast<uint64_t>(ms);
    x ^= static_cast<uint32_t>(u);
    y = x ^ y ^ static_cast<uint32_t>(u >> 32);
    z = x ^ z ^ static_cast<uint32_t>(u >> 16);
    w = (w ^ y) | 1;
}

// Shifts the four words down one place and builds the new w from the old x and w. The new w is the
// result.
uint32_t XorShift128::Next() {
    uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    w = w ^ (w >> 19) ^ t ^ (t >> 8);
    return w;
}

uint32_t RandomUInt32() {
    gLock.Lock();
    // The first call seeds from the clock. Until then the state holds the fixed defaults.
    if (!gSeeded) {
        gState.Seed(GetTimeMs1970());
        gSeeded = true;
    }
    uint32_t r = gState.Next();
    gLock.Unlock();
    return r;
}

void ReseedRandom() {
    gLock.Lock();
    gState.Seed(GetTimeMs1970());
    gSeeded = true;
    gLock.Unlock();
}
