// The small-block allocator.
//
// A block of class c is 8*c bytes whose first 4 bytes are the header word.
// On a 64-bit system the caller's pointer must stay 16-aligned, so each block
// is placed 12 bytes into a C-runtime allocation of 8*c + 12 bytes; the spare
// leading bytes hold the free-list link (small) or the byte count (large).
#include "engine/kernel/alloc.h"

#include "engine/kernel/kernel.h"
#include "platform/debug_output.h"

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace Nimb {

namespace {

constexpr std::size_t Lead = 16;                   // C-runtime bytes before the caller's pointer
constexpr std::uint32_t MaxLargeClass = 0x7FFFFF;  // keeps the header word's class field intact

struct FreeList {
    std::uint32_t tag = 0x155;
    void* head = nullptr;  // C-runtime base of the first free block
    unsigned count = 0;
    unsigned max = 0;
};

FreeList g_lists[Alloc::ClassCount];
std::mutex g_stripes[16];
std::atomic<bool> g_singleThread{true};

std::atomic<std::uint64_t> g_bytes{0};
std::atomic<std::uint64_t> g_large{0};
std::atomic<std::uint64_t> g_misses{0};
std::atomic<std::uint64_t> g_hits{0};

struct StripeGuard {
    explicit StripeGuard(unsigned c)
        : m(g_singleThread.load(std::memory_order_acquire) ? nullptr : &g_stripes[c % 16]) {
        if (m)
            m->lock();
    }
    ~StripeGuard() {
        if (m)
            m->unlock();
    }
    std::mutex* m;
};

unsigned char* Base(void* p) { return static_cast<unsigned char*>(p) - Lead; }

void* FromRuntime(std::size_t blockBytes) {
    void* base = std::malloc(blockBytes + (Lead - 4));
    if (!base) {
        platform::DebugOutput("Alloc::New> out of memory!\n");
        throw std::bad_alloc();
    }
    g_bytes += blockBytes;
    return base;
}

void* Finish(void* base, std::uint32_t c) {
    auto* b = static_cast<unsigned char*>(base);
    const std::uint32_t header = Alloc::HeaderWord(c);
    std::memcpy(b + Lead - 4, &header, 4);
    return b + Lead;
}

}  // namespace

std::uint32_t Alloc::Header(const void* p) {
    std::uint32_t h;
    std::memcpy(&h, static_cast<const unsigned char*>(p) - 4, 4);
    return h;
}

void* Alloc::New(std::size_t n) {
    Kernel::EnsureStarted();
    if (n > SIZE_MAX / 2)
        throw std::bad_alloc();
    const std::size_t c = ClassOf(n);
    if (c >= ClassCount) {
        void* base = FromRuntime(8 * c);
        const std::uint64_t bytes = 8 * c;
        std::memcpy(base, &bytes, sizeof bytes);
        ++g_large;
        return Finish(base, c > MaxLargeClass ? MaxLargeClass : static_cast<std::uint32_t>(c));
    }
    FreeList& list = g_lists[c];
    {
        StripeGuard guard(static_cast<unsigned>(c));
        if (void* base = list.head) {
            std::memcpy(&list.head, base, sizeof(void*));
            --list.count;
            ++g_hits;
            return Finish(base, static_cast<std::uint32_t>(c));
        }
    }
    ++g_misses;
    return Finish(FromRuntime(8 * c), static_cast<std::uint32_t>(c));
}

void Alloc::Delete(void* p) {
    if (!p)
        return;
    const std::uint32_t header = Header(p);
    const std::uint32_t c = header >> 9;
    assert((header & 0x1FFu) == ((c ^ 0x155u) & 0x1FFu) && "Alloc::Delete> bad block header");
    void* base = Base(p);
    if (c >= ClassCount) {
        std::uint64_t bytes;
        std::memcpy(&bytes, base, sizeof bytes);
        g_bytes -= bytes;
        std::free(base);
        return;
    }
    FreeList& list = g_lists[c];
    {
        StripeGuard guard(c);
        if (list.count < list.max) {
            std::memcpy(base, &list.head, sizeof(void*));
            list.head = base;
            ++list.count;
            return;
        }
    }
    g_bytes -= 8 * c;
    std::free(base);
}

Alloc::Stats Alloc::GetStats() {
    return {g_bytes.load(), g_large.load(), g_misses.load(), g_hits.load()};
}

unsigned Alloc::FreeCount(unsigned c) {
    if (c >= ClassCount)
        return 0;
    StripeGuard guard(c);
    return g_lists[c].count;
}

void Alloc::Initialise() {
    for (unsigned c = 0; c < ClassCount; ++c)
        g_lists[c].max = MaxFree(c);
    g_singleThread.store(false, std::memory_order_release);
}

void Alloc::Shutdown() { g_singleThread.store(true, std::memory_order_release); }

}  // namespace Nimb
