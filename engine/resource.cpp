// Folder-backed resource databases and the resource cache.
#include "engine/resource.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/kernel/ascii.h"
#include "engine/resource_type.h"

namespace Nimb {
namespace {

// Set by the first ResourceSystem constructed and cleared only by that same object; it is atomic
// so that Get reads it without a lock.
std::atomic<ResourceSystem*> gSystem{nullptr};

}  // namespace

namespace {

bool IsTextName(const char* name) {
    const std::size_t n = std::strlen(name);
    // This is a case-insensitive suffix test: "a.TXT" has n = 5 and compares ".TXT"; names shorter
    // than 4 characters never count.
    return n >= 4 && EqualsIgnoreCaseASCII(std::string_view(name + n - 4), ".txt");
}

}  // namespace

// The load runs with loadLock_ held, so a second caller waits for the first load rather than
// loading twice. Only kLoaded skips loading, so a kFailed resource is loaded again by the next
// Lock.
int Resource::Lock() {
    std::lock_guard<std::mutex> hold(loadLock_);
    if (loadState_ != LoadState::kLoaded) {
        const char* name = name_.c_str();
        const int result = IsTextName(name) ? LoadTxt(name) : Load(name);
        if (result != 0) {
            loadState_ = LoadState::kFailed;
            return result;
        }
        // LoadComplete and the loaders run under loadLock_, so they must not call Lock, Unlock,
        // IsLoaded or GetLockCount on the same resource: the mutex is not recursive.
        LoadComplete();
        loadState_ = LoadState::kLoaded;
    }
    ++locks_;
    return 0;
}

void Resource::Unlock() {
    std::lock_guard<std::mutex> hold(loadLock_);
    assert(locks_ > 0);
    // An unmatched Unlock asserts in debug builds and is otherwise ignored, so the count never
    // drops below zero.
    if (locks_ > 0)
        --locks_;
}

bool Resource::IsLoaded() const {
    std::lock_guard<std::mutex> hold(loadLock_);
    return loadState_ == LoadState::kLoaded;
}

int32_t Resource::GetLockCount() const {
    std::lock_guard<std::mutex> hold(loadLock_);
    return locks_;
}

bool Resource::LoadAll() {
    if (Lock() != 0)
        return false;
    // This loads the resource while leaving the lock count as it was.
    Unlock();
    return true;
}

int Resource::IsAllLoaded() {
    std::lock_guard<std::mutex> hold(loadLock_);
    switch (loadState_) {
    case LoadState::kLoaded:
        return kAllLoaded;
    case LoadState::kFailed:
        return kLoadFailed;
    case LoadState::kNotLoaded:
        break;
    }
    // kNotLoaded also covers a resource whose load was never started.
    return kStillLoading;
}

int Resource::Load(const char*) { return 1; }

int Resource::LoadTxt(const char*) { return 1; }

ResourceDatabase::~ResourceDatabase() {
    if (ResourceSystem* system = ResourceSystem::Get())
        system->ForgetDatabase(this);
}

Resource* ResourceDatabase::Get(const PString& name, unsigned) {
    ResourceSystem* system = ResourceSystem::Get();
    // mode is ignored; the match is on this database's identity and the name.
    return system ? system->FindInCache(this, name) : nullptr;
}

Resource* ResourceDatabase::GetOrCreate(const PString& name) {
    if (Resource* cached = Get(name, 0))
        return cached;
    // For "cars/car.lm.txt", "lm.txt" is tried before "txt".
    ResourceTypeBase* type = ResourceTypeBase::FindForName(name.c_str());
    if (type == nullptr)
        return nullptr;
    Resource* resource = Exists(name.c_str()) ? type->Create(name, this) : nullptr;
    // The type reference is given back whether or not a resource was made. The new resource's one
    // reference goes to the caller; AddToCache adds the cache's own.
    type->ReleaseReference();
    if (resource != nullptr)
        if (ResourceSystem* system = ResourceSystem::Get())
            system->AddToCache(resource);
    return resource;
}

bool ResourceDatabase::Exists(const char* path) const {
    return path && File::Exists(name_.c_str(), path) == File::kOk;
}

String ResourceDatabase::GetFileName(const char* path) const {
    std::string sys;
    if (!path || !File::ToSystemPath(name_.c_str(), path, sys, true))
        return String();
    return String(sys.c_str());
}

std::unique_ptr<File::Find> ResourceDatabase::GetSearchHandle(const char* pattern) const {
    auto find = std::make_unique<File::Find>();
    if (!pattern || !find->Open(name_.c_str(), pattern))
        return nullptr;
    return find;
}

ResourceSystem::ResourceSystem() {
    ResourceSystem* none = nullptr;
    // A system constructed while another exists does not replace it and is never returned by Get.
    gSystem.compare_exchange_strong(none, this);
}

ResourceSystem::~ResourceSystem() {
    ResourceSystem* self = this;
    gSystem.compare_exchange_strong(self, nullptr);
    for (Resource* r : cache_)
        r->Release();
}

ResourceSystem* ResourceSystem::Get() { return gSystem.load(); }

void ResourceSystem::AddToCache(Resource* resource) {
    if (!resource)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    resource->AddRef();
    // There is no duplicate check: adding a resource twice keeps two entries and two references.
    cache_.push_back(resource);
}

Resource* ResourceSystem::FindInCache(const ResourceDatabase* database, const PString& name) {
    std::lock_guard<std::mutex> hold(lock_);
    for (Resource* r : cache_) {
        if (r->GetDatabase() == database && r->GetName() == name) {
            r->AddRef();
            return r;
        }
    }
    return nullptr;
}

void ResourceSystem::ForgetDatabase(const ResourceDatabase* database) {
    std::vector<Resource*> dropped;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // stable_partition moves this database's entries to the tail while keeping the order of
        // the rest; they are released after the lock, as in DumpUnusedResourcesFromCache.
        auto keep = std::stable_partition(cache_.begin(), cache_.end(), [&](Resource* r) {
            return r->GetDatabase() != database;
        });
        dropped.assign(keep, cache_.end());
        cache_.erase(keep, cache_.end());
    }
    for (Resource* r : dropped)
        r->Release();
}

std::size_t ResourceSystem::DumpUnusedResourcesFromCache() {
    std::vector<Resource*> dropped;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto keep = std::stable_partition(cache_.begin(), cache_.end(),
                                          [](Resource* r) { return r->GetRefCount() > 1; });
        dropped.assign(keep, cache_.end());
        cache_.erase(keep, cache_.end());
    }
    // Released outside the lock: a resource's destructor may use the cache.
    for (Resource* r : dropped)
        r->Release();
    return dropped.size();
}

std::size_t ResourceSystem::CachedCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return cache_.size();
}

}  // namespace Nimb
