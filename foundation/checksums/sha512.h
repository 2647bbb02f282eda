// SHA-512 message digest (FIPS 180-2): incremental context and 64-byte digest.
#pragma once

#include <cstddef>
#include <cstdint>

struct SHA512Context {
    uint64_t state[8];
    uint64_t bitCountLow;
    uint64_t bitCountHigh;
    uint8_t buffer[128];
};

constexpr size_t kSHA512DigestSize = 64;

void SHA512Init(SHA512Context* ctx);
void SHA512Update(size_t size, SHA512Context* ctx, const void* data);
// Writes the digest and wipes the whole context.
void SHA512Final(SHA512Context* ctx, uint8_t digest[kSHA512DigestSize]);
