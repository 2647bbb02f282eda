// The built-in RSA public key and its process-wide holder, built during
// static initialisation and freed at exit.
#include "foundation/cx/rsa_key.h"

#define OPENSSL_SUPPRESS_DEPRECATED  // the holder keeps the classic RSA object type
#include <openssl/rsa.h>

const char* const kBuiltInRsaPublicKey =
    "---- BEGIN SSH2 PUBLIC KEY ----\n"
    "AAAAB3NzaC1yc2EAAAADAQABAAABAQCTt4cc1sM0HkC6H5Db0Xe8/RzVYqjDk/Ije6mjvn\n"
    "rdt94yIDY8mvs7CQGXmadycYmlLJwkaB0wh7IL2IfH1T4knrTtMqnnkeE8ygB5tfupXs4x\n"
    "waW3dbtnjjxvJU3MGNExJWXj15Hv/3qsNDRvq4up6fZLodlIk4CMVUvx6iGZMIiaSDh9Ph\n"
    "2qrV2BfYotwAfBuSiLGVj1FwYZahp/K9lU6XOIHHgY/g2gvIW75UJ3lS8U3CqzZyh+8UMN\n"
    "BKeIW6CVqZjPMKE3I6lAqTEDMk2zSN3CcmV5CqLEE9fSh2Q97nv6t52MR3QnFba1jE+4FB\n"
    "N0JawxShlejDZZyF2dXpd7\n"
    "---- END SSH2 PUBLIC KEY ----\n";

RsaKeyHolder::RsaKeyHolder(const char* keyText) : keyText_(keyText) {}

RsaKeyHolder::~RsaKeyHolder() {
    if (rsa_)
        RSA_free(rsa_);
}

namespace {

const RsaKeyHolder gHolder(kBuiltInRsaPublicKey);

}  // namespace

const RsaKeyHolder& GetRsaKeyHolder() { return gHolder; }
