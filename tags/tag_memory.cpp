// Size-class free lists for tag objects; under the address sanitizer every
// request goes to the general heap so that misuse is still caught.
#include "tags/tag_memory.h"

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TAG_MEMORY_PLAIN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAG_MEMORY_PLAIN 1
#endif
#endif

#ifndef TAG_MEMORY_PLAIN
namespace {

constexpr std::size_t kGrain = 16;
constexpr std::size_t kClasses = 16;  // up to 256 bytes
constexpr std::size_t kBlock = 256 * 1024;

struct FreeSlot {
    FreeSlot* next;
};

struct Cache {
    FreeSlot* free[kClasses] = {};
    char* bump = nullptr;
    char* bumpEnd = nullptr;
};

thread_local Cache tCache;

}  // namespace
#endif

void* TagAlloc(std::size_t n) {
#ifndef TAG_MEMORY_PLAIN
    if (n != 0 && n <= kGrain * kClasses) {
        std::size_t c = (n - 1) / kGrain;
        Cache& cache = tCache;
        if (FreeSlot* s = cache.free[c]) {
            // The next slot is fetched ahead: after a large tree is dropped the
            // list runs through cold memory, one miss per allocation otherwise.
            FreeSlot* next = s->next;
            cache.free[c] = next;
            if (next)
                __builtin_prefetch(next, 1);
            return s;
        }
        std::size_t size = (c + 1) * kGrain;
        if (static_cast<std::size_t>(cache.bumpEnd - cache.bump) < size) {
            cache.bump = static_cast<char*>(::operator new(kBlock, std::align_val_t(kGrain)));
            cache.bumpEnd = cache.bump + kBlock;
        }
        void* p = cache.bump;
        cache.bump += size;
        return p;
    }
#endif
    return ::operator new(n);
}

void TagFree(void* p, std::size_t n) {
    if (!p)
        return;
    (void)n;  // unused when every request goes to the general heap
#ifndef TAG_MEMORY_PLAIN
    if (n != 0 && n <= kGrain * kClasses) {
        // Any thread may free: the slot joins this thread's list.
        Cache& cache = tCache;
        auto* s = static_cast<FreeSlot*>(p);
        std::size_t c = (n - 1) / kGrain;
        s->next = cache.free[c];
        cache.free[c] = s;
        return;
    }
#endif
    ::operator delete(p);
}
