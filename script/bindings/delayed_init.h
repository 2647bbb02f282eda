// Deferred set-up of script-backed objects. A DelayedInitClient has three
// stages that run after construction and flags recording which have run; a
// DelayedInitManager queues clients with stages left and runs them in bulk,
// every queued client finishing one stage before any starts the next.
//
// Everything runs on the thread that owns the script context; stages may
// re-enter the manager (add, remove, run), which the queue is built to allow.
#pragma once

#include <cstdint>

#include "foundation/containers/chunked_list.h"

class DelayedInitClient {
public:
    static constexpr uint8_t kStage1Done = 0x01;
    static constexpr uint8_t kStage2Done = 0x02;
    static constexpr uint8_t kStage3Done = 0x04;
    static constexpr uint8_t kQueued = 0x08;
    static constexpr uint8_t kNoScript = 0x10;
    static constexpr uint8_t kAllStages = kStage1Done | kStage2Done | kStage3Done;

    DelayedInitClient() = default;
    virtual ~DelayedInitClient() = default;
    DelayedInitClient(const DelayedInitClient&) = delete;
    DelayedInitClient& operator=(const DelayedInitClient&) = delete;

    // An override calls the base version first: it records the stage as done.
    virtual void InitStage1() { flags_ |= kStage1Done; }
    virtual void InitStage2() { flags_ |= kStage2Done; }
    virtual void InitStage3() { flags_ |= kStage3Done; }

    // Runs, in order, each stage whose flag is still clear; the queue is not involved.
    void RunMissingStages();
    // Stages 2 and 3 count as done and no script will be bound; stage 1 still runs.
    void SkipScriptStages() { flags_ |= kStage2Done | kStage3Done | kNoScript; }

    uint8_t GetFlags() const { return flags_; }

private:
    friend class DelayedInitManager;
    uint8_t flags_ = 0;
};

class DelayedInitManager {
public:
    // Blocks of 64 so that adding never moves an entry; a slot is null once
    // its client left during a run.
    using Queue = ChunkedList<DelayedInitClient*, 64>;

    DelayedInitManager() = default;
    DelayedInitManager(const DelayedInitManager&) = delete;
    DelayedInitManager& operator=(const DelayedInitManager&) = delete;

    // Queues the client at the end unless it is queued already or has run all stages.
    void Add(DelayedInitClient* client);
    // Takes a queued client out; a client must leave before it is destroyed.
    void Remove(DelayedInitClient* client);
    // Runs the client's missing stages now and takes it out of the queue.
    void InitNow(DelayedInitClient* client);
    // Runs the clients queued when it starts; a nested call returns at once.
    void RunAll();

    const Queue& GetQueue() const { return queue_; }

private:
    Queue queue_;
    bool running_ = false;
};
