// The TME payload scrambler (see the header for its rule).
#include "online/tme_scrambler.h"

#include <cassert>
#include <cstdint>

namespace online {
namespace {

// x % d for 32-bit x through one multiplication by a precomputed 64-bit
// reciprocal (exact for every 32-bit x and d): a division on every byte would
// be most of the scrambler's time, since each byte waits for the state the
// previous one left.
struct FastModulo {
    explicit FastModulo(uint32_t d) : divisor(d), reciprocal(UINT64_MAX / d + 1) {}
    uint32_t operator()(uint32_t x) const {
        const uint64_t low = reciprocal * x;
        return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * divisor) >> 64);
    }
    uint64_t divisor;
    uint64_t reciprocal;
};

inline uint8_t KeyByte(const char* key, const FastModulo& modulo, uint32_t state) {
    const uint8_t k = static_cast<uint8_t>(key[modulo(state / kScrambleIndexDivisor)]);
    const unsigned r = (state / kScrambleRotateDivisor) & 7;
    const uint8_t rotated = static_cast<uint8_t>((k >> r) | (k << ((8 - r) & 7)));
    return static_cast<uint8_t>(rotated + (state & 0xFF));
}

}  // namespace

void ScrambleBytes(uint8_t* bytes, size_t length, const std::string& key, uint32_t& state) {
    assert(!key.empty() && key.size() <= UINT32_MAX);
    const FastModulo modulo(static_cast<uint32_t>(key.size()));
    // A local copy: the bytes may alias the caller's state.
    uint32_t s = state;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t wire = static_cast<uint8_t>(bytes[i] ^ KeyByte(key.data(), modulo, s));
        bytes[i] = wire;
        s += wire;
    }
    state = s;
}

void UnscrambleBytes(uint8_t* bytes, size_t length, const std::string& key, uint32_t& state) {
    assert(!key.empty() && key.size() <= UINT32_MAX);
    const FastModulo modulo(static_cast<uint32_t>(key.size()));
    uint32_t s = state;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t wire = bytes[i];
        bytes[i] = static_cast<uint8_t>(wire ^ KeyByte(key.data(), modulo, s));
        s += wire;
    }
    state = s;
}

}  // namespace online
