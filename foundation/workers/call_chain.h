// VelmarWorkerCallChain: callbacks run one after another on the worker pool,
// each posted only when the one before it has finished.
#pragma once

#include <deque>

#include "foundation/workers/wait_event.h"
#include "foundation/workers/worker_pool.h"

class VelmarWorkerCallChain {
public:
    VelmarWorkerCallChain() = default;
    VelmarWorkerCallChain(const VelmarWorkerCallChain&) = delete;
    VelmarWorkerCallChain& operator=(const VelmarWorkerCallChain&) = delete;
    ~VelmarWorkerCallChain() = default;

    // Queues a step; it runs asynchronously whatever the flags say.
    void Add(uint32_t flags, const TCXCallback& callback);
    void Start(VelmarWorker* worker);
    // Returns when the chain is empty; meanwhile the calling thread runs the
    // pool's callbacks that only it may run (main-thread steps above all).
    void Wait();
    bool IsRunning() const { return running_; }

private:
    void RunNext();
    void Step(void* argument);

    bool running_ = false;
    bool started_ = false;
    std::deque<CallbackQueueEntry> queue_;
    WaitEvent done_{true, true};
    VelmarWorker* worker_ = nullptr;
};
