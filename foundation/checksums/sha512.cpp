// SHA-512 message digest (FIPS 180-2): 128-byte blocks, 80 rounds, 128-bit bit count.
#include "foundation/checksums/sha512.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// SHA512Init copies these eight words into ctx->state, and every processed block then adds its
// round output onto them.
constexpr uint64_t kInitial[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

// One constant per round, indexed 0 to 79. The scalar rounds read it by round index. The vector
// path loads it two entries at a time and adds it into the schedule before the rounds run.
constexpr uint64_t kRound[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

// Callers pass only constant counts from 1 to 61, so neither shift count reaches 64, where a shift
// would be undefined.
inline uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Reads eight bytes as a most-significant-first word; memcpy allows unaligned input. The
// unconditional byte swap gives that order on a little-endian host, e.g. bytes 01 02 ... 08 become
// 0x0102030405060708.
inline uint64_t LoadBig64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Inverse of LoadBig64. It writes v most significant byte first and is used for the length field
// and for the digest words.
inline void StoreBig64(uint8_t* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// Round constant plus schedule word i: the scalar rounds keep the schedule as
// a 16-word ring, the vector rounds redefine this to read a precomputed sum.
#define SHA512_WK(i, k) ((k) + w[(i)&15])
// The caller rotates the argument names instead of moving values. Only d and h are written: h
// receives the new a and d the new e, and the next call passes the names shifted by one. Ch(e, f,
// g) is computed as g ^ (e & (f ^ g)). bc must hold b ^ c on entry. It is then set to a ^ b, which
// is the next round's b ^ c, because that round's b and c are this round's a and b.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, i, k)                                        \
    do {                                                                                  \
        /* h + k + w does not wait for e: only two adds follow Sigma1 */                  \
        uint64_t t1 = ((Rotr(e, 14) ^ Rotr(e, 18) ^ Rotr(e, 41)) + (g ^ (e & (f ^ g)))) + \
                      (h + SHA512_WK(i, k));                                              \
        uint64_t ab = a ^ b;                                                              \
        uint64_t t2 = (Rotr(a, 28) ^ Rotr(a, 34) ^ Rotr(a, 39)) + (b ^ (ab & bc));        \
        bc = ab; /* the next round's b ^ c */                                             \
        d += t1;                                                                          \
        h = t1 + t2;                                                                      \
    } while (0)

// Slot i&15 still holds w[i-16] and is replaced by w[i-16] + sigma0(w[i-15]) + sigma1(w[i-2]) +
// w[i-7]. Those words sit in slots i+1, i+14 and i+9 mod 16; for i = 16, it reads slots 1, 14 and
// 9.
#define SHA512_EXPAND(i)                                                            \
    do {                                                                            \
        uint64_t s0 = w[((i) + 1) & 15], s1 = w[((i) + 14) & 15];                   \
        w[(i)&15] += (Rotr(s0, 1) ^ Rotr(s0, 8) ^ (s0 >> 7)) +                      \
                     (Rotr(s1, 19) ^ Rotr(s1, 61) ^ (s1 >> 6)) + w[((i) + 9) & 15]; \
    } while (0)

// After eight rounds the rotated names are back in their starting roles, so groups can follow one
// another. For i of 16 or more, the eight words are expanded in order before the rounds. That way
// the expansion of i+7 already sees the new w[i] and w[i+5] it needs.
#define SHA512_EIGHT(i)                                                 \
    do {                                                                \
        if ((i) >= 16) {                                                \
            SHA512_EXPAND((i) + 0);                                     \
            SHA512_EXPAND((i) + 1);                                     \
            SHA512_EXPAND((i) + 2);                                     \
            SHA512_EXPAND((i) + 3);                                     \
            SHA512_EXPAND((i) + 4);                                     \
            SHA512_EXPAND((i) + 5);                                     \
            SHA512_EXPAND((i) + 6);                                     \
            SHA512_EXPAND((i) + 7);                                     \
        }                                                               \
        SHA512_ROUND(a, b, c, d, e, f, g, h, (i) + 0, kRound[(i) + 0]); \
        SHA512_ROUND(h, a, b, c, d, e, f, g, (i) + 1, kRound[(i) + 1]); \
        SHA512_ROUND(g, h, a, b, c, d, e, f, (i) + 2, kRound[(i) + 2]); \
        SHA512_ROUND(f, g, h, a, b, c, d, e, (i) + 3, kRound[(i) + 3]); \
        SHA512_ROUND(e, f, g, h, a, b, c, d, (i) + 4, kRound[(i) + 4]); \
        SHA512_ROUND(d, e, f, g, h, a, b, c, (i) + 5, kRound[(i) + 5]); \
        SHA512_ROUND(c, d, e, f, g, h, a, b, (i) + 6, kRound[(i) + 6]); \
        SHA512_ROUND(b, c, d, e, f, g, h, a, (i) + 7, kRound[(i) + 7]); \
    } while (0)

// Rounds fully unrolled so that every schedule index is a constant.
void ProcessBlocksScalar(uint64_t state[8], const uint8_t* data, size_t blocks) {
    // Each pass consumes exactly 128 bytes, and a count of zero reads nothing.
    while (blocks--) {
        // Only the last sixteen schedule words are kept, and the schedule overwrites them in
        // place.
        uint64_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBig64(data + 8 * i);
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        uint64_t bc = b ^ c;  // Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c))
        // Ten groups of eight make 80 rounds. The first two groups use the loaded message words
        // unchanged.
        SHA512_EIGHT(0);
        SHA512_EIGHT(8);
        SHA512_EIGHT(16);
        SHA512_EIGHT(24);
        SHA512_EIGHT(32);
        SHA512_EIGHT(40);
        SHA512_EIGHT(48);
        SHA512_EIGHT(56);
        SHA512_EIGHT(64);
        SHA512_EIGHT(72);
        // The block's result is added onto the chaining words modulo 2^64, and the next block
        // starts from this sum.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
        data += 128;
    }
}

#if defined(__x86_64__)

// The same rounds with the message schedule in vector registers: each step
// makes two schedule words from a ring of eight word pairs, with the round
// constants added, two round groups ahead of the rounds that use them.
#undef SHA512_WK
// In the vector rounds wk[i] already holds kRound[i] + w[i], so the k argument, passed as 0, is
// dropped.
#define SHA512_WK(i, k) wk[i]
#define VEC_TARGET __attribute__((target("avx2,bmi2")))

// Rotates both 64-bit lanes right by n. Callers use 1, 8, 19 and 61, which keeps both shift counts
// below 64.
VEC_TARGET inline __m128i RotrPair(__m128i x, int n) {
    return _mm_or_si128(_mm_srli_epi64(x, n), _mm_slli_epi64(x, 64 - n));
}

// x[0..7] holds words t-16..t-1 in pairs; returns words t, t+1.
VEC_TARGET inline __m128i NextPair(const __m128i* x) {
    // Words t-15 and t-14 straddle two pairs. alignr yields the high word of x[0] in the low lane
    // and the low word of x[1] in the high lane.
    __m128i w15 = _mm_alignr_epi8(x[1], x[0], 8);
    // Words t-7 and t-6 come the same way from pairs 4 and 5, and x[7] already holds t-2 and t-1
    // for sigma1.
    __m128i w7 = _mm_alignr_epi8(x[5], x[4], 8);
    __m128i s0 =
        _mm_xor_si128(_mm_xor_si128(RotrPair(w15, 1), RotrPair(w15, 8)), _mm_srli_epi64(w15, 7));
    __m128i s1 = _mm_xor_si128(_mm_xor_si128(RotrPair(x[7], 19), RotrPair(x[7], 61)),
                               _mm_srli_epi64(x[7], 6));
    // x[0] supplies w[t-16] and w[t-15] as the base terms for the two new words.
    return _mm_add_epi64(_mm_add_epi64(x[0], s0), _mm_add_epi64(w7, s1));
}

// Makes words t to t+7 as four pairs. After each pair, the window slides down one pair, so x again
// holds the sixteen words before the next pair. Each pair plus its constants goes to wk; the
// aligned store holds because t is a multiple of 8 and wk is 16-byte aligned.
#define VEC_SCHEDULE_EIGHT(t)                                                                     \
    do {                                                                                          \
        for (int q = 0; q < 4; ++q) {                                                             \
            __m128i n = NextPair(x);                                                              \
            for (int r = 0; r < 7; ++r)                                                           \
                x[r] = x[r + 1];                                                                  \
            x[7] = n;                                                                             \
            _mm_store_si128(                                                                      \
                reinterpret_cast<__m128i*>(wk + (t) + 2 * q),                                     \
                _mm_add_epi64(                                                                    \
                    n, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + (t) + 2 * q)))); \
        }                                                                                         \
    } while (0)

// Fills wk[i+16..i+23] before running rounds i to i+7, which keeps the schedule two groups ahead.
// For i = 64 and 72 the sum reaches 80 and nothing more is scheduled. E.g. VEC_EIGHT(0) fills the
// words that VEC_EIGHT(16) consumes.
#define VEC_EIGHT(i)                                      \
    do {                                                  \
        if ((i) + 16 < 80)                                \
            VEC_SCHEDULE_EIGHT((i) + 16);                 \
        SHA512_ROUND(a, b, c, d, e, f, g, h, (i) + 0, 0); \
        SHA512_ROUND(h, a, b, c, d, e, f, g, (i) + 1, 0); \
        SHA512_ROUND(g, h, a, b, c, d, e, f, (i) + 2, 0); \
        SHA512_ROUND(f, g, h, a, b, c, d, e, (i) + 3, 0); \
        SHA512_ROUND(e, f, g, h, a, b, c, d, (i) + 4, 0); \
        SHA512_ROUND(d, e, f, g, h, a, b, c, (i) + 5, 0); \
        SHA512_ROUND(c, d, e, f, g, h, a, b, (i) + 6, 0); \
        SHA512_ROUND(b, c, d, e, f, g, h, a, (i) + 7, 0); \
    } while (0)

// flatten asks the compiler to inline every call made here, so the helpers are compiled into this
// function under its avx2 target.
VEC_TARGET __attribute__((flatten)) void ProcessBlocksVector(uint64_t state[8], const uint8_t* data,
                                                             size_t blocks) {
    // Reverses the bytes inside each 64-bit half, turning two big-endian message words into native
    // words in one shuffle.
    const __m128i swap = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    // Reused across blocks. Each block writes wk[0..15] in the load loop and every later entry
    // before the round that reads it.
    alignas(16) uint64_t wk[80];
    while (blocks--) {
        __m128i x[8];
        // x keeps the sixteen words for scheduling, while wk[0..15] gets each word plus its
        // constant.
        for (int k = 0; k < 8; ++k) {
            x[k] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k)), swap);
            _mm_store_si128(
                reinterpret_cast<__m128i*>(wk + 2 * k),
                _mm_add_epi64(x[k],
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 2 * k))));
        }
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        uint64_t bc = b ^ c;
        VEC_EIGHT(0);
        VEC_EIGHT(8);
        VEC_EIGHT(16);
        VEC_EIGHT(24);
        VEC_EIGHT(32);
        VEC_EIGHT(40);
        VEC_EIGHT(48);
        VEC_EIGHT(56);
        VEC_EIGHT(64);
        VEC_EIGHT(72);
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
        data += 128;
    }
}

