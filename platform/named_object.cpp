// Mapping of named kernel objects to Linux object names.
#include "platform/named_object.h"

// The digest's own functions: the one-shot and EVP calls first load the
// library's providers and configuration file, which costs a short-lived
// tool more than the hash itself.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace platform {

std::string MapObjectName(std::string_view name) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, name.data(), name.size());
    SHA256_Final(digest, &ctx);
    static const char hex[] = "0123456789abcdef";
    std::string out = "velmar-";
    for (int i = 0; i < 16; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace platform
