// The OS layer's recursive mutex with its scoped lock, and the critical-section wrappers.
#pragma once

#include "patcher/support/os_handle.h"

#include <cstdint>
#include <mutex>

namespace OS {

class Mutex {
public:
    // Raises OSException "Failed to create the mutex".
    Mutex();
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // 0, or 0x80 when the previous owner thread ended holding it; the caller owns it either way.
    std::uint32_t Lock();
    // Raises OSException "Failed to release the mutex" when the caller does not own it.
    bool Unlock();

private:
    Handle handle_;
};

class MutexLock {
public:
    explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    virtual ~MutexLock() { mutex_.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

// A lock for one process, recursive for the owning thread.
class CriticalSection {
public:
    int Enter() {
        lock_.lock();
        return 0;
    }
    void Leave() { lock_.unlock(); }

private:
    std::recursive_mutex lock_;
};

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& section) : section_(section) { section_.Enter(); }
    ~CriticalSectionLock() { section_.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& section_;
};

}  // namespace OS