#endif

void ProcessBlocks(uint64_t state[8], const uint8_t* data, size_t blocks) {
#if defined(__x86_64__)
    // The function-local static caches the CPU check after the first call.
    static const bool vector = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    if (vector)
        return ProcessBlocksVector(state, data, blocks);
#endif
    ProcessBlocksScalar(state, data, blocks);
}

// Adds bytes * 8 to the 128-bit bit count. The three top bits shifted out go to the high word, and
// a wrapped low sum, seen as a result smaller than the addend, adds a carry. E.g. with low = 2^64
// - 8 and bytes = 2, low becomes 8 and high gains 1.
void AddBits(SHA512Context* ctx, size_t bytes) {
    uint64_t low = static_cast<uint64_t>(bytes) << 3;
    uint64_t high = static_cast<uint64_t>(bytes) >> 61;
    ctx->bitCountLow += low;
    ctx->bitCountHigh += high + (ctx->bitCountLow < low ? 1 : 0);
}

}  // namespace

// A null ctx is ignored. This must run before the first update of each message, since SHA512Final
// zeroes the whole context.
void SHA512Init(SHA512Context* ctx) {
    if (!ctx)
        return;
    std::memcpy(ctx->state, kInitial, sizeof kInitial);
    ctx->bitCountLow = 0;
    ctx->bitCountHigh = 0;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void SHA512Update(size_t size, SHA512Context* ctx, const void* data) {
    // Zero size returns before data or ctx are touched.
    if (size == 0)
        return;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // The bytes waiting in the buffer are the byte count mod 128. It is read before AddBits counts
    // this call, so it covers only earlier calls.
    size_t used = static_cast<size_t>(ctx->bitCountLow >> 3) & 127;
    AddBits(ctx, size);
    if (used) {
        size_t take = 128 - used;
        // If the data cannot complete the partial block, it is only appended. E.g. used = 100 and
        // size = 20 give take = 28, so the bytes land at 100..119 and nothing is hashed.
        if (size < take) {
            std::memcpy(ctx->buffer + used, in, size);
            return;
        }
        std::memcpy(ctx->buffer + used, in, take);
        ProcessBlocks(ctx->state, ctx->buffer, 1);
        in += take;
        size -= take;
    }
    // Whole blocks are hashed straight from the caller's memory; size / 128 may be zero.
    ProcessBlocks(ctx->state, in, size / 128);
    in += size & ~size_t{127};
    size &= 127;
    // The remainder, under 128 bytes, starts the buffer at offset 0, which again equals the total
    // byte count mod 128.
    if (size)
        std::memcpy(ctx->buffer, in, size);
}

void SHA512Final(SHA512Context* ctx, uint8_t digest[kSHA512DigestSize]) {
    size_t used = static_cast<size_t>(ctx->bitCountLow >> 3) & 127;
    // Appends the 0x80 marker after the buffered bytes. used is at most 127 here, so the marker
    // always fits.
    ctx->buffer[used++] = 0x80;
    // The length needs bytes 112 to 127. With 111 bytes buffered, the marker makes 112 and one
    // block suffices. With 112 buffered, it makes 113, so the zero-padded block is hashed and a
    // second block holds only zeros and the length.
    if (used > 112) {
        std::memset(ctx->buffer + used, 0, 128 - used);
        ProcessBlocks(ctx->state, ctx->buffer, 1);
        used = 0;
    }
    // Zeros up to the length field; when used is 112 this writes nothing.
    std::memset(ctx->buffer + used, 0, 112 - used);
    // High word then low word gives the 128-bit bit count in big-endian order.
    StoreBig64(ctx->buffer + 112, ctx->bitCountHigh);
    StoreBig64(ctx->buffer + 120, ctx->bitCountLow);
    ProcessBlocks(ctx->state, ctx->buffer, 1);
    // The digest is the eight chaining words, each written most significant byte first.
    for (int i = 0; i < 8; ++i)
        StoreBig64(digest + 8 * i, ctx->state[i]);
    // Leaves no part of the message behind in the caller's context.
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
}
