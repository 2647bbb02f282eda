// The author-name cache: fixed names, the three indexes and requests 90 and 94.
#include "assetdb/author_cache.h"

#include <deque>
#include <map>
#include <mutex>

#include "assetdb/request_codes.h"
#include "assetdb/vad_request.h"
#include "foundation/data/data_lock.h"

namespace {

// The maker's own user ids, all shown under one name.
constexpr int32_t kReservedIds[] = {30501, 401543, 44179,  311512, 407571,
                                    523,   414773, 447264, 467400, 565830};

// One known answer; any one part may be missing, held as -1 or an empty name.
struct AuthorEntry {
    Nimb::PString name;  // lower case
    int32_t secondId;
    int32_t userId;
};

// Entries are never removed, so index pointers stay valid for the process.
struct AuthorCache {
    CountedMutex mutex;
    // A deque keeps existing entries at their addresses when new ones are pushed at the back,
    // which the index pointers rely on.
    std::deque<AuthorEntry> entries;
    std::map<int32_t, const AuthorEntry*> byUserId;
    std::map<int32_t, const AuthorEntry*> bySecondId;
    std::map<Nimb::PString, const AuthorEntry*> byName;
};

AuthorCache& Cache() {
    // Never destroyed: lookups may run while the process exits.
    static AuthorCache* cache = new AuthorCache;
    return *cache;
}

// Scoped lock that unlocks on every return path.
struct Hold {
    explicit Hold(CountedMutex& m) : mutex(m) { mutex.Lock(); }
    ~Hold() { mutex.Unlock(); }
    CountedMutex& mutex;
};

// The fixed names, made once.
const Nimb::PString& MakerName() {
    static const Nimb::PString* name = new Nimb::PString("Ostik");
    return *name;
}
const Nimb::PString& UnknownName() {
    static const Nimb::PString* name = new Nimb::PString("unknown");
    return *name;
}
const Nimb::PString& NoAuthorName() {
    static const Nimb::PString* name = new Nimb::PString("-");
    return *name;
}

bool IsReserved(int32_t userId) {
    for (int32_t id : kReservedIds) {
        if (id == userId)
            return true;
    }
    return false;
}

}  // namespace

// secondId is reset first, so each fixed-name return reports -1.
bool LookupAuthor(int32_t userId, int32_t& secondId, Nimb::PString& name) {
    secondId = -1;
    // The ids 0 and -2, the other negative ids and the reserved ids each map to one fixed name
    // without locking or asking the daemon.
    if (userId == 0) {
        name = NoAuthorName();
        return true;
    }
    if (userId == -2) {
        name = UnknownName();
        return true;
    }
    if (userId < 0 || IsReserved(userId)) {
        name = MakerName();
        return true;
    }
    AuthorCache& cache = Cache();
    // Held across the request, so concurrent lookups of one id ask once.
    Hold hold(cache.mutex);
    auto found = cache.byUserId.find(userId);
    if (found != cache.byUserId.end()) {
        secondId = found->second->secondId;
        name = found->second->name;
        return true;
    }
    // On a cache miss the daemon is asked; if that fails, name stays empty and secondId stays -1.
    VADBody body, reply;
    body.WriteInt32(userId);
    name = Nimb::PString();
    if (VADRequest(kVADGetAuthor, body, reply)) {
        reply.ReadInt32(secondId, -1);
        reply.ReadPString(name);
    }
    // A failed request leaves only the user id known, which is one part, so nothing is cached and
    // the empty name is returned. Otherwise the cached lower-cased copy replaces the reply's name,
    // so "AbC" comes back as "abc".
    if (AddAuthor(secondId, name, userId))
        name = cache.byUserId[userId]->name;
    return true;
}

bool VADGetAuthorName(int32_t userId, Nimb::PString& name) {
    int32_t secondId;
    LookupAuthor(userId, secondId, name);
    return !name.IsEmpty();
}

bool VADIsUserIdValid(int32_t userId) {
    if (userId == -2)
        return false;
    if (userId < 0)
        return true;
    VADBody body, reply;
    body.WriteInt32(userId);
    // The true flag is always sent; if the request fails or the reply is short, the id counts as
    // valid.
    body.WriteBool(true);
    bool valid = true;
    if (VADRequest(kVADIsUserIdValid, body, reply))
        reply.ReadBool(valid, true);
    return valid;
}

bool AddAuthor(int32_t secondId, Nimb::PString name, int32_t userId) {
    const bool hasSecond = secondId != -1;
    const bool hasUser = userId >= 0;
    const bool hasName = !name.IsEmpty();
    // Example: user id 7 with name "x" and no second id has two parts and is entered; user id 7
    // alone is refused.
    if (int(hasSecond) + int(hasUser) + int(hasName) < 2)
        return false;
    // The name is lowered before the clash check, so names differing only in case clash.
    name.ToLower();
    AuthorCache& cache = Cache();
    Hold hold(cache.mutex);
    // An answer that clashes with a known one makes every index start over.
    if ((hasUser && cache.byUserId.count(userId)) ||
        (hasSecond && cache.bySecondId.count(secondId)) || (hasName && cache.byName.count(name)))
        ClearAuthorIndexes();
    // Entries stay in the deque after a clear, so pointers taken before it still point at live
    // entries.
    cache.entries.push_back({name, secondId, userId});
    const AuthorEntry* entry = &cache.entries.back();
    if (hasUser)
        cache.byUserId[userId] = entry;
    if (hasSecond)
        cache.bySecondId[secondId] = entry;
    if (hasName)
        cache.byName[name] = entry;
    return true;
}

// Only the indexes are emptied, so later lookups ask the daemon again for every id.
void ClearAuthorIndexes() {
    AuthorCache& cache = Cache();
    Hold hold(cache.mutex);
    cache.byUserId.clear();
    cache.bySecondId.clear();
    cache.byName.clear();
}
