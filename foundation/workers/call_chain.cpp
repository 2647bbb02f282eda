// The worker call chain: one posted step at a time, in the order added.
#include "foundation/workers/call_chain.h"

void VelmarWorkerCallChain::Add(uint32_t flags, const TCXCallback& callback) {
    // kCallAsync is always added, so the pool only queues each step and never runs it inside Call;
    // the chain itself is the argument.
    queue_.push_back({callback, this, nullptr, flags | kCallAsync, nullptr});
}

void VelmarWorkerCallChain::Start(VelmarWorker* worker) {
    if (queue_.empty()) {
        return;
    }
    // done_ is reset before the first post so that Wait blocks; with an empty queue Start returns
    // early and done_ stays as it was.
    done_.Reset();
    worker_ = worker;
    started_ = false;
    running_ = true;
    RunNext();
}

void VelmarWorkerCallChain::RunNext() {
    if (queue_.empty()) {
        running_ = false;
        done_.Set();
        return;
    }
    // Only the front entry's flags and group are used; the posted callback is Step, which runs
    // that entry's own callback.
    const CallbackQueueEntry& first = queue_.front();
    const TCXCallback step(
        TCXCallbackCPPVoidPtr<VelmarWorkerCallChain>::Create(this, &VelmarWorkerCallChain::Step));
    worker_->Call(this, step, first.flags, first.group);
}

void VelmarWorkerCallChain::Step(void*) {
    queue_.front().callback.Invoke(nullptr);
    // The step is removed only after its callback has returned, so the next one is posted only
    // then.
    if (!queue_.empty()) {
        queue_.pop_front();
    }
    RunNext();
}

void VelmarWorkerCallChain::Wait() {
    while (!done_.Wait(0)) {
        // Runs one pool callback per turn; when none ran, it waits up to 10 ms on done_ instead of
        // spinning.
        const uint32_t ran = worker_ != nullptr ? worker_->RunNextCallback(0) : 0;
        if (done_.Wait(ran != 0 ? 0 : 10)) {
            break;
        }
    }
}
