// The render kernel's rendering caches as the materials meet them: counted
// caches with a class identifier, found in or added to the kernel's cache
// manager. The null renderer draws at once, so the caches hold nothing.
#pragma once

#include <vector>

#include "engine/kernel/counted.h"

namespace Nimb {

class RenderingCache : public ReferenceCount {
public:
    explicit RenderingCache(int id) : id_(id) {}
    int GetID() const { return id_; }

private:
    int id_;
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

class AlphaBlendCache : public RenderingCache {
public:
    static constexpr int AlphaBlendCacheID = 3;
    explicit AlphaBlendCache(int) : RenderingCache(AlphaBlendCacheID) {}
};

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

private:
    std::vector<RenderingCache*> caches_;
};

}  // namespace Nimb
