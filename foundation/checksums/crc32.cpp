// CRC-32: carry-less multiplication folding for long buffers where the CPU
// has it, slicing-by-16 tables otherwise and for the tail; both give the
// byte-wise table definition's value bit for bit.
#include "foundation/checksums/crc32.h"

#include <array>
#include <cctype>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/kernel/ascii.h"

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr Tables MakeTables() {
    Tables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    // t[k][n] is the CRC of byte n followed by k zero bytes.
    for (int k = 1; k < 16; ++k)
        for (uint32_t n = 0; n < 256; ++n)
            t[k][n] = t[0][t[k - 1][n] & 0xFF] ^ (t[k - 1][n] >> 8);
    return t;
}

constexpr Tables kTables = MakeTables();

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // little-endian host: the first byte is the low byte
}

// The register before the final complement, carried over `length` bytes.
uint32_t SliceBy16(uint32_t crc, const uint8_t* p, size_t length) {
    const auto& t = kTables;
    while (length >= 16) {
        uint32_t a = Load32(p) ^ crc;
        uint32_t b = Load32(p + 4);
        uint32_t c = Load32(p + 8);
        uint32_t d = Load32(p + 12);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        p += 16;
        length -= 16;
    }
    while (length--)
        crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__)

// Carry-less multiplication folding: four 128-bit lanes are folded forward
// 64 bytes at a time (x^(512±32) mod P), then into one lane (x^(128±32) mod P).
// The last lane, read as 16 message bytes, leaves the same remainder as the
// bytes it replaced, so the tables finish the value bit-identically.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t FoldClMul(uint32_t crc, const uint8_t* p,
                                                            size_t length, size_t* used) {
    const __m128i fold4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i fold1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const uint8_t* start = p;
    __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    x0 = _mm_xor_si128(x0, _mm_cvtsi32_si128(static_cast<int>(crc)));
    p += 64;
    length -= 64;
    while (length >= 64) {
        x0 = Fold(x0, fold4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        x1 = Fold(x1, fold4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        x2 = Fold(x2, fold4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
        x3 = Fold(x3, fold4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
        p += 64;
        length -= 64;
    }
    x0 = Fold(x0, fold1, x1);
    x0 = Fold(x0, fold1, x2);
    x0 = Fold(x0, fold1, x3);
    while (length >= 16) {
        x0 = Fold(x0, fold1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        p += 16;
        length -= 16;
    }
    alignas(16) uint8_t lane[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), x0);
    *used = static_cast<size_t>(p - start);
    return SliceBy16(0, lane, 16);
}

bool HasClMul() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

#endif

}  // namespace

uint32_t Crc32(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t crc = 0xFFFFFFFFu;
#if defined(__x86_64__)
    if (length >= 256 && HasClMul()) {
        size_t used = 0;
        crc = FoldClMul(crc, p, length, &used);
        p += used;
        length -= used;
    }
#endif
    return ~SliceBy16(crc, p, length);
}

uint32_t Crc32LowerCase(const char* text) {
    const auto& t0 = kTables[0];
    uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        uint8_t b = static_cast<uint8_t>(Nimb::AsciiLower(static_cast<char>(*p)));
        crc = t0[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}
