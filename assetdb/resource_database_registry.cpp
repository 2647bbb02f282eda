// The resource-database registry, its handles and the program's databases.
#include "assetdb/resource_database_registry.h"

#include <cstring>

#include "engine/kernel/file.h"
#include "foundation/data/user_data_paths.h"
#include "foundation/diagnostics/log.h"

VelmarResourceDatabase::VelmarResourceDatabase(const Nimb::PString& name,
                                               const Nimb::File::Path& path)
    : Nimb::ResourceDatabase(name) {
    Nimb::File::Path folder(path);
    // A length of one leaves a lone "/" intact. With "data/", folder becomes "data" and the
    // archive candidate "data.na".
    if (folder.Length() > 1)
        folder.DelSlash();
    Nimb::File::Path candidate(folder);
    candidate.Add(".na");
    archive_ = !folder.IsEmpty() && Nimb::File::Exists(candidate.c_str()) == Nimb::File::kOk &&
               !Nimb::File::IsDirectory(candidate.c_str());
    // When "data.na" is absent or is a directory, the target becomes "data/".
    if (!archive_) {
        candidate = folder;
        // No path reaches nothing rather than the file-system root.
        if (!candidate.IsEmpty())
            candidate.Add("/");
    }
    // Maps the database name to the archive or folder; the third argument is true only for a
    // folder.
    Nimb::File::Subst(name.c_str(), candidate.c_str(), !archive_);
}

VelmarResourceDatabase::~VelmarResourceDatabase() {
    // Passing no target removes the mapping that the constructor added.
    Nimb::File::Subst(GetName().c_str(), nullptr, false);
}

ResourceDatabaseRegistry::~ResourceDatabaseRegistry() {
    Nimb::SingleLock hold(&lock_, true);
    for (int i = 0; i < count_; ++i)
        entries_[i] = Entry();
    count_ = 0;
}

ResourceDatabaseRegistry& ResourceDatabaseRegistry::Instance() {
    static ResourceDatabaseRegistry* registry = new ResourceDatabaseRegistry;
    return *registry;
}

// Linear search by address; the callers hold lock_.
ResourceDatabaseRegistry::Entry* ResourceDatabaseRegistry::Find(
    const VelmarResourceDatabase* database) {
    if (!database)
        return nullptr;
    for (int i = 0; i < count_; ++i)
        if (entries_[i].database.get() == database)
            return &entries_[i];
    return nullptr;
}

VelmarResourceDatabase* ResourceDatabaseRegistry::Open(const Nimb::PString& name,
                                                       const Nimb::File::Path& path) {
    Nimb::SingleLock hold(&lock_, true);
    for (int i = 0; i < count_; ++i) {
        // A known name is shared and gains a use; the path given is then ignored.
        if (entries_[i].name == name) {
            ++entries_[i].uses;
            return entries_[i].database.get();
        }
    }
    // Only a full table triggers a purge, and if all 256 databases are still in use, nothing is
    // opened.
    if (count_ == kCapacity) {
        PurgeLocked();
        if (count_ == kCapacity)
            return nullptr;
    }
    Entry& e = entries_[count_];
    e.name = name;
    e.database = std::make_unique<VelmarResourceDatabase>(name, path);
    e.uses = 1;
    ++count_;
    return e.database.get();
}

// A null or unregistered database is ignored.
void ResourceDatabaseRegistry::AddUse(const VelmarResourceDatabase* database) {
    Nimb::SingleLock hold(&lock_, true);
    if (Entry* e = Find(database))
        ++e->uses;
}

// Reaching 0 does not destroy the database; only a purge does.
void ResourceDatabaseRegistry::ReleaseUse(const VelmarResourceDatabase* database) {
    Nimb::SingleLock hold(&lock_, true);
    if (Entry* e = Find(database))
        --e->uses;
}

void ResourceDatabaseRegistry::PurgeUnused() {
    Nimb::SingleLock hold(&lock_, true);
    PurgeLocked();
}

