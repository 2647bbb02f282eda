// Background resource jobs: the worker loop, the queue (a max-heap on the
// time a job has waited), the finished list and the wait protocol.
//
// Locks: the worker takes jobCount, queueLock and runLock together (all or
// none, up to 1000 ms), releases queueLock before it runs a job and runLock
// after. queueLock alone guards the heap; finishedLock the finished list;
// slotTableLock the wait slots, and it is never held while waiting on
// freeSlots or for a slot's release.
#include "mesh/overlapped_resource.h"

#include <cassert>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "engine/kernel/event.h"
#include "engine/kernel/mutex.h"
#include "engine/kernel/thread.h"
#include "engine/kernel/time.h"

namespace Velmar {

namespace {

std::atomic<OverlappedResourceSystem*> g_system{nullptr};

double Now() { return double(Nimb::Time::GetSeconds()); }

}  // namespace

struct OverlappedResourceSystem::Worker {
    std::unique_ptr<Nimb::Thread> thread;
    // Guarded by queueLock.
    std::unique_ptr<OverlappedResource* []> heap { new OverlappedResource*[kMaxQueued] };
    uint32_t count = 0;
    Nimb::Mutex runLock;
    Nimb::Mutex queueLock;
    Nimb::Semaphore jobCount{0, LONG_MAX};
    Nimb::WEvent cycled{true, false};  // pulsed once per pass of the loop
    std::atomic<OverlappedResource*> current{nullptr};

