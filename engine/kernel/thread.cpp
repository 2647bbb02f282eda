// Kernel threads over the platform's native threads.
#include "engine/kernel/thread.h"

#include "engine/kernel/process.h"
#include "platform/thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Nimb {

// The Thread object and the native thread share this state through a shared_ptr. Its flags are
// read and written under lock.
struct Thread::State {
    std::mutex lock;
    std::condition_variable changed;
    Entry entry = nullptr;
    void* argument = nullptr;
    platform::thread::Native native;
    // resumed lets Main call entry and cancelled means it never will. done is set after entry
    // returns or is skipped, and stop is Terminate's request read by StopRequested.
    bool resumed = false;
    bool cancelled = false;
    bool done = false;
    bool stop = false;
    // This is set when SetPriority comes before Main has recorded the id; Main then applies
    // priority itself.
    bool priorityPending = false;
    int priority = 0;
    unsigned exitCode = 0;
    std::uint32_t id = 0;
};

namespace {

// Idle or lower maps to nice 19, and time-critical or higher maps to -20. Otherwise the value is
// -5 times priority: Lowest (-2) gives 10, Normal gives 0 and Highest (2) gives -10.
int NiceLevel(int priority) {
    if (priority <= Thread::PriorityIdle)
        return 19;
    if (priority >= Thread::PriorityTimeCritical)
        return -20;
    return -5 * priority;  // lowest +10 ... highest -10
}

}  // namespace

void Thread::Main(void* p) {
    // The state outlives the Thread object when that is deleted first.
    std::shared_ptr<State> s = std::move(*static_cast<std::shared_ptr<State>*>(p));
    delete static_cast<std::shared_ptr<State>*>(p);
    bool run;
    {
        std::unique_lock<std::mutex> guard(s->lock);
        // The id is recorded and any pending priority applied before the wait, so a later
        // SetPriority uses the id directly.
        s->id = ThreadInfo::GetCurrentId();
        if (s->priorityPending)
            platform::thread::set_priority(s->id, NiceLevel(s->priority));
        s->changed.wait(guard, [&] { return s->resumed || s->cancelled; });
        run = !s->cancelled;
    }
    // entry runs outside the lock so IsDone, StopRequested and Terminate never block on it. A
    // cancelled thread ends with code 0.
    unsigned code = run ? s->entry(s->argument) : 0;
    std::lock_guard<std::mutex> guard(s->lock);
    s->exitCode = code;
    // Setting done under the lock and notifying everyone wakes each waiter in Lock.
    s->done = true;
    s->changed.notify_all();
}

Thread::Thread(Entry entry, void* argument, bool startNow, std::uint32_t stackSize)
    : state_(std::make_shared<State>()) {
    state_->entry = entry;
    state_->argument = argument;
    state_->resumed = startNow;
    // The native thread gets its own shared_ptr, so State outlives this object if it is deleted
    // first. On failure the holder is freed here, because Main never runs.
    auto* handoff = new std::shared_ptr<State>(state_);
    if (!entry || platform::thread::start(state_->native, &Thread::Main, handoff, stackSize) != 0) {
        delete handoff;
        // A false valid marks a failed start, which every member checks first. handle_ stays null.
        state_->native.valid = false;
        return;
    }
    handle_ = state_.get();
}

Thread::~Thread() {
    State& s = *state_;
    if (!s.native.valid)
        return;
    // A thread cannot join itself, so destruction from inside the thread detaches it.
    if (platform::thread::is_current(s.native)) {
        platform::thread::detach(s.native);
        return;
    }
    bool reap;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // A thread never resumed is cancelled, so Main returns without calling entry and the join
        // below ends promptly.
        if (!s.resumed) {
            s.cancelled = true;
            s.changed.notify_all();
        }
        reap = s.done || s.cancelled;
    }
    // Only finished or cancelled threads are joined. A running one is detached and keeps State
    // alive through its own copy.
    if (reap)
        platform::thread::join(s.native);
    else
        platform::thread::detach(s.native);
}

bool Thread::Resume() {
    if (!state_->native.valid)
        return false;
    std::lock_guard<std::mutex> guard(state_->lock);
    // Once Terminate or the destructor cancels a thread, it can never run.
    if (state_->cancelled)
        return false;
    state_->resumed = true;
    state_->changed.notify_all();
    return true;
}

bool Thread::StartedOk() const { return state_->native.valid; }

bool Thread::SetPriority(int priority) {
    if (!state_->native.valid)
        return false;
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->priority = priority;
    // An id of 0 means Main has not started yet, so the priority is stored for Main to apply.
    if (state_->id == 0) {
        state_->priorityPending = true;
        return true;
    }
    if (state_->done)
        return false;
    platform::thread::set_priority(state_->id, NiceLevel(priority));
    return true;
}

bool Thread::IsDone() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->done;
}

bool Thread::Terminate() {
    if (!state_->native.valid)
        return false;
    std::lock_guard<std::mutex> guard(state_->lock);
    // Terminate never forces the thread to end. An unstarted thread is cancelled and a running one
    // only sees stop. It returns true even after the thread is done.
    if (!state_->resumed)
        state_->cancelled = true;
    state_->stop = true;
    state_->changed.notify_all();
    return true;
}

bool Thread::StopRequested() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->stop;
}

unsigned Thread::ExitCode() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->exitCode;
}

std::uint32_t Thread::Id() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->id;
}

bool Thread::Lock(std::uint32_t ms) {
    if (!state_->native.valid)
        return false;
    std::unique_lock<std::mutex> guard(state_->lock);
    // The wait ends only on done, so the result is true exactly when the thread has finished.
    auto ended = [&] { return state_->done; };
    if (ms == Infinite) {
        state_->changed.wait(guard, ended);
        return true;
    }
    return state_->changed.wait_for(guard, std::chrono::milliseconds(ms), ended);
}

Thread::operator void*() const { return handle_; }

std::uint32_t Thread::GetCurrentId() { return ThreadInfo::GetCurrentId(); }
std::uint32_t Thread::GetProcessId() { return ThreadInfo::GetProcessId(); }
bool Thread::IsProcessAlive(std::uint32_t processId) {
    return ThreadInfo::IsProcessAlive(processId);
}

}  // namespace Nimb