void ResourceDatabaseRegistry::PurgeLocked() {
    int i = 0;
    while (i < count_) {
        Entry& e = entries_[i];
        // Swap-removal: with three entries and entry 0 idle, its database is destroyed, count_
        // drops to 2, entry 2 moves into slot 0 and is checked next, and slot 2 is cleared. Table
        // order is not kept, so NameAt indexes can change after a purge.
        if (e.database && e.uses == 0) {
            e.database.reset();
            --count_;
            // The last entry in use fills the hole; the slot is examined again.
            if (i != count_)
                e = std::move(entries_[count_]);
            entries_[count_] = Entry();
        } else {
            ++i;
        }
    }
}

int ResourceDatabaseRegistry::Count() {
    Nimb::SingleLock hold(&lock_, true);
    return count_;
}

Nimb::PString ResourceDatabaseRegistry::NameAt(int index) {
    Nimb::SingleLock hold(&lock_, true);
    return index >= 0 && index < count_ ? entries_[index].name : Nimb::PString();
}

int32_t ResourceDatabaseRegistry::Uses(const VelmarResourceDatabase* database) {
    Nimb::SingleLock hold(&lock_, true);
    const Entry* e = Find(database);
    // -1 separates a database the registry does not hold from one with 0 uses.
    return e ? e->uses : -1;
}

bool IsOpenableResourceDatabaseName(const Nimb::PString& name) {
    static const Nimb::PString known[] = {"data",    "base",    "local", "packages", "original",
                                          "backups", "editing", "cache", "settings"};
    for (const Nimb::PString& k : known)
        if (k == name)
            return true;
    static const char prefix[] = "builtin\\";
    const char* text = name.c_str();
    // Any other name must begin with "builtin\", for example "builtin\trains". "builtin\..\x" is
    // refused below, because the rest contains a backslash.
    if (std::strncmp(text, prefix, sizeof(prefix) - 1) != 0)
        return false;
    const char* rest = text + sizeof(prefix) - 1;
    if (!*rest || !std::strcmp(rest, ".") || !std::strcmp(rest, ".."))
        return false;
    // One plain folder name: nothing that separates, names a mount or a drive.
    return std::strpbrk(rest, "/\\:") == nullptr;
}

ResourceDatabaseHandle::ResourceDatabaseHandle(const ResourceDatabaseHandle& other)
    : database_(other.database_), ok_(other.ok_) {
    // The copy holds its own use of the shared database; a null database adds nothing.
    ResourceDatabaseRegistry::Instance().AddUse(database_);
}

ResourceDatabaseHandle& ResourceDatabaseHandle::operator=(const ResourceDatabaseHandle& other) {
    ResourceDatabaseRegistry& registry = ResourceDatabaseRegistry::Instance();
    // Adding before releasing means a self-assignment never drops the count, even briefly.
    registry.AddUse(other.database_);
    registry.ReleaseUse(database_);
    database_ = other.database_;
    ok_ = other.ok_;
    return *this;
}

ResourceDatabaseHandle::~ResourceDatabaseHandle() { Close(); }

void ResourceDatabaseHandle::Open(const Nimb::PString& name) {
    // Any previous use is given up first, so a failed open leaves the handle empty and not ok.
    Close();
    if (name.IsEmpty()) {
        ok_ = true;
        return;
    }
    if (!IsOpenableResourceDatabaseName(name)) {
        VelmarLog("ResourceDatabaseHandle::Open> Refused resource database name '%s'",
                  name.c_str());
        return;
    }
    // UserData's databases are its folders, not folders of the install.
    const Nimb::File::Path folder = GetUserDataFolderPath(name);
    // An empty folder path leaves ok_ false.
    if (folder.IsEmpty())
        return;
    database_ = ResourceDatabaseRegistry::Instance().Open(name, folder);
    ok_ = database_ != nullptr;
}

void ResourceDatabaseHandle::Close() {
    // Releasing a null database is a no-op in the registry, so closing twice is harmless.
    ok_ = false;
    ResourceDatabaseRegistry::Instance().ReleaseUse(database_);
    database_ = nullptr;
}

Nimb::PString ResourceDatabaseHandle::GetName() const {
    return database_ ? database_->GetName() : Nimb::PString();
}

void ReleaseCachedResources() {
    // Off the main thread nothing is released.
    if (!IsMainThread())
        return;
    if (Nimb::ResourceSystem* system = Nimb::ResourceSystem::Get())
        system->DumpUnusedResourcesFromCache();
    Nimb::PString::CollectGarbage();
}
