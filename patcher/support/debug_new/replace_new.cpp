// The program's global operator new and delete, routed through the one
// process-wide debug allocator, whose leak report runs at exit.
#include "patcher/support/debug_alloc.h"

#include <cstdlib>
#include <new>

namespace {

// Before the allocator exists (statics constructed earlier) blocks come
// straight from malloc and are not recorded.
std::atomic<DebugAllocator*> g_allocator{nullptr};

// Never destroyed: statics constructed before it may still release blocks after the report.
alignas(DebugAllocator) unsigned char g_storage[sizeof(DebugAllocator)];

// Runs through atexit and does nothing if the allocator was never installed.
void ReportAtExit() {
    if (DebugAllocator* a = g_allocator.load())
        a->ReportLeaks();
}

struct Install {
    // The allocator is built in place before its pointer is published. Allocations made by its own
    // constructor therefore still go to malloc, and New never sees a partly built object.
    Install() {
        auto* a = new (g_storage) DebugAllocator();
        // Registered now, so the report runs after the destruction of every static built later.
        std::atexit(ReportAtExit);
        g_allocator.store(a);
    }
};

// init_priority(110) constructs g_install ahead of statics with larger priority numbers and of
// those with none. Most program statics are therefore built after it, and their allocations are
// recorded.
__attribute__((init_priority(110))) Install g_install;

// A non-null pointer from the acquire load refers to a fully built allocator. A null block becomes
// std::bad_alloc, as the throwing operator new requires.
__attribute__((always_inline)) inline void* New(std::size_t size) {
    DebugAllocator* a = g_allocator.load(std::memory_order_acquire);
    void* p = a ? a->Allocate(size) : std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

__attribute__((always_inline)) inline void* NewAligned(std::size_t size,
                                                       std::align_val_t alignment) {
    // Without the allocator, the same rounding as AllocateAligned keeps the size a multiple of the
    // alignment for aligned_alloc.
    const auto align = static_cast<std::size_t>(alignment);
    DebugAllocator* a = g_allocator.load(std::memory_order_acquire);
    void* p =
        a ? a->AllocateAligned(size, align)
          : std::aligned_alloc(align, (std::max<std::size_t>(size, 1) + align - 1) / align * align);
    if (!p)
        throw std::bad_alloc();
    return p;
}

// A block allocated before installation and released afterwards reaches Free without a record, so
// it is reported as unknown.
__attribute__((always_inline)) inline void Delete(void* p) noexcept {
    if (!p)
        return;
    if (DebugAllocator* a = g_allocator.load(std::memory_order_acquire))
        a->Free(p);
    else
        std::free(p);
}

}  // namespace

// Returns null until g_install has run.
DebugAllocator* ProcessDebugAllocator() { return g_allocator.load(); }

__attribute__((noinline)) void* operator new(std::size_t size) { return New(size); }
__attribute__((noinline)) void* operator new[](std::size_t size) { return New(size); }
// The nothrow forms turn the bad_alloc thrown by New into a null result.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return New(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return New(size);
    } catch (...) {
        return nullptr;
    }
}
__attribute__((noinline)) void* operator new(std::size_t size, std::align_val_t a) {
    return NewAligned(size, a);
}
__attribute__((noinline)) void* operator new[](std::size_t size, std::align_val_t a) {
    return NewAligned(size, a);
}

// Every delete form, sized and aligned ones included, goes to the same Delete, which ignores the
// size and the alignment.
__attribute__((noinline)) void operator delete(void* p) noexcept { Delete(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { Delete(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { Delete(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { Delete(p); }
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept {
    Delete(p);
}
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Delete(p);
}
__attribute__((noinline)) void operator delete(void* p, std::align_val_t) noexcept { Delete(p); }
__attribute__((noinline)) void operator delete[](void* p, std::align_val_t) noexcept { Delete(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    Delete(p);
}
__attribute__((noinline)) void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    Delete(p);
}
