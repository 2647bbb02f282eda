// SHA-512 and CRC-32 against OpenSSL and zlib, at the block and padding edges.
#include "foundation/checksums/crc32.h"
#include "foundation/checksums/sha512.h"
#include "tests/random_bytes.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using testutil::RandomBytes;

std::string Hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string OurSha512(const std::vector<uint8_t>& data, size_t piece) {
    SHA512Context ctx;
    SHA512Init(&ctx);
    for (size_t at = 0; at < data.size(); at += piece)
        SHA512Update(std::min(piece, data.size() - at), &ctx, data.data() + at);
    uint8_t digest[64];
    SHA512Final(&ctx, digest);
    return Hex(digest, 64);
}

std::string ReferenceSha512(const std::vector<uint8_t>& data) {
    uint8_t digest[64];
    SHA512(data.data(), data.size(), digest);
    return Hex(digest, 64);
}

const size_t kSizes[] = {0,   1,   15,  16,  17,  63,  64,  65,  111, 112,  113,  127,   128,
                         129, 239, 240, 255, 256, 257, 271, 319, 320, 1000, 4096, 65537, 1u << 20};

}  // namespace

TEST(Sha512, EmptyMessageGivesTheStandardDigest) {
    EXPECT_EQ(OurSha512({}, 1),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
}

TEST(Sha512, AgreesWithOpenSslOverSizesAndPieces) {
    for (size_t n : kSizes) {
        auto data = RandomBytes(n, static_cast<uint32_t>(n));
        std::string want = ReferenceSha512(data);
        for (size_t piece : {size_t{1}, size_t{127}, size_t{128}, size_t{129}, size_t{1} << 21}) {
            if (piece == 1 && n > 70000)
                continue;
            EXPECT_EQ(OurSha512(data, piece), want) << "size " << n << " piece " << piece;
        }
    }
}

TEST(Sha512, FinalWipesTheContextAndInitIgnoresNull) {
    SHA512Init(nullptr);
    SHA512Context ctx;
    SHA512Init(&ctx);
    SHA512Update(5, &ctx, "hello");
    SHA512Update(0, &ctx, nullptr);
    uint8_t digest[64];
    SHA512Final(&ctx, digest);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&ctx);
    for (size_t i = 0; i < sizeof ctx; ++i)
        ASSERT_EQ(raw[i], 0) << "byte " << i;
}

TEST(Crc32, AgreesWithZlibOverSizesAndAlignments) {
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    for (size_t n : kSizes) {
        auto data = RandomBytes(n + 16, static_cast<uint32_t>(n) + 7);
        for (size_t offset : {0, 1, 3, 7}) {
            uLong want = crc32(0L, data.data() + offset, static_cast<uInt>(n));
            EXPECT_EQ(Crc32(data.data() + offset, n), want) << "size " << n << " offset " << offset;
        }
    }
}

TEST(Crc32, LowerCaseFoldsBytesThroughTolower) {
    struct Case {
        const char* text;
        const char* lower;
    } cases[] = {
        {"", ""},
        {"SCRIPTS/Loco.GS", "scripts/loco.gs"},
        {"ABCXYZ@[`{", "abcxyz@[`{"},
        {"already lower 123", "already lower 123"},
        {"\xC4\xD6high bytes", "\xC4\xD6high bytes"},  // outside ASCII the C locale keeps them
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Crc32LowerCase(c.text), Crc32(c.lower, std::strlen(c.lower))) << c.text;
    }
    EXPECT_NE(Crc32LowerCase("ABC"), Crc32("ABC", 3));
}
