// The payload scrambler of the TME link. It hides payloads from casual view;
// it is not encryption. Both ends keep a running 32-bit state per direction
// and walk a key text with it:
//   k = key[(state / kScrambleIndexDivisor) % key.size()]
//   k = rotate-right(k, (state / kScrambleRotateDivisor) & 7) + (state & 0xFF)
//   wire = data ^ k;  state += wire
// Both divisors are this program's own choice: a peer must use the same two
// values (tests/peers/tme_peer.py does), and talking to another
// implementation of the service would need that service's values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace online {

constexpr uint32_t kScrambleIndexDivisor = 7;
constexpr uint32_t kScrambleRotateDivisor = 13;

// Scrambles bytes in place for sending; state advances by the scrambled bytes.
void ScrambleBytes(uint8_t* bytes, size_t length, const std::string& key, uint32_t& state);
// Reverses ScrambleBytes; state advances by the received (scrambled) bytes.
void UnscrambleBytes(uint8_t* bytes, size_t length, const std::string& key, uint32_t& state);

}  // namespace online
