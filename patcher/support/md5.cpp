// MD5 message digest, RFC 1321.
#include "patcher/support/md5.h"

#include <cstring>

#include "platform/byte_order.h"

namespace {

constexpr size_t kReadBlock = 64 * 1024;

// n must lie between 1 and 31, because a shift by 32 is undefined; transform uses 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

// The chaining state starts from the four MD5 initial words.
MD5::MD5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

// Reads the file to its end, closes it, and finalizes. A null file gives the digest of empty
// input, and a read error ends the loop the same way end of file does.
MD5::MD5(std::FILE* file) : MD5() {
    if (file) {
        // Large reads pass stdio's small buffer by and cost fewer system calls.
        auto block = std::make_unique<uint8_t[]>(kReadBlock);
        size_t n;
        while ((n = std::fread(block.get(), 1, kReadBlock, file)) > 0)
            update(block.get(), n);
        std::fclose(file);
    }
    finalize();
}

void MD5::update(const uint8_t* bytes, size_t count) {
    // Once finalize has run, more input would change nothing, so it is refused.
    if (finalized_) {
        std::fputs("MD5::update:  Can't update a finalized digest!\n", stderr);
        return;
    }
    // The number of bytes already buffered, taken from the bit count modulo 64 bytes.
    size_t index = (count_[0] >> 3) & 0x3F;
    // Bit length as a 64-bit sum split over two words, so the carry reaches count_[1].
    uint64_t bits = (uint64_t{count_[1]} << 32 | count_[0]) + (uint64_t{count} << 3);
    count_[0] = static_cast<uint32_t>(bits);
    count_[1] = static_cast<uint32_t>(bits >> 32);

    size_t room = 64 - index;
    size_t i = 0;
    // With 10 bytes buffered and 100 new ones, room is 54: the buffer is filled and hashed, then i
    // = 54, no further whole block fits (54 + 63 >= 100), and the last 46 bytes are buffered from
    // index 0.
    if (count >= room) {
        std::memcpy(buffer_ + index, bytes, room);
        transform(buffer_);
        for (i = room; i + 63 < count; i += 64)
            transform(bytes + i);
        index = 0;
    }
    if (count > i)
        std::memcpy(buffer_ + index, bytes + i, count - i);
}

void MD5::finalize() {
    if (finalized_) {
        std::fputs("MD5::finalize:  Already finalized this digest!\n", stderr);
        return;
    }
    // Taken before padding, because update changes count_; stored low byte first.
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = static_cast<uint8_t>(count_[0] >> (8 * i));
        bits[i + 4] = static_cast<uint8_t>(count_[1] >> (8 * i));
    }
    static const uint8_t kPadding[64] = {0x80};
    size_t index = (count_[0] >> 3) & 0x3F;
    // Pads so the data reaches 56 bytes past a block boundary: index 55 needs 1 byte, index 56
    // needs 64, and index 0 needs 56. The 8 length bytes then complete the last block.
    size_t padLength = index < 56 ? 56 - index : 120 - index;
    update(kPadding, padLength);
    update(bits, 8);
    // Each state word is written out low byte first.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest_[4 * i + j] = static_cast<uint8_t>(state_[i] >> (8 * j));
    finalized_ = true;
}

std::unique_ptr<char[]> MD5::hex_digest() const {
    // Returns an empty string rather than a partial digest.
    if (!finalized_) {
        std::fputs("MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n",
                   stderr);
        auto empty = std::make_unique<char[]>(1);
        empty[0] = '\0';
        return empty;
    }
    static const char kHex[] = "0123456789abcdef";
    // 32 lowercase hex digits and a terminator.
    auto text = std::make_unique<char[]>(33);
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kHex[digest_[i] >> 4];
        text[2 * i + 1] = kHex[digest_[i] & 15];
    }
    text[32] = '\0';
    return text;
}

// Expands to two statements, so it is used only as a full statement, as in transform.
#define MD5_STEP(f, a, b, c, d, x, s, ac) \
    a += f(b, c, d) + (x) + (ac);         \
    a = Rotl(a, s) + b;

// Takes the bits of y where x is set and the bits of z elsewhere.
#define F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Takes the bits of x where z is set and the bits of y elsewhere.
#define G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))

// Hashes one 64-byte block: 16 little-endian words go through four rounds of 16 steps, and the
// results are added to the chaining state.
void MD5::transform(const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = platform::LoadLE32(block + 4 * i);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

    // Each step's roles rotate a, d, c, b, so every word is updated in turn.
    MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478)
    MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756)
    MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db)
    MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee)
    MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf)
    MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a)
    MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613)
    MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501)
    MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8)
    MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af)
    MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1)
    MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be)
    MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122)
    MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193)
    MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e)
    MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821)

    MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562)
    MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340)
    MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51)
    MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa)
    MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d)
    MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453)
    MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681)
    MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8)
    MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6)
    MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6)
    MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87)
    MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed)
    MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905)
    MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8)
    MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9)
    MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a)

    MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942)
    MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681)
    MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122)
    MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c)
    MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44)
    MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9)
    MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60)
    MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70)
    MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6)
    MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa)
    MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085)
    MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05)
    MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039)
    MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5)
    MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8)
    MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665)

    MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244)
    MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97)
    MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7)
    MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039)
    MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3)
    MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92)
    MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d)
    MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1)
    MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f)
    MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0)
    MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314)
    MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1)
    MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82)
    MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235)
    MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb)
    MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391)

    state_[0] += a;
    // Adding, rather than assigning, chains this block onto all earlier ones.
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}
