// The TME payload scrambler (see the header for its rule).
#include "online/tme_scrambler.h"

#include <cassert>

namespace online {
namespace {

inline uint8_t KeyByte(const std::string& key, uint32_t state)
{
    const uint8_t k = static_cast<uint8_t>(key[(state / kScrambleIndexDivisor) % key.size()]);
    const unsigned r = (state / kScrambleRotateDivisor) & 7;
    const uint8_t rotated = static_cast<uint8_t>((k >> r) | (k << ((8 - r) & 7)));
    return static_cast<uint8_t>(rotated + (state & 0xFF));
}

}  // namespace

void ScrambleBytes(uint8_t* bytes, size_t length, const std::string& key, uint32_t& state)
{
    assert(!key.empty());
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(bytes[i] ^ KeyByte(key, state));
        state += bytes[i];
    }
}

void UnscrambleBytes(uint8_t* bytes, size_t length, const std::string& key, uint32_t& state)
{
    assert(!key.empty());
    for (size_t i = 0; i < length; ++i) {
        const uint8_t wire = bytes[i];
        bytes[i] = static_cast<uint8_t>(wire ^ KeyByte(key, state));
        state += wire;
    }
}

}  // namespace online
