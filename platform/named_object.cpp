// Mapping of named kernel objects to Linux object names, and the owner of an
// object file that could not be opened.
#include "platform/named_object.h"

// The digest's own functions: the one-shot and EVP calls first load the
// library's providers and configuration file, which costs a short-lived
// tool more than the hash itself.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace platform {

namespace {

// The buffer for a user record starts at the first size and doubles up to
// the second; a record larger still is taken as none.
constexpr std::size_t kUserRecordStart = 1024;
constexpr std::size_t kMaxUserRecord = 1 << 20;

// The user's name, "" when the user database does not know the id.
std::string UserName(uid_t id) {
    std::vector<char> buffer(kUserRecordStart);
    passwd entry{};
    passwd* found = nullptr;
    int r;
    while ((r = getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < kMaxUserRecord)
        buffer.resize(buffer.size() * 2);
    return r == 0 && found && found->pw_name ? std::string(found->pw_name) : std::string();
}

}  // namespace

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

std::string NamedObjectError::OwnerText() const {
    if (!owner)
        return "an unknown user";
    const std::string uid = "uid " + std::to_string(*owner);
    return ownerName.empty() ? uid : ownerName + " (" + uid + ")";
}

std::string NamedObjectError::ErrorText() const {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);  // the GNU form: returns its text
}

NamedObjectError DescribeNamedObjectError(std::string path, int error) {
    NamedObjectError out;
    out.path = std::move(path);
    out.error = error;
    struct stat st {};
    if (lstat(out.path.c_str(), &st) == 0) {
        out.owner = static_cast<unsigned>(st.st_uid);
        out.ownerName = UserName(st.st_uid);
    }
    return out;
}

}  // namespace platform
