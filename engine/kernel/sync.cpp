// Kernel synchronisation objects.
#include "engine/kernel/sync.h"

namespace Nimb {

// The base versions report failure, so a plain SyncObject never counts as taken.
bool SyncObject::Lock(std::uint32_t) { return false; }
bool SyncObject::Unlock(long, long*) { return false; }
bool SyncObject::Unlock() { return false; }

// The recursive mutex is heap-allocated and owned here, and the destructor deletes it. The name is
// ignored.
CriticalSection::CriticalSection(const char*) : section_(new std::recursive_mutex) {}

CriticalSection::~CriticalSection() { delete section_; }

bool CriticalSection::Lock(std::uint32_t ms) {
    if (ms == Infinite) {
        section_->lock();
        return true;
    }
    // This is one try_lock whatever ms is, so a finite timeout never waits.
    return section_->try_lock();
}

bool CriticalSection::Unlock() {
    section_->unlock();
    return true;
}

SingleLock::SingleLock(SyncObject* object, bool lockNow) : object_(object) {
    if (lockNow)
        Lock();
}

SingleLock::~SingleLock() { Unlock(); }

// A second Lock does not lock twice. A null object leaves the lock unheld and returns false.
bool SingleLock::Lock(std::uint32_t ms) {
    if (!locked_ && object_)
        locked_ = object_->Lock(ms);
    return locked_;
}

bool SingleLock::Unlock() {
    // locked_ clears only when the object's Unlock succeeds. The destructor on a never-locked
    // SingleLock does nothing.
    if (locked_ && object_->Unlock())
        locked_ = false;
    return !locked_;
}

}  // namespace Nimb
