// The process-wide holder of the built-in RSA public key (SSH2 public-key
// file format, RFC 4716). The key is carried; nothing here uses it.
#pragma once

#include <cstdint>

#include "foundation/cx/cx_string.h"

struct rsa_st;

class RsaKeyHolder {
public:
    explicit RsaKeyHolder(const char* keyText);
    RsaKeyHolder(const RsaKeyHolder&) = delete;
    RsaKeyHolder& operator=(const RsaKeyHolder&) = delete;
    ~RsaKeyHolder();

    const CXString& KeyText() const { return keyText_; }
    rsa_st* Rsa() const { return rsa_; }

private:
    rsa_st* rsa_ = nullptr;
    CXString keyText_;
};

// The built-in key's text.
extern const char* const kBuiltInRsaPublicKey;
const RsaKeyHolder& GetRsaKeyHolder();
