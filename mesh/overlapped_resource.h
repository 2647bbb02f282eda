// Background resource jobs: the job record OverlappedResource (and its
// function-pointer form OverlappedResourceCallback), the owner's handle
// Overlapped, and OverlappedResourceSystem, one worker thread with a queue
// that runs the job waiting longest first.
//
// Job states: 0 idle (not started, failed or cancelled), 1 queued, 2 running,
// 3 finished (work done, completion pending), 4 complete, 5 withdrawn from the
// queue by a thread that waits for it and runs it itself.
//
//   0 -> 1 enqueue; 1 -> 2 the worker picks it; 2 -> 3 or 0 by Run's answer;
//   1 -> 5 a waiter withdraws it; 3 -> 4 or 0 a waiter runs Complete;
//   5, or 0 never run -> 3 -> 4 or 0 the waiter runs the job itself;
//   cancel forces 0 before a waiter would run it.
//
// Completion always runs on a waiting thread (Wait), never on the worker.
// There is at most one system, reached through Get(); VelmarUtil creates none,
// and callers that would start a job do without it when Get() is null.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/semaphore.h"
#include "engine/kernel/sync.h"

namespace Velmar {

class Overlapped;
class OverlappedResourceSystem;

class OverlappedResource {
public:
    enum State : int32_t {
        kIdle = 0,
        kQueued = 1,
        kRunning = 2,
        kFinished = 3,
        kComplete = 4,
        kWithdrawn = 5,
    };

    OverlappedResource();
    virtual ~OverlappedResource();
    OverlappedResource(const OverlappedResource&) = delete;
    OverlappedResource& operator=(const OverlappedResource&) = delete;

    // The work, on the worker or on a waiting thread.
    virtual bool Run() { return true; }
    // The completion, on the waiting thread.
    virtual bool Complete() { return true; }

    State GetState() const { return State(state.load(std::memory_order_acquire)); }

    // Set by the starter before the job is enqueued, then only read.
    Overlapped* owner = nullptr;
    OverlappedResourceSystem* system = nullptr;
    Nimb::String name{"unknown"};
    // Seconds of the kernel clock at construction. Kept in double: a float
    // of a clock that counts from boot cannot tell jobs a moment apart.
    const double created;
    std::atomic<int32_t> state{kIdle};
    std::atomic<bool> cancel{false};

private:
    friend class OverlappedResourceSystem;
    float score_ = 0;                             // guarded by the worker's queueLock
    OverlappedResource* nextFinished_ = nullptr;  // guarded by finishedLock
    // Run has been called once; a job in state 0 that never ran (a full
    // queue refused it) is still run by the thread that waits for it.
    std::atomic<bool> attempted_{false};
};

class OverlappedResourceCallback : public OverlappedResource {
public:
    using Function = bool (*)(void* userData);

    OverlappedResourceCallback(void* userData, Function work, Function completion)
        : userData_(userData), work_(work), completion_(completion) {}

    bool Run() override { return work_ == nullptr || work_(userData_); }
    bool Complete() override { return completion_ == nullptr || completion_(userData_); }

    // A job of the two functions, owned by owner (whose job it becomes),
    // named name unless that is null or empty, queued on system. Null
    // without a system.
    static OverlappedResourceCallback* Start(Overlapped* owner, const char* name,
                                             OverlappedResourceSystem* system, void* userData,
                                             Function work, Function completion);

private:
    void* userData_;
    Function work_;
    Function completion_;
};

// The owner's handle on one job.
class Overlapped {
public:
    Overlapped() = default;
    // Cancels the job, waits for it and deletes it.
    virtual ~Overlapped();
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;

    // Deletes a job that ended (state 0 or 4); true when no job remains.
    bool IsFinished();

    void* result = nullptr;  // written by the job's work
    OverlappedResource* job = nullptr;
};

class OverlappedResourceSystem {
public:
    static constexpr uint32_t kMaxQueued = 5000;
    static constexpr int kWaitSlots = 8;

    // Starts the worker thread and becomes the system Get() answers.
    OverlappedResourceSystem();
    // Stops the worker (jobs still queued stay as they are) and clears Get().
    virtual ~OverlappedResourceSystem();
    OverlappedResourceSystem(const OverlappedResourceSystem&) = delete;
    OverlappedResourceSystem& operator=(const OverlappedResourceSystem&) = delete;

    static OverlappedResourceSystem* Get();

    // Queues a job that is not queued yet while fewer than kMaxQueued are;
    // otherwise nothing happens and the job keeps its state.
    bool Enqueue(OverlappedResource* job);
    // Waits for the job (running a queued one here) and completes it; true
    // when it ended complete.
    bool Wait(OverlappedResource* job);

    uint32_t QueuedCount();
    // The worker's count of queued jobs (its semaphore), for tests.
    long PendingSignals();

private:
    struct Worker;
    struct WaitSlot;

    static unsigned WorkerMain(void* system);
    void WorkerLoop();
    OverlappedResource* PickBest();
    bool RemoveQueued(OverlappedResource* job);
    void WaitForTurn(OverlappedResource* job);
    WaitSlot& AcquireSlot(OverlappedResource* job);
    void ReleaseSlot(WaitSlot& slot);
    bool RemoveFinished(OverlappedResource* job);

    std::unique_ptr<Worker> worker_;
    Nimb::CriticalSection finishedLock_;
    OverlappedResource* finishedHead_ = nullptr;  // guarded by finishedLock_
    std::unique_ptr<WaitSlot[]> slots_;           // fields guarded by slotTableLock_
    std::mutex slotTableLock_;
    Nimb::Semaphore freeSlots_{kWaitSlots, kWaitSlots};
};

}  // namespace Velmar
