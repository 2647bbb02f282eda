// CX core: hashed spin locks, typed reference-count words and the type table
// that frees a typed block when its last reference goes, counted CX objects.
#pragma once

#include <atomic>
#include <cstdint>

// A 32-bit word; bit 0 set means held.
struct CXSpinLock {
    std::atomic<uint32_t> word{0};

    void Lock();
    void Unlock();
};

// The spin lock that guards the count of the object at that address.
CXSpinLock& CXSpinLockFor(const void* object);

// Typed count word, the first word of every typed CX block:
// bits 0-7 type code, bits 8-31 reference count.
constexpr uint32_t kCXOneReference = 256;
constexpr uint32_t kCXTypeString = 2;
constexpr uint32_t kCXNewStringWord = kCXOneReference + kCXTypeString;

struct CXTypeEntry {
    uint32_t word;
    uint8_t (*release)(CXTypeEntry* entry, void* object);
};

// Installs the release functions once; safe to call any number of times.
void EnsureCXTypeTable();
CXTypeEntry& CXTypeTableEntry(uint8_t type);

struct CXRefCounted {
    static void AddRef(void* block);
    // 0 while references remain, else the release function's result.
    static uint8_t Release(void* block);
    static uint32_t CountWord(const void* block);
};

// A counted object with a virtual table; Destroy is called once the count
// drops from 1 to 0, after the spin lock is released.
class CXCountedObject {
public:
    CXCountedObject() = default;
    CXCountedObject(const CXCountedObject&) = delete;
    CXCountedObject& operator=(const CXCountedObject&) = delete;
    virtual ~CXCountedObject() = default;
    virtual void Destroy() { delete this; }

    void AddRef();
    void Release();
    // True when the count was not 0 and has been raised.
    bool AddRefIfAlive();
    uint32_t Count() const;

protected:
    uint32_t count_ = 1;
};
