// Kernel synchronisation objects: the waitable base, the re-entrant critical
// section and the scoped single lock.
#pragma once

#include <cstdint>
#include <mutex>

namespace Nimb {

class SyncObject {
public:
    static constexpr std::uint32_t Infinite = 0xFFFFFFFFu;

    explicit SyncObject(void* handle = nullptr) : handle_(handle) {}
    virtual ~SyncObject() = default;
    SyncObject(const SyncObject&) = delete;
    SyncObject& operator=(const SyncObject&) = delete;

    virtual operator void*() const { return handle_; }
    // Derived objects that own something waitable override this; the base
    // has nothing to wait on and reports a time-out.
    virtual bool Lock(std::uint32_t ms = Infinite);
    virtual bool Unlock(long count, long* previous = nullptr);
    virtual bool Unlock();

protected:
    void* handle_;
};

// Re-entrant for its owning thread.
class CriticalSection : public SyncObject {
public:
    explicit CriticalSection(const char* name = nullptr);
    ~CriticalSection() override;

    // Infinite enters; any other value makes one attempt and never waits.
    bool Lock(std::uint32_t ms = Infinite) override;
    using SyncObject::Unlock;
    bool Unlock() override;

private:
    std::recursive_mutex* section_;
};

class SingleLock {
public:
    explicit SingleLock(SyncObject* object, bool lockNow = false);
    ~SingleLock();
    SingleLock(const SingleLock&) = delete;
    SingleLock& operator=(const SingleLock&) = delete;

    bool Lock(std::uint32_t ms = SyncObject::Infinite);
    bool Unlock();
    bool IsLocked() const { return locked_; }

private:
    SyncObject* object_;
    bool locked_ = false;
};

}  // namespace Nimb
