// The engine's resources and resource databases: a database reads named
// resources and files from one content folder (or archive) reached through
// the kernel's data-folder substitution of its name; the resource system
// caches the resources that were loaded and drops the idle ones on request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/counted.h"
#include "engine/kernel/file.h"
#include "engine/kernel/file_find.h"
#include "engine/kernel/pstring.h"

namespace Nimb {

// A node of the engine's intrusive lists.
class IListNode {
public:
    virtual ~IListNode() = default;
    IListNode* prev = nullptr;
    IListNode* next = nullptr;
};

class ResourceDatabase;

// A loaded resource, named by its path inside its database. Lock loads it
// on first use: a name ending in ".txt" through LoadTxt, any other through
// Load, then LoadComplete; a failed load is tried again by the next Lock.
class Resource : public ReferenceCount {
public:
    // Answers of IsAllLoaded.
    static constexpr int kAllLoaded = 0;
    static constexpr int kLoadFailed = 1;
    static constexpr int kStillLoading = 5;

    Resource(const PString& name, ResourceDatabase* database) : name_(name), database_(database) {}

    // Loads the resource when it is not loaded and counts one lock: 0 on
    // success, else the load's failure (no lock is counted then).
    [[nodiscard]] int Lock();
    void Unlock();
    bool IsLoaded() const;
    int32_t GetLockCount() const;

    // True when the resource is loaded (locking it for the call).
    virtual bool LoadAll();
    // kAllLoaded when loaded, kLoadFailed after a failed load, else
    // kStillLoading.
    virtual int IsAllLoaded();
    // The loaders: 0 on success, 1 on failure. The engine's own read
    // nothing and fail.
    [[nodiscard]] virtual int Load(const char* name);
    [[nodiscard]] virtual int LoadTxt(const char* name);
    virtual void LoadComplete() {}
    // The memory the resource object and its data take.
    virtual uint64_t CalculateSize() const { return sizeof(Resource); }
    virtual uint64_t CalculateDataSize() const { return 0; }

    const PString& GetName() const { return name_; }
    ResourceDatabase* GetDatabase() const { return database_; }

    // The owner name that makes material names unique to their asset.
    const PString& GetOwnerName() const { return ownerName_; }
    void SetOwnerName(const PString& owner) { ownerName_ = owner; }
    // The key passed on to texture loading.
    const PString& GetKey() const { return key_; }
    void SetKey(const PString& key) { key_ = key; }
    float GetPriority() const { return priority_; }
    void SetPriority(float priority) { priority_ = priority; }
    // Whether a missing material may be replaced by the default type.
    bool GetAllowSubstitutes() const { return allowSubstitutes_; }
    void SetAllowSubstitutes(bool allow) { allowSubstitutes_ = allow; }
    // The decorated names of materials that could not be found.
    std::vector<std::string>& MissingMaterials() { return missingMaterials_; }

private:
    enum class LoadState { kNotLoaded, kLoaded, kFailed };

    PString name_;
    ResourceDatabase* database_;
    mutable std::mutex loadLock_;  // guards loadState_ and locks_, held while loading
    LoadState loadState_ = LoadState::kNotLoaded;
    int32_t locks_ = 0;
    PString ownerName_;
    PString key_;
    float priority_ = 0;
    bool allowSubstitutes_ = false;
    std::vector<std::string> missingMaterials_;
};

class ResourceDatabase : public IListNode {
public:
    explicit ResourceDatabase(const PString& name) : name_(name) {}
    ~ResourceDatabase() override;

    const PString& GetName() const { return name_; }

    // The cached resource of that name with one more reference, or null.
    virtual Resource* Get(const PString& name, unsigned mode);
    // The cached resource of that name, or else a new one of the type
    // registered for its extension when the file exists (cached when a
    // resource system exists); one reference for the caller, or null.
    Resource* GetOrCreate(const PString& name);
    // Whether the file exists in this database's folder.
    virtual bool Exists(const char* path) const;
    // The file-system path of the file that holds the named resource; empty
    // when the database is not a folder.
    virtual String GetFileName(const char* path) const;
    // A listing of the entries matching pattern inside the database, or
    // null when nothing matches.
    virtual std::unique_ptr<File::Find> GetSearchHandle(const char* pattern) const;

private:
    PString name_;
};

class ResourceSystem {
public:
    ResourceSystem();
    ~ResourceSystem();
    ResourceSystem(const ResourceSystem&) = delete;
    ResourceSystem& operator=(const ResourceSystem&) = delete;

    // The one system, or null while none exists.
    static ResourceSystem* Get();

    // The cache takes one reference of the resource.
    void AddToCache(Resource* resource);
    // The cached resource of that database and name with one more reference.
    Resource* FindInCache(const ResourceDatabase* database, const PString& name);
    // Drops every cached resource of that database (a database going away).
    void ForgetDatabase(const ResourceDatabase* database);
    // Releases the resources that only the cache still holds; returns how many.
    std::size_t DumpUnusedResourcesFromCache();
    std::size_t CachedCount();

private:
    std::mutex lock_;
    std::vector<Resource*> cache_;
};

}  // namespace Nimb
