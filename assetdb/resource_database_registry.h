// Resource databases of the program: one per content folder or packed
// archive ("<folder>.na"), kept in one process-wide registry of 256 entries
// that shares a database among everyone who opens its name, counts the uses
// and destroys idle databases only when room is needed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/kernel/path.h"
#include "engine/kernel/pstring.h"
#include "engine/kernel/sync.h"
#include "engine/resource.h"

class VelmarResourceDatabase : public Nimb::ResourceDatabase {
public:
    // Reaches "<path>.na" when that archive exists, else the folder path;
    // the data-folder name becomes the database's name.
    VelmarResourceDatabase(const Nimb::PString& name, const Nimb::File::Path& path);
    ~VelmarResourceDatabase() override;

    bool IsArchive() const { return archive_; }

private:
    bool archive_ = false;
};

class ResourceDatabaseRegistry {
public:
    static constexpr int kCapacity = 256;

    ResourceDatabaseRegistry() = default;
    ~ResourceDatabaseRegistry();
    ResourceDatabaseRegistry(const ResourceDatabaseRegistry&) = delete;
    ResourceDatabaseRegistry& operator=(const ResourceDatabaseRegistry&) = delete;

    // The process-wide registry; never destroyed.
    static ResourceDatabaseRegistry& Instance();

    // The database of that name with one more use, made when new; none when
    // the table is full of databases in use.
    VelmarResourceDatabase* Open(const Nimb::PString& name, const Nimb::File::Path& path);
    void AddUse(const VelmarResourceDatabase* database);
    // At 0 uses the database stays registered until a purge.
    void ReleaseUse(const VelmarResourceDatabase* database);
    // Destroys every database with no uses and closes up the table.
    void PurgeUnused();

    int Count();
    // The name of entry index, empty past the count.
    Nimb::PString NameAt(int index);
    // -1 for a database the registry does not hold.
    int32_t Uses(const VelmarResourceDatabase* database);

private:
    struct Entry {
        Nimb::PString name;
        std::unique_ptr<VelmarResourceDatabase> database;
        int32_t uses = 0;
    };
    // Under the lock.
    Entry* Find(const VelmarResourceDatabase* database);
    void PurgeLocked();

    Nimb::CriticalSection lock_;
    std::array<Entry, kCapacity> entries_;
    int count_ = 0;
};

// Whether a database name may be opened on demand: a content folder of the
// install or UserData ("data", "base", "local", "packages", "original",
// "backups", "editing", "cache", "settings") or "builtin\<name>" for one
// plain folder name. Names that arrive from the daemon or from split paths
// go through this test, so none can reach a folder elsewhere.
bool IsOpenableResourceDatabaseName(const Nimb::PString& name);

// Holds one use of an open database.
class ResourceDatabaseHandle {
public:
    ResourceDatabaseHandle() = default;
    ResourceDatabaseHandle(const ResourceDatabaseHandle& other);
    ResourceDatabaseHandle& operator=(const ResourceDatabaseHandle& other);
    ~ResourceDatabaseHandle();

    // An empty name gives no database and ok. Any other name opens its
    // content folder (GetUserDataFolderPath); a name that
    // IsOpenableResourceDatabaseName refuses, or no install path, gives no
    // database and not ok.
    void Open(const Nimb::PString& name);
    void Close();

    Nimb::PString GetName() const;
    VelmarResourceDatabase* Get() const { return database_; }
    bool IsOk() const { return ok_; }

private:
    VelmarResourceDatabase* database_ = nullptr;
    bool ok_ = false;
};

// On the main thread: drops the resources nothing uses and collects
// interned-string garbage; elsewhere nothing.
void ReleaseCachedResources();
