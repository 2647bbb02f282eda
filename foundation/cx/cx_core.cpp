// CX core: spin locks chosen by address hash, typed block counts, counted objects.
#include "foundation/cx/cx_core.h"

#include <cassert>
#include <cstdint>
#include <new>
#include <thread>

#include "engine/kernel/alloc.h"

namespace {

// Both tables are constant-initialised, so no thread can see them half built.
CXSpinLock gSpinLocks[16];
CXTypeEntry gTypeTable[256];

// The release function for type 2: frees the whole block, count word included, and reports 1.
uint8_t ReleaseStringBlock(CXTypeEntry*, void* object) {
    Nimb::Alloc::Delete(object);
    return 1;
}

// The typed count word sits at the very start of the block, and this accesses it atomically in
// place.
std::atomic_ref<uint32_t> WordOf(void* block) {
    return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(block));
}

}  // namespace

void CXSpinLock::Lock() {
    // Fast path: if bit 0 was clear, this thread now holds the lock. Otherwise it spins, yielding
    // the thread after every 1024 failed tries.
    if (!(word.fetch_or(1, std::memory_order_acquire) & 1))
        return;
    int tries = 0;
    while (word.fetch_or(1, std::memory_order_acquire) & 1) {
        if (++tries > 1024) {
            tries = 0;
            std::this_thread::yield();
        }
    }
}

void CXSpinLock::Unlock() { word.fetch_and(~1u, std::memory_order_release); }

// Sixteen locks are shared by every object, chosen from the address bits. For example, 0x1234
// gives (0x48D ^ 0x48) & 15 = 5. Unrelated objects may share a lock.
CXSpinLock& CXSpinLockFor(const void* object) {
    auto a = reinterpret_cast<uintptr_t>(object);
    return gSpinLocks[((a >> 2) ^ (a >> 6)) & 15];
}

void EnsureCXTypeTable() {
    // The release function is installed lazily, on first lookup rather than at start-up.
    if (!gTypeTable[kCXTypeString].release)
        gTypeTable[kCXTypeString].release = ReleaseStringBlock;
}

CXTypeEntry& CXTypeTableEntry(uint8_t type) {
    EnsureCXTypeTable();
    return gTypeTable[type];
}

void CXRefCounted::AddRef(void* block) {
    CXSpinLock& lock = CXSpinLockFor(block);
    lock.Lock();
    WordOf(block).fetch_add(kCXOneReference, std::memory_order_relaxed);
    lock.Unlock();
}

uint8_t CXRefCounted::Release(void* block) {
    CXSpinLock& lock = CXSpinLockFor(block);
    lock.Lock();
    // The fetch_sub returns the old word, so the new word comes from subtracting again. From 0x302
    // the result is 0x202, which is still referenced, so this returns 0. From 0x202 the result is
    // 0x002, which has no references left, so type 2's release function frees the block.
    uint32_t word =
        WordOf(block).fetch_sub(kCXOneReference, std::memory_order_relaxed) - kCXOneReference;
    lock.Unlock();
    if (word >= kCXOneReference)
        return 0;
    CXTypeEntry& entry = CXTypeTableEntry(static_cast<uint8_t>(word & 0xFF));
    assert(entry.release && "typed block without a release function");
    return entry.release ? entry.release(&entry, block) : 0;
}

uint32_t CXRefCounted::CountWord(const void* block) {
    return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(const_cast<void*>(block)))
        .load(std::memory_order_relaxed);
}

void CXCountedObject::AddRef() {
    CXSpinLock& lock = CXSpinLockFor(this);
    lock.Lock();
    std::atomic_ref<uint32_t>(count_).fetch_add(1, std::memory_order_relaxed);
    lock.Unlock();
}

void CXCountedObject::Release() {
    CXSpinLock& lock = CXSpinLockFor(this);
    lock.Lock();
    std::atomic_ref<uint32_t> count(count_);
    bool last = false;
    // A count already at 0 is left alone rather than wrapped. Destroy runs only for the call that
    // takes the count from 1 to 0, and only after the shared lock is released.
    if (count.load(std::memory_order_relaxed) != 0)
        last = count.fetch_sub(1, std::memory_order_relaxed) == 1;
    lock.Unlock();
    if (last)
        Destroy();
}

bool CXCountedObject::AddRefIfAlive() {
    // The zero check and the raise are two separate steps. The raise still happens under the spin
    // lock.
    if (Count() == 0)
        return false;
    AddRef();
    return true;
}

uint32_t CXCountedObject::Count() const {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(count_)).load(std::memory_order_relaxed);
}
