// Deferred set-up of script-backed objects: the stage flags and the queue run.
#include "script/bindings/delayed_init.h"

#include <cassert>

void DelayedInitClient::RunMissingStages() {
    if (!(flags_ & kStage1Done))
        InitStage1();
    if (!(flags_ & kStage2Done))
        InitStage2();
    if (!(flags_ & kStage3Done))
        InitStage3();
}

void DelayedInitManager::Add(DelayedInitClient* client) {
    assert(client);
    if ((client->flags_ & DelayedInitClient::kQueued) ||
        (client->flags_ & DelayedInitClient::kAllStages) == DelayedInitClient::kAllStages)
        return;
    client->flags_ |= DelayedInitClient::kQueued;
    queue_.PushBack(client);
}

void DelayedInitManager::Remove(DelayedInitClient* client) {
    assert(client);
    if (!(client->flags_ & DelayedInitClient::kQueued))
        return;
    client->flags_ &= static_cast<uint8_t>(~DelayedInitClient::kQueued);
    if (queue_.IsEmpty())
        return;
    // An object usually leaves right after it was queued: try the last slot first.
    Queue::Block* last = queue_.FirstBlock()->prev;
    Queue::Iterator it(queue_, last);
    it.Advance(last->count - 1);
    if (*it != client)
        it = queue_.Find(client);
    if (it.IsEnd())
        return;
    // A run in progress walks the slots by position: leave a hole, it erases them.
    if (running_)
        *it = nullptr;
    else
        queue_.EraseAt(it);
}

void DelayedInitManager::InitNow(DelayedInitClient* client) {
    client->RunMissingStages();
    Remove(client);
}

void DelayedInitManager::RunAll() {
    if (running_)
        return;
    running_ = true;
    // Clients queued by the stages land behind these n slots and wait for the next run.
    const int n = queue_.Count();
    // Slots neither move nor vanish while running_ is set, so a walk stays
    // valid across the stages it calls.
    auto each = [this, n](auto&& visit) {
        Queue::Iterator it = queue_.Begin();
        for (int i = 0; i < n; ++i, it.Next())
            if (*it)
                visit(it.Item());
    };
    each([](DelayedInitClient** s) {
        if (!((*s)->flags_ & DelayedInitClient::kStage1Done))
            (*s)->InitStage1();
    });
    each([](DelayedInitClient** s) {
        if (!((*s)->flags_ & DelayedInitClient::kStage2Done))
            (*s)->InitStage2();
    });
    each([](DelayedInitClient** s) {
        if (!((*s)->flags_ & DelayedInitClient::kStage3Done))
            (*s)->InitStage3();
        // The stage may have taken its own client out.
        if (*s)
            (*s)->flags_ &= static_cast<uint8_t>(~DelayedInitClient::kQueued);
    });
    for (int i = 0; i < n; ++i)
        queue_.EraseAt(queue_.Begin());
    running_ = false;
}
