// The kernel's mount table and the existence test that consults it.
#include "engine/kernel/mount_table.h"

#include "engine/kernel/pstring.h"
#include "engine/kernel/sync.h"
#include "platform/file_system.h"

#include <cerrno>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace Nimb {

namespace {

// Archives stay in the order they were added, and FileExists asks them in that order. Erasing a
// Mount deletes them through unique_ptr.
struct Mount {
    PString name;
    std::vector<std::unique_ptr<MountArchive>> archives;
};

// mounts is null before Startup and after Clear, and each function then answers as if the table
// were gone. A null lock makes the locked functions return false and makes FileExists go straight
// to the file system.
struct Table {
    std::atomic<CriticalSection*> lock{nullptr};
    std::vector<Mount>* mounts = nullptr;
};

Table& GetTable() {
    // Never destroyed: teardown empties it in its own order.
    static Table* table = new Table;
    return *table;
}

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// Callers hold the table's lock. This is a linear search using PString's ==.
Mount* FindMount(const PString& name) {
    Table& t = GetTable();
    if (!t.mounts)
        return nullptr;
    for (Mount& m : *t.mounts)
        if (m.name == name)
            return &m;
    return nullptr;
}

}  // namespace

// Each part is made only when missing, so a second call keeps the existing lock and list.
void MountTable::Startup() {
    Table& t = GetTable();
    if (!t.lock.load())
        t.lock.store(new CriticalSection("MountTable"));
    if (!t.mounts)
        t.mounts = new std::vector<Mount>;
}

void MountTable::DeleteLock() { delete GetTable().lock.exchange(nullptr); }

void MountTable::Clear() {
    Table& t = GetTable();
    delete t.mounts;
    t.mounts = nullptr;
}

// Ownership is taken at once, so the archive is deleted on every false return, including an empty
// name or a missing lock.
bool MountTable::Add(const char* name, MountArchive* archive) {
    std::unique_ptr<MountArchive> owned(archive);
    Table& t = GetTable();
    CriticalSection* lock = t.lock.load();
    if (!lock || !name || !*name || !archive)
        return false;
    SingleLock guard(lock, true);
    if (!t.mounts)
        return false;
    const PString key(name);
    Mount* m = FindMount(key);
    if (!m) {
        // A new name is appended; an existing mount gets the archive after its earlier ones.
        t.mounts->push_back(Mount{key, {}});
        m = &t.mounts->back();
    }
    m->archives.push_back(std::move(owned));
    return true;
}

bool MountTable::Remove(const char* name) {
    Table& t = GetTable();
    CriticalSection* lock = t.lock.load();
    if (!lock || !name)
        return false;
    SingleLock guard(lock, true);
    if (!t.mounts)
        return false;
    const PString key(name);
    for (auto it = t.mounts->begin(); it != t.mounts->end(); ++it) {
        if (it->name == key) {
            // Add never makes two mounts of one name, so erasing the first match removes the mount
            // and deletes all its archives.
            t.mounts->erase(it);
            return true;
        }
    }
    return false;
}

bool MountTable::IsMounted(const char* name) {
    Table& t = GetTable();
    CriticalSection* lock = t.lock.load();
    if (!lock || !name)
        return false;
    SingleLock guard(lock, true);
    return FindMount(PString(name)) != nullptr;
}

// For "data:/maps/a.bin", the mount is "data" and the archives are asked for "maps/a.bin". "C:\x"
// counts as a drive and goes to the file system; "C:x" is looked up as mount "C".
int FileExists(const char* path) {
    if (!path)
        return FileResultNotFound;
    const char* colon = std::strchr(path, ':');
    const bool drive = colon == path + 1 && IsSlash(colon[1]);
    Table& t = GetTable();
    CriticalSection* lock = t.lock.load();
    if (colon && !drive && lock) {
        SingleLock guard(lock, true);
        // Interned inside the table's lock: the table's lock comes first.
        const PString name(path, static_cast<std::size_t>(colon - path));
        // An unknown mount name falls through to the file system with the whole path. A known one
        // is answered from its active archives alone.
        if (Mount* m = FindMount(name)) {
            const char* rest = colon + 1;
            if (IsSlash(*rest))
                ++rest;
            for (const auto& archive : m->archives)
                if (archive->active && archive->Holds(rest))
                    return FileResultOk;
            return FileResultNotFound;
        }
    }
    // Only a failure that says the entry is absent counts as missing; any
    // other (access denied and the like) counts as existing.
    switch (platform::fs::access_error(path)) {
    case ENOENT:
    case EFAULT:
    case ENAMETOOLONG:
    case ENOTDIR:
        return FileResultNotFound;
    default:
        return FileResultOk;
    }
}

}  // namespace Nimb
