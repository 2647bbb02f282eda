// The process-wide data lock (shared or exclusive, re-entrant by thread,
// writers preferred; a waiting main thread keeps running its queued
// callbacks), the results log's counted mutex and the counted-lock guard.
#pragma once

#include <cstdint>
#include <mutex>

#include "foundation/containers/chunked_list.h"
#include "foundation/workers/wait_event.h"

struct DataLockState {
    int32_t holdCount = 0;
    bool exclusive = false;
    int32_t waitingExclusive = 0;
    std::mutex lock;
    WaitEvent changed{true, true};
    ChunkedList<uint32_t, 4> holders;  // one element per hold

    // 0 unless held exclusive, else the first holder.
    uint32_t FirstExclusiveHolder();
    void ReleaseStep();
};

DataLockState& DataLock();

// One attempt; never waits.
bool TryAcquireDataLock(uint32_t threadId, bool exclusive);
// Waits until granted and returns true; returns false at once (with a log
// line) when the thread holds the lock shared and asks for it exclusive,
// which could never be granted.
bool AcquireDataLock(uint32_t threadId, bool exclusive);
// Drops one hold of that thread; true when the lock became free.
bool ReleaseDataLock(uint32_t threadId);

bool AcquireDataLockForCurrentThread(bool exclusive);
bool ReleaseDataLockForCurrentThread();

// How often a waiting main thread refreshes the blocking screen and frees
// cached memory (15000 ms); tests only.
void SetDataLockHousekeepingIntervalForTest(int64_t ms);

// The results log's lock: a re-entrant mutex and its hold count.
class CountedMutex {
public:
    void Lock() {
        mutex_.lock();
        ++count_;
    }
    void Unlock() {
        --count_;
        mutex_.unlock();
    }
    int32_t Count() const { return count_; }

private:
    std::recursive_mutex mutex_;
    int32_t count_ = 0;
};

// Releases a held counted lock when the scope is left, also by an exception.
class CXLockGuard {
public:
    explicit CXLockGuard(CountedMutex& mutex) : mutex_(&mutex) {
        mutex_->Lock();
        held_ = true;
    }
    CXLockGuard(const CXLockGuard&) = delete;
    CXLockGuard& operator=(const CXLockGuard&) = delete;
    ~CXLockGuard() { Release(); }

    void Release() {
        if (held_) {
            held_ = false;
            mutex_->Unlock();
        }
    }

private:
    CountedMutex* mutex_;
    bool held_ = false;
};
