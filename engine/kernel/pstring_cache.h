// The string pool behind Nimb::PString: 997 buckets of interned, counted
// nodes under one lock. Equal texts share one node; a node whose count falls
// to 0 stays in its bucket until garbage collection or teardown.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Nimb {

class PString;

struct PStringNode {
    PStringNode* next;
    PStringNode* prev;
    std::uint32_t length;
    std::uint32_t capacity;  // allocation size minus the header
    std::int32_t refs;
    std::uint32_t reserved;
    void* spare;

    const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
    char* Text() { return reinterpret_cast<char*>(this + 1); }
};

class PStringCache {
public:
    static constexpr unsigned BucketCount = 997;

    // Interns the text and returns its node with one more reference; null for
    // an empty text or when the pool is gone.
    static PStringNode* Create(const char* text, std::size_t length);
    // Drops one reference; null-safe and harmless after teardown.
    static void Destroy(PStringNode* node);
    // One more reference for a copy.
    static void AddRef(PStringNode* node);
    // n references taken or dropped under one lock, counted as n single
    // calls: for readers that hand out many copies of a few names.
    static void AddRefs(PStringNode* node, std::uint32_t n);
    static void DestroyRefs(PStringNode* node, std::uint32_t n);
    // Destroy on each of n nodes (nulls skipped) under one lock.
    static void DestroyEach(PStringNode* const* nodes, std::size_t n);
    // The pool lock (re-entrant).
    static void Lock();
    static void Unlock();
    // Frees every node with no references; returns how many.
    static std::size_t CollectGarbage();

    static PString ToLower(const PString& text);
    static PString ToUpper(const PString& text);

    // FNV-1a over every byte of the text, so that texts sharing a long
    // ending still spread over the buckets.
    static std::uint32_t Hash(const char* text, std::size_t length);
    static unsigned BucketOf(const char* text, std::size_t length) {
        return Hash(text, length) % BucketCount;
    }
    // Allocation size of a node: the 40-byte header, the text and its
    // terminator, rounded down to 16 from (length + 57).
    static constexpr std::size_t NodeBytes(std::size_t length) {
        return (length + 57) & ~std::size_t{15};
    }

    struct Stats {
        std::uint64_t references;
        std::uint64_t liveNodes;
        std::uint64_t nodes;
        std::uint64_t lookups;
        std::uint64_t probes;
    };
    static Stats GetStats();
    static const PStringNode* BucketFront(unsigned bucket);
    static bool Exists();

    // Kernel start-up and teardown.
    static void Startup();
    static void Teardown();
};

}  // namespace Nimb
