// MD5 message digest (RFC 1321) of a file's content, rendered as 32
// lower-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

class MD5 {
public:
    // Digest of the bytes fed through update.
    MD5();
    // Digest of the file from its current position to its end. Takes the
    // file over and closes it; a read error ends the data there.
    explicit MD5(std::FILE* file);

    void update(const uint8_t* bytes, size_t count);
    void finalize();
    // Zero-terminated hex text; empty before finalize.
    std::unique_ptr<char[]> hex_digest() const;

private:
    void transform(const uint8_t block[64]);

    uint32_t state_[4];
    uint32_t count_[2] = {0, 0};  // message length in bits, low word first
    uint8_t buffer_[64];
    uint8_t digest_[16] = {};
    bool finalized_ = false;
};