    void SiftUp(uint32_t i) {
        while (i > 0) {
            const uint32_t parent = (i - 1) / 2;
            if (!(heap[parent]->score_ < heap[i]->score_))
                break;
            std::swap(heap[parent], heap[i]);
            i = parent;
        }
    }
    void SiftDown(uint32_t i) {
        for (;;) {
            const uint32_t left = 2 * i + 1, right = left + 1;
            if (left >= count)
                break;
            uint32_t child = left;
            if (right < count && !(heap[right]->score_ < heap[left]->score_))
                child = right;  // the right child on a tie
            if (heap[child]->score_ < heap[i]->score_)
                break;
            std::swap(heap[child], heap[i]);
            i = child;
        }
    }
};

// A thread owns a slot from acquisition to release (inUse); other threads
// that wait for the same job queue on it (waiters) and take it over in turn,
// so that one job is completed by one thread at a time.
struct OverlappedResourceSystem::WaitSlot {
    OverlappedResource* job = nullptr;
    std::condition_variable released;
    bool inUse = false;
    int waiters = 0;
    bool Occupied() const { return inUse || waiters > 0; }
};

OverlappedResource::OverlappedResource() : created(Now()) {}

OverlappedResource::~OverlappedResource() = default;

OverlappedResourceCallback* OverlappedResourceCallback::Start(Overlapped* owner, const char* name,
                                                              OverlappedResourceSystem* system,
                                                              void* userData, Function work,
                                                              Function completion) {
    if (system == nullptr)
        return nullptr;
    auto* job = new OverlappedResourceCallback(userData, work, completion);
    if (name != nullptr && *name != '\0')
        job->name = name;
    job->system = system;
    job->owner = owner;
    if (owner != nullptr)
        owner->job = job;
    (void)system->Enqueue(job);
    return job;
}

Overlapped::~Overlapped() {
    if (job == nullptr)
        return;
    job->cancel.store(true, std::memory_order_release);
    if (job->system != nullptr)
        (void)job->system->Wait(job);
    delete job;
    job = nullptr;
}

bool Overlapped::IsFinished() {
    if (job != nullptr) {
        const auto state = job->GetState();
        if (state == OverlappedResource::kIdle || state == OverlappedResource::kComplete) {
            delete job;
            job = nullptr;
        }
    }
    return job == nullptr;
}

OverlappedResourceSystem::OverlappedResourceSystem()
    : worker_(std::make_unique<Worker>()), slots_(new WaitSlot[kWaitSlots]) {
    // Started held so that the loop finds its thread object in place.
    worker_->thread = std::make_unique<Nimb::Thread>(&WorkerMain, this, false);
    OverlappedResourceSystem* none = nullptr;
    const bool first = g_system.compare_exchange_strong(none, this);
    assert(first && "one background job system at a time");
    (void)first;
    worker_->thread->Resume();
}

OverlappedResourceSystem::~OverlappedResourceSystem() {
    OverlappedResourceSystem* self = this;
    g_system.compare_exchange_strong(self, nullptr);
    if (worker_->thread->StartedOk()) {
        worker_->thread->Terminate();
        // A spare signal wakes the loop at once; with nothing queued it
        // picks nothing and then sees the stop.
        worker_->jobCount.Unlock(1);
        worker_->thread->Lock();
    }
}

OverlappedResourceSystem* OverlappedResourceSystem::Get() { return g_system.load(); }

unsigned OverlappedResourceSystem::WorkerMain(void* system) {
    static_cast<OverlappedResourceSystem*>(system)->WorkerLoop();
    return 0;
}

void OverlappedResourceSystem::WorkerLoop() {
    Worker& w = *worker_;
    Nimb::SyncObject* const all[] = {&w.jobCount, &w.queueLock, &w.runLock};
    w.cycled.Set();
    while (!w.thread->StopRequested()) {
        w.cycled.Set();
        Nimb::Time::Delay(1);
        w.cycled.Reset();
        if (!Nimb::WaitForAll(all, 3, 1000))
            continue;
        if (w.thread->StopRequested()) {
            // Woken to stop (or stopping meanwhile): run nothing more.
            w.queueLock.Unlock();
            w.runLock.Unlock();
            break;
        }
        OverlappedResource* job = PickBest();
        w.queueLock.Unlock();
        if (job != nullptr) {
            // Once its state leaves 2 the owner may delete the job (a waiter
            // takes a finished one off the list under finishedLock first):
            // nothing after the state change touches it.
            job->attempted_.store(true, std::memory_order_relaxed);
            if (job->Run()) {
                Nimb::SingleLock guard(&finishedLock_, true);
                int32_t running = OverlappedResource::kRunning;
                if (job->state.compare_exchange_strong(running, OverlappedResource::kFinished)) {
                    job->nextFinished_ = nullptr;
                    OverlappedResource** tail = &finishedHead_;
                    while (*tail != nullptr)
                        tail = &(*tail)->nextFinished_;
                    *tail = job;
                }
            } else {
                job->state.store(OverlappedResource::kIdle, std::memory_order_release);
            }
            w.current.store(nullptr);
        }
        w.runLock.Unlock();
    }
    {
        Nimb::SingleLock guard(&w.queueLock, true);
        w.count = 0;
    }
    // A waiter of the last job must not wait for a pass that never comes.
    w.cycled.Set();
}

OverlappedResource* OverlappedResourceSystem::PickBest() {
    Worker& w = *worker_;
    if (w.count == 0)
        return nullptr;
    // One clock reading for all, so the job created first scores highest.
    const double now = Now();
    for (uint32_t i = 0; i < w.count; ++i)
        w.heap[i]->score_ = float(now - w.heap[i]->created);
    for (uint32_t i = 1; i < w.count; ++i)
        w.SiftUp(i);
    OverlappedResource* job = w.heap[0];
    w.heap[0] = w.heap[--w.count];
    w.SiftDown(0);
    job->state.store(OverlappedResource::kRunning, std::memory_order_release);
    w.current.store(job);
    return job;
}

bool OverlappedResourceSystem::Enqueue(OverlappedResource* job) {
    Worker& w = *worker_;
    Nimb::SingleLock guard(&w.queueLock, true);
    if (w.count >= kMaxQueued || job->GetState() == OverlappedResource::kQueued)
        return false;
    job->state.store(OverlappedResource::kQueued, std::memory_order_release);
    w.heap[w.count] = job;
    w.SiftUp(w.count++);
    w.jobCount.Unlock(1);
    return true;
}

bool OverlappedResourceSystem::RemoveQueued(OverlappedResource* job) {
    Worker& w = *worker_;
    Nimb::SingleLock guard(&w.queueLock, true);
    uint32_t i = 0;
    while (i < w.count && w.heap[i] != job)
        ++i;
    if (i == w.count)
        return false;
    const float removed = job->score_;
    w.heap[i] = w.heap[--w.count];
    if (i < w.count) {
        if (w.heap[i]->score_ < removed)
            w.SiftDown(i);
        else
            w.SiftUp(i);
    }
    // The job's signal is there: the worker takes one only together with
    // queueLock, which is held here.
    w.jobCount.Lock();
    return true;
}

void OverlappedResourceSystem::WaitForTurn(OverlappedResource* job) {
    Worker& w = *worker_;
    w.queueLock.Lock();
    if (job->GetState() == OverlappedResource::kQueued && RemoveQueued(job)) {
        job->state.store(OverlappedResource::kWithdrawn, std::memory_order_release);
        w.queueLock.Unlock();
        return;
    }
    const bool running = w.current.load() == job;
    w.queueLock.Unlock();
    if (!running)
        return;
    (void)w.thread->SetPriority(Nimb::Thread::PriorityHighest);
    // The loop pulses cycled at the start of each pass, so the pulse after
    // this job ran follows its Run; a pulse missed while this thread was
    // slow is made up for by looking at the state again.
    while (job->GetState() == OverlappedResource::kRunning && !w.thread->IsDone())
        (void)w.cycled.Lock(50);
    (void)w.thread->SetPriority(Nimb::Thread::PriorityNormal);
}

OverlappedResourceSystem::WaitSlot& OverlappedResourceSystem::AcquireSlot(OverlappedResource* job) {
    std::unique_lock<std::mutex> table(slotTableLock_);
    for (bool counted = false;;) {
        for (int i = 0; i < kWaitSlots; ++i) {
            WaitSlot& slot = slots_[i];
            if (!slot.Occupied() || slot.job != job)
                continue;
            // Another thread waits for this job: queue behind it. The slot
            // passes from thread to thread, so a count taken meanwhile goes
            // back.
            if (counted)
                freeSlots_.Unlock(1);
            ++slot.waiters;
            slot.released.wait(table, [&slot] { return !slot.inUse; });
            --slot.waiters;
            slot.inUse = true;
            return slot;
        }
        if (counted) {
            for (int i = 0; i < kWaitSlots; ++i) {
                WaitSlot& slot = slots_[i];
                if (!slot.Occupied()) {
                    slot.job = job;
                    slot.inUse = true;
                    return slot;
                }
            }
            assert(false && "a free-slot count without a free slot");
        }
        // All eight slots may be busy: wait for one without the table lock,
        // then look again, since another waiter for this job may have come.
        table.unlock();
        freeSlots_.Lock();
        table.lock();
        counted = true;
    }
}

void OverlappedResourceSystem::ReleaseSlot(WaitSlot& slot) {
    std::unique_lock<std::mutex> table(slotTableLock_);
    assert(slot.inUse);
    slot.inUse = false;
    if (slot.waiters > 0) {
        slot.released.notify_one();
        return;
    }
    table.unlock();
    freeSlots_.Unlock(1);
}

bool OverlappedResourceSystem::RemoveFinished(OverlappedResource* job) {
    Nimb::SingleLock guard(&finishedLock_, true);
    for (OverlappedResource** link = &finishedHead_; *link != nullptr;
         link = &(*link)->nextFinished_) {
        if (*link == job) {
            *link = job->nextFinished_;
            job->nextFinished_ = nullptr;
            return true;
        }
    }
    return false;
}

bool OverlappedResourceSystem::Wait(OverlappedResource* job) {
    using S = OverlappedResource;
    assert(job->system == this);
    const auto first = job->GetState();
    if (first == S::kQueued || first == S::kRunning)
        WaitForTurn(job);
    if (job->GetState() == S::kComplete)
        return true;
    WaitSlot& slot = AcquireSlot(job);
    if (job->GetState() == S::kFinished) {
        (void)RemoveFinished(job);
        if (job->GetState() == S::kFinished)
            job->state.store(job->Complete() ? S::kComplete : S::kIdle);
    }
    if (job->GetState() == S::kComplete) {
        ReleaseSlot(slot);
        return true;
    }
    if (job->cancel.load(std::memory_order_acquire))
        job->state.store(S::kIdle);
    const auto state = job->GetState();
    const bool runHere = !job->cancel.load() &&
                         (state != S::kIdle || !job->attempted_.load(std::memory_order_relaxed));
    if (runHere) {
        job->attempted_.store(true, std::memory_order_relaxed);
        if (!job->Run()) {
            job->state.store(S::kIdle);
        } else {
            job->state.store(S::kFinished);
            job->state.store(job->Complete() ? S::kComplete : S::kIdle);
        }
        if (job->GetState() == S::kComplete) {
            ReleaseSlot(slot);
            return true;
        }
    }
    ReleaseSlot(slot);
    return false;
}

uint32_t OverlappedResourceSystem::QueuedCount() {
    Nimb::SingleLock guard(&worker_->queueLock, true);
    return worker_->count;
}

long OverlappedResourceSystem::PendingSignals() { return worker_->jobCount.Count(); }

}  // namespace Velmar
