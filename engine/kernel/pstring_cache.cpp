// The string pool.
//
// Node: {next, previous, u32 length, u32 capacity, i32 references, u32
// reserved, spare pointer}, then the text and its terminator. On a 64-bit
// system the header is 40 bytes, so a node of length n takes (n + 57) rounded
// down to 16 bytes from the string-data allocator.
#include "engine/kernel/pstring_cache.h"

#include "engine/kernel/kernel.h"
#include "engine/kernel/pstring.h"
#include "engine/kernel/string_data.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Nimb {

namespace {

// Nodes whose hash falls into one of the 997 buckets, doubly linked, with the most recently
// created or found node at the front; Unlink and PushFront keep count in step.
struct Bucket {
    PStringNode* first;
    PStringNode* last;
    std::uint32_t count;
};

struct Pool {
    // Recursive, so a thread that holds the lock through PString::Lock can still copy, create and
    // release strings, since each of those locks again.
    std::recursive_mutex lock;
    Bucket* buckets;
    // Every node by its text, so that finding one does not walk a bucket
    // that many nodes share; the buckets keep their order and counts.
    std::unordered_map<std::string_view, PStringNode*> index;
    // references is the sum of every node's count, liveNodes counts nodes above 0, nodes counts
    // allocated nodes, and lookups counts Create calls answered by an existing node.
    std::uint64_t references = 0;
    std::uint64_t liveNodes = 0;
    std::uint64_t nodes = 0;
    std::uint64_t lookups = 0;
    std::uint64_t probes = 0;
};

// Null before Startup and after Teardown; Startup's release store pairs with the acquire loads, so
// a thread that sees the pointer also sees the buckets.
std::atomic<Pool*> g_pool{nullptr};

static_assert(sizeof(PStringNode) == 40);

// Starts the kernel on first use unless it is shutting down; during shutdown it returns null, so
// Create gives empty strings and Lock does nothing.
Pool* GetPool() {
    Pool* pool = g_pool.load(std::memory_order_acquire);
    if (!pool && !Kernel::IsShuttingDown()) {
        Kernel::EnsureStarted();
        pool = g_pool.load(std::memory_order_acquire);
    }
    return pool;
}

// Each assignment goes to a neighbour's link or, at an end, to the bucket's end pointer: unlinking
// a bucket's only node sets both first and last to null.
void Unlink(Bucket& b, PStringNode* node) {
    (node->prev ? node->prev->next : b.first) = node->next;
    (node->next ? node->next->prev : b.last) = node->prev;
    --b.count;
}

void PushFront(Bucket& b, PStringNode* node) {
    node->prev = nullptr;
    node->next = b.first;
    (b.first ? b.first->prev : b.last) = node;
    b.first = node;
    ++b.count;
}

// The size is recomputed from length, so it matches the size used in Create only because a node's
// length never changes.
void FreeNode(PStringNode* node) { StringData::Free(node, PStringCache::NodeBytes(node->length)); }

}  // namespace

std::uint32_t PStringCache::Hash(const char* text, std::size_t length) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < length; ++i)
        h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
    return h;
}

void PStringCache::Startup() {
    if (g_pool.load())
        return;
    auto* pool = new Pool;
    // The trailing () zeroes every bucket: null ends and count 0.
    pool->buckets = new Bucket[BucketCount]();
    g_pool.store(pool, std::memory_order_release);
}

void PStringCache::Teardown() {
    // The pointer is cleared before anything is freed, so Destroy and AddRef calls made afterwards
    // find no pool and return without touching a node.
    Pool* pool = g_pool.exchange(nullptr, std::memory_order_acq_rel);
    if (!pool)
        return;
    {
        std::lock_guard guard(pool->lock);
        pool->index.clear();
        for (unsigned i = 0; i < BucketCount; ++i) {
            Bucket& b = pool->buckets[i];
            // Every node is freed, whatever its count.
            while (PStringNode* node = b.first) {
                Unlink(b, node);
                FreeNode(node);
            }
        }
        delete[] pool->buckets;
    }
    delete pool;
}

bool PStringCache::Exists() { return g_pool.load(std::memory_order_acquire) != nullptr; }

PStringNode* PStringCache::Create(const char* text, std::size_t length) {
    if (!text || length == 0)
        return nullptr;
    // Keeps length, and capacity (at most length + 17), within their 32-bit fields.
    if (length > 0xFFFFFF00u)
        throw std::bad_alloc();
    Pool* pool = GetPool();
    if (!pool)
        return nullptr;
    // The hash is computed before locking, which keeps the locked section short.
    const unsigned bucket = BucketOf(text, length);
    std::lock_guard guard(pool->lock);
    // Counted up front; each throw path below takes it back.
    ++pool->references;
    Bucket& b = pool->buckets[bucket];
    if (const auto found = pool->index.find(std::string_view(text, length));
        found != pool->index.end()) {
        PStringNode* node = found->second;
        if (node != b.first) {
            Unlink(b, node);
            PushFront(b, node);
        }
        ++pool->lookups;
        // A node left at 0 while it waits for collection becomes live again here.
        if (node->refs++ == 0)
            ++pool->liveNodes;
        return node;
    }
    // For length 5: (5 + 57) & ~15 = 48, which holds the 40-byte header, 5 bytes and the
    // terminator; capacity is 8.
    const std::size_t bytes = NodeBytes(length);
    void* mem;
    try {
        mem = StringData::Alloc(bytes);
    } catch (...) {
        --pool->references;
        throw;
    }
    auto* node = new (mem) PStringNode{nullptr,
                                       nullptr,
                                       static_cast<std::uint32_t>(length),
                                       static_cast<std::uint32_t>(bytes - sizeof(PStringNode)),
                                       1,
                                       0,
                                       nullptr};
    std::memcpy(node->Text(), text, length);
    node->Text()[length] = 0;
    try {
        // The key views the node's own text, not the caller's, so it stays valid for as long as
        // the node lives; on a throw nothing has been linked yet, so the node is simply freed.
        pool->index.emplace(std::string_view(node->Text(), length), node);
    } catch (...) {
        FreeNode(node);
        --pool->references;
        throw;
    }
    PushFront(b, node);
    ++pool->nodes;
    ++pool->liveNodes;
    return node;
}

