// Mapping of named kernel objects to Linux object names.
#include "platform/named_object.h"

#include <openssl/sha.h>

namespace platform {

std::string MapObjectName(std::string_view name) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out = "velmar-";
    for (int i = 0; i < 16; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace platform
