// The render kernel's rendering caches as the materials meet them: counted
// caches with a class identifier, a name and a priority, found in or added
// to the kernel's cache manager, with the engine's dispatch order of cache
// operations. The engine's own caches hold nothing: its alpha-blend cache
// draws what it is given at once; a cache of the program's overrides that.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/kernel/counted.h"

namespace Nimb {

class Display;
class GeometryChunk;
class LightList;
class Material;
class ViewPort;
struct Matrix4;

class RenderingCache : public ReferenceCount {
public:
    explicit RenderingCache(int id, const char* name = "", float priority = 0)
        : id_(id), name_(name), priority_(priority) {}
    int GetID() const { return id_; }
    const std::string& GetName() const { return name_; }
    float GetPriority() const { return priority_; }

    virtual void SetHost(void*) {}
    virtual void Activate(bool) {}
    virtual void Clear() {}
    virtual void Reset() {}
    virtual void RenderAll(Display*, ViewPort*) {}
    virtual void Flush() {}
    // A view drawn inside another (nested) collects apart from the outer one.
    virtual void Enter(Display*, ViewPort*, bool) {}
    virtual void Leave(Display*, ViewPort*, bool) {}

private:
    int id_;
    std::string name_;
    float priority_;
};

class MaterialChunkCache : public RenderingCache {
public:
    static constexpr int MaterialChunkCacheID = 1;
    explicit MaterialChunkCache(int) : RenderingCache(MaterialChunkCacheID) {}
};

class AlphaMaskCache : public RenderingCache {
public:
    static constexpr int AlphaMaskCacheID = 2;
    explicit AlphaMaskCache(int) : RenderingCache(AlphaMaskCacheID) {}
};

// Transparent chunks: an entry is (material, chunk, light list, matrix), all
// kept by the caller until the entry is drawn or cleared.
class AlphaBlendCache : public RenderingCache {
public:
    static constexpr int AlphaBlendCacheID = 3;
    explicit AlphaBlendCache(int) : RenderingCache(AlphaBlendCacheID) {}

    virtual bool IsEmpty() const { return true; }
    // The engine's cache draws the chunk at once with the material.
    virtual void Add(Display* display, ViewPort* viewport, const Material* material,
                     GeometryChunk* chunk, const LightList* lights, const Matrix4* matrix);
    virtual void SetFarDistance(float) {}
    virtual void SetMaxBuckets(int) {}
    // The comparison of two primitive sort records, qsort style.
    using CompareFunction = int (*)(const void*, const void*);
    virtual CompareFunction GetCompareFunction() const { return nullptr; }
    virtual void RecalculateBucketParametrs(bool) {}
    virtual void BeginStates(Display*) {}
    virtual void EndStates(Display*) {}
};

// The engine's own unsorted alpha-blend cache; like its base it draws what
// it is given at once.
class UnsortedAlphaBlendCache : public AlphaBlendCache {
public:
    explicit UnsortedAlphaBlendCache(int value) : AlphaBlendCache(value) {}
};

// The identifier of the program's unsorted alpha-blend cache.
constexpr int kAlphaBlendCacheUnsortedID = 4;

class RenderingCacheManager {
public:
    RenderingCacheManager() = default;
    RenderingCacheManager(const RenderingCacheManager&) = delete;
    RenderingCacheManager& operator=(const RenderingCacheManager&) = delete;
    ~RenderingCacheManager() {
        for (RenderingCache* cache : caches_)
            cache->Release();
    }

    // The cache of that class, or null; no reference is added.
    RenderingCache* FindCache(int id) const {
        for (RenderingCache* cache : caches_)
            if (cache->GetID() == id)
                return cache;
        return nullptr;
    }
    // The manager takes a reference.
    void AddCache(RenderingCache* cache) {
        cache->AddRef();
        caches_.push_back(cache);
    }

    // Drops the manager's reference; false when it does not hold the cache.
    bool RemoveCache(RenderingCache* cache) {
        for (auto it = caches_.begin(); it != caches_.end(); ++it)
            if (*it == cache) {
                caches_.erase(it);
                cache->Release();
                return true;
            }
        return false;
    }
    std::size_t CacheCount() const { return caches_.size(); }

private:
    std::vector<RenderingCache*> caches_;
};

}  // namespace Nimb