void PStringCache::Destroy(PStringNode* node) {
    if (!node)
        return;
    Pool* pool = g_pool.load(std::memory_order_acquire);
    if (!pool)
        return;
    std::lock_guard guard(pool->lock);
    // A count already at 0 is left there, so an extra release never makes it negative.
    if (node->refs <= 0)
        return;
    if (node->refs == 1)
        --pool->liveNodes;
    --pool->references;
    --node->refs;
}

void PStringCache::AddRef(PStringNode* node) {
    if (!node)
        return;
    Pool* pool = g_pool.load(std::memory_order_acquire);
    if (!pool)
        return;
    std::lock_guard guard(pool->lock);
    ++pool->references;
    if (node->refs++ == 0)
        ++pool->liveNodes;
}

void PStringCache::AddRefs(PStringNode* node, std::uint32_t n) {
    if (!node || n == 0)
        return;
    Pool* pool = g_pool.load(std::memory_order_acquire);
    if (!pool)
        return;
    std::lock_guard guard(pool->lock);
    pool->references += n;
    if (node->refs == 0)
        ++pool->liveNodes;
    node->refs += static_cast<std::int32_t>(n);
}

void PStringCache::DestroyRefs(PStringNode* node, std::uint32_t n) {
    if (!node || n == 0)
        return;
    Pool* pool = g_pool.load(std::memory_order_acquire);
    if (!pool)
        return;
    std::lock_guard guard(pool->lock);
    if (node->refs <= 0)
        return;
    // The drop is clamped to the current count: with refs 3 and n 5, three references go, refs
    // reaches 0 and liveNodes falls by one.
    const auto drop = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(node->refs));
    if (node->refs == static_cast<std::int32_t>(drop))
        --pool->liveNodes;
    pool->references -= drop;
    node->refs -= static_cast<std::int32_t>(drop);
}

void PStringCache::DestroyEach(PStringNode* const* nodes, std::size_t n) {
    if (n == 0)
        return;
    Pool* pool = g_pool.load(std::memory_order_acquire);
    if (!pool)
        return;
    std::lock_guard guard(pool->lock);
    // Unlike Destroy, only a null node or a zero count is skipped; other entries are each released
    // once.
    for (std::size_t i = 0; i < n; ++i) {
        PStringNode* node = nodes[i];
        if (!node || node->refs <= 0)
            continue;
        if (node->refs == 1)
            --pool->liveNodes;
        --pool->references;
        --node->refs;
    }
}

// Lock may start the kernel; Unlock never does, and does nothing once the pool is gone.
void PStringCache::Lock() {
    if (Pool* pool = GetPool())
        pool->lock.lock();
}

void PStringCache::Unlock() {
    if (Pool* pool = g_pool.load(std::memory_order_acquire))
        pool->lock.unlock();
}

std::size_t PStringCache::CollectGarbage() {
    Pool* pool = g_pool.load(std::memory_order_acquire);
    if (!pool)
        return 0;
    std::lock_guard guard(pool->lock);
    std::size_t freed = 0;
    for (unsigned i = 0; i < BucketCount; ++i) {
        Bucket& b = pool->buckets[i];
        for (PStringNode* node = b.first; node;) {
            // The next node is saved first because the current one may be freed.
            PStringNode* next = node->next;
            if (node->refs == 0) {
                Unlink(b, node);
                // Erased before FreeNode because the key views the node's text; liveNodes stays as
                // it was because a node at 0 was not counted as live.
                pool->index.erase(std::string_view(node->Text(), node->length));
                FreeNode(node);
                --pool->nodes;
                ++freed;
            }
            node = next;
        }
    }
    return freed;
}

PString PStringCache::ToLower(const PString& text) {
    // The copy shares the node; ToLower re-interns only if a byte changes.
    PString out = text;
    out.ToLower();
    return out;
}

PString PStringCache::ToUpper(const PString& text) {
    PString out = text;
    out.ToUpper();
    return out;
}

PStringCache::Stats PStringCache::GetStats() {
    Pool* pool = g_pool.load(std::memory_order_acquire);
    if (!pool)
        return {};
    std::lock_guard guard(pool->lock);
    // A snapshot taken under the lock; with no pool, every field is 0.
    return {pool->references, pool->liveNodes, pool->nodes, pool->lookups, pool->probes};
}

const PStringNode* PStringCache::BucketFront(unsigned bucket) {
    Pool* pool = g_pool.load(std::memory_order_acquire);
    // An index of BucketCount or more gives null.
    if (!pool || bucket >= BucketCount)
        return nullptr;
    std::lock_guard guard(pool->lock);
    return pool->buckets[bucket].first;
}

}  // namespace Nimb
