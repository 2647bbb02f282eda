// The worker pool: the callback queue, the start and end of worker threads,
// the failure policy for callbacks that throw, and the main thread's tick.
#include "foundation/workers/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/kernel/process.h"
#include "engine/kernel/pstring_cache.h"
#include "engine/kernel/rand.h"
#include "foundation/cx/cx_core.h"
#include "foundation/cx/cx_task.h"
#include "foundation/cx/cx_thread.h"
#include "foundation/cx/random.h"
#include "foundation/cx/value_translator.h"
#include "foundation/diagnostics/log.h"
#include "foundation/diagnostics/tool_flags.h"

namespace {

constexpr int kYieldPolls = 200;

void DelayMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::atomic<double> g_clock{0.0};
std::atomic<float> g_clockFloat{0.0f};

// Ends the process after a callback let an exception escape: no destructors
// run, as the program could not be trusted to unwind cleanly.
[[noreturn]] void EndAfterCallbackFault() {
    if (IsUnattended() && !Nimb::Debugger::IsDebuggerAttached()) {
        std::_Exit(-100);
    }
    std::abort();
}

}  // namespace

struct VelmarWorker::WorkerThread {
    std::thread thread;
    std::atomic<bool> running{true};
};

void CompletionGroup::ReleaseStep() {
    std::lock_guard<std::mutex> guard(lock);
    --pending;
    active = false;
    event.Set();
}

VelmarWorker& VelmarWorker::Instance() {
    static VelmarWorker worker;
    return worker;
}

// The pool must exist before other threads can post, so build it while the
// program starts.
[[maybe_unused]] static VelmarWorker& g_builtAtStart = VelmarWorker::Instance();

VelmarWorker::~VelmarWorker() { Shutdown(); }

namespace {

// The main thread as InitialiseApplication recorded it, and each thread's own
// id read once: the mask is asked for on every post and every queue look.
std::atomic<uint32_t> g_mainThreadId{0};
thread_local uint32_t t_threadId = 0;

uint32_t OwnThreadId() {
    if (t_threadId == 0) {
        t_threadId = Nimb::ThreadInfo::GetCurrentId();
    }
    return t_threadId;
}

}  // namespace

uint32_t VelmarWorker::ThreadExclusionMask() {
    return OwnThreadId() == g_mainThreadId.load(std::memory_order_relaxed) ? kCallNeverMain
                                                                           : kCallMainOnly;
}

bool VelmarWorker::HasMainThread() { return g_mainThreadId.load(std::memory_order_relaxed) != 0; }

bool VelmarWorker::Call(void* argument, const TCXCallback& callback, uint32_t flags,
                        CompletionGroup* group) {
    if ((flags & kCallAsync) == 0 && (flags & ThreadExclusionMask()) == 0) {
        return InternalCallTask(argument, callback);
    }
    CallStatus status;
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        queue_.push_back(
            {callback, argument, group, flags, (flags & kCallAsync) ? nullptr : &status});
    }
    if (flags & kCallMainOnly) {
        // One wake-up message at a time: the main thread clears the mark when
        // it looks for work.
        if (!posted_.exchange(true)) {
            wakeupMessages_.fetch_add(1);
        }
        mainThreadWork_.Set();
    } else {
        WakeOrStartWorker();
    }
    if (flags & kCallAsync) {
        return true;
    }
    // A short round trip is caught by yielding; longer waits poll every 1 ms.
    for (int spins = 0; status.done.load(std::memory_order_acquire) == 0; ++spins) {
        if (spins < kYieldPolls) {
            std::this_thread::yield();
        } else {
            DelayMs(1);
        }
    }
    return status.cancelled.load() == 0 && status.result.load() != 0;
}

uint32_t VelmarWorker::RunNextCallback(uint32_t extraMask) {
    if (stopping_.load()) {
        return 0;
    }
    const uint32_t mask = extraMask | ThreadExclusionMask();
    if (mask & kCallNeverMain) {
        posted_.store(false);
        mainThreadWork_.Reset();
    }
    CallbackQueueEntry entry;
    bool taken = false;
    size_t skipped = 0;
    uint32_t count;
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        count = static_cast<uint32_t>(queue_.size());
        if (count == 0) {
            workEvent_.Reset();
        }
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if ((it->flags & mask) == 0) {
                entry = std::move(*it);
                queue_.erase(it);
                running_.push_back(&entry);
                taken = true;
                break;
            }
            ++skipped;
        }
    }
    if (skipped != 0 && (mask & kCallNeverMain)) {
        WakeOrStartWorker();
    }
    if (!taken) {
        return 0;
    }
    const bool result =
        entry.callback.IsSet() ? InternalCallTask(entry.argument, entry.callback) : false;
    if (entry.status != nullptr) {
        // The caller may return as soon as done is set: touch nothing after it.
        entry.status->result.store(result ? 1 : 0, std::memory_order_relaxed);
        entry.status->done.store(1, std::memory_order_release);
    }
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        running_.erase(std::find(running_.begin(), running_.end(), &entry));
    }
    condition_.notify_all();
    return count - 1;
}

bool VelmarWorker::HasWork() {
    std::lock_guard<std::mutex> guard(queueMutex_);
    return !queue_.empty();
}

bool VelmarWorker::IsArgumentRunning(void* argument) {
    return std::any_of(running_.begin(), running_.end(),
                       [argument](const CallbackQueueEntry* e) { return e->argument == argument; });
}

void VelmarWorker::CancelCallbacks(void* argument, bool wait) {
    std::unique_lock<std::mutex> lock(queueMutex_);
    for (size_t i = queue_.size(); i-- > 0;) {
        CallbackQueueEntry& e = queue_[i];
        if (e.argument != argument) {
            continue;
        }
        if (e.group != nullptr) {
            e.group->ReleaseStep();
        }
        // A synchronous caller polls its status: without this it would wait forever.
        if (e.status != nullptr) {
            e.status->cancelled.store(1, std::memory_order_relaxed);
            e.status->done.store(1, std::memory_order_release);
        }
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (wait) {
        condition_.wait(lock, [this, argument] { return !IsArgumentRunning(argument); });
    }
}

void VelmarWorker::WakeOrStartWorker() {
    std::lock_guard<std::mutex> guard(threadsLock_);
    ReapThreads();
    if (idleCount_.load() == 0) {
        if (threads_.size() < 4) {
            StartWorker();
        } else if (idleStamp_.load() + growDelaySeconds_.load() < ProcessClockFloat()) {
            StartWorker();
        }
    }
    // Set before the lock goes: an idle worker whose wait has just timed out
    // decides under this lock whether to end, and must not miss this wake-up.
    workEvent_.Set();
}

// The caller holds threadsLock_.
void VelmarWorker::StartWorker() {
    idleStamp_.store(ProcessClockFloat());
    auto* worker = new WorkerThread;
    try {
        worker->thread = std::thread(&VelmarWorker::WorkerMain, this, worker);
    } catch (const std::system_error&) {
        // Not started: the entry stays queued for the next wake-up or the main thread.
        delete worker;
        return;
    }
    threads_.insert(worker);
}

// The caller holds threadsLock_.
void VelmarWorker::ReapThreads() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        WorkerThread* w = *it;
        if (w->running.load()) {
            ++it;
            continue;
        }
        w->thread.join();
        delete w;
        it = threads_.erase(it);
    }
}

void VelmarWorker::GoneIdle(int32_t delta) {
    std::lock_guard<std::mutex> guard(idleLock_);
    if (idleCount_.fetch_add(delta) + delta != 0) {
        idleStamp_.store(ProcessClockFloat());
    }
}

void VelmarWorker::WorkerMain(WorkerThread* self) {
    for (;;) {
        while (RunNextCallback(0) != 0) {
        }
        GoneIdle(1);
        if (stopping_.load()) {
            break;
        }
        if (!workEvent_.Wait(idleTimeoutMs_.load())) {
            // Counted idle until now, so no poster started a worker for its
            // entry: end only when no wake-up came in the meantime.
            std::lock_guard<std::mutex> guard(threadsLock_);
            if (!workEvent_.Wait(0)) {
                GoneIdle(-1);
                self->running.store(false);
                return;
            }
        }
        GoneIdle(-1);
    }
    GoneIdle(-1);
    self->running.store(false);
}

void VelmarWorker::StopThreads() {
    std::unique_lock<std::mutex> lock(threadsLock_);
    stopping_.store(true);
    while (!threads_.empty()) {
        lock.unlock();
        workEvent_.Set();
        DelayMs(10);
        lock.lock();
        ReapThreads();
    }
}

void VelmarWorker::Shutdown() {
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        for (CallbackQueueEntry& e : queue_) {
            if (e.status != nullptr) {
                e.status->cancelled.store(1, std::memory_order_relaxed);
                e.status->done.store(1, std::memory_order_release);
            }
            if (e.group != nullptr) {
                e.group->ReleaseStep();
            }
        }
        queue_.clear();
    }
    StopThreads();
}

void VelmarWorker::WaitForMainThreadWork(int64_t timeoutMs) { mainThreadWork_.Wait(timeoutMs); }

void VelmarWorker::ResetMainThreadWork() {
    posted_.store(false);
    mainThreadWork_.Reset();
}

namespace {

bool GuardedInvoke(void* argument, const TCXCallback& callback) {
    try {
        return callback.Invoke(argument) != 0;
    } catch (...) {
        EndAfterCallbackFault();
    }
}

}  // namespace

// Every call runs inside the handler: whether a debugger is attached is read
// only when a callback has failed (reading it costs a file read), and with
// one attached the process aborts so that the debugger stops there.
bool VelmarWorker::InternalCallTask(void* argument, const TCXCallback& callback) {
    try {
        return GuardedInvoke(argument, callback);
    } catch (...) {
        VelmarLog("VelmarWorker::InternalCallTask> uncaught exception in task");
        EndAfterCallbackFault();
    }
}

size_t VelmarWorker::WorkerCount() {
    std::lock_guard<std::mutex> guard(threadsLock_);
    return threads_.size();
}

size_t VelmarWorker::RunningWorkerCount() {
    std::lock_guard<std::mutex> guard(threadsLock_);
    return static_cast<size_t>(std::count_if(
        threads_.begin(), threads_.end(), [](const WorkerThread* w) { return w->running.load(); }));
}

void VelmarWorker::SetTimingForTest(int64_t idleTimeoutMs, double growDelaySeconds) {
    idleTimeoutMs_.store(idleTimeoutMs);
    growDelaySeconds_.store(growDelaySeconds);
}

double ProcessClock() { return g_clock.load(); }

float ProcessClockFloat() { return g_clockFloat.load(); }

void PumpMainThread() {
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point base = Clock::now();
    const double now = std::chrono::duration<double>(Clock::now() - base).count();
    g_clock.store(now);
    g_clockFloat.store(static_cast<float>(now));

    // Bounded by the entries queued at the first look, so that callbacks that
    // post more main-thread work cannot keep the main thread here.
    VelmarWorker& pool = VelmarWorker::Instance();
    for (uint32_t n = pool.RunNextCallback(0); n != 0; --n) {
        if (pool.RunNextCallback(0) == 0) {
            break;
        }
    }
    CXTaskHost& host = CXTaskHost::Process();
    if (!host.IsRunning()) {
        host.RunPending();
    }
    Nimb::PStringCache::CollectGarbage();
}

namespace {

struct RuntimeRandom {
    Nimb::Rand first;
    Nimb::Rand second;
    std::mutex secondLock;
};

RuntimeRandom& Randoms() {
    static RuntimeRandom randoms;
    return randoms;
}

[[maybe_unused]] RuntimeRandom& g_randomsAtStart = Randoms();

std::string& ApplicationNameText() {
    static std::string name;
    return name;
}

std::once_flag g_runtimeOnce;

}  // namespace

void InitialiseRuntime() {
    std::call_once(g_runtimeOnce, [] {
        RuntimeRandom& r = Randoms();
        r.first.Randomise();
        {
            std::lock_guard<std::mutex> guard(r.secondLock);
            r.second.Randomise();
        }
        ReseedRandom();
        RecordCXMainThread();
        EnsureCXTypeTable();
        SetTranslatorTypeCodes();
    });
}

void InitialiseApplication(const std::string& applicationName) {
    InitialiseRuntime();
    ApplicationNameText() = applicationName;
    g_mainThreadId.store(RecordMainThread());
}

const std::string& ApplicationName() { return ApplicationNameText(); }

int LockedRandomInt(int bound) {
    RuntimeRandom& r = Randoms();
    std::lock_guard<std::mutex> guard(r.secondLock);
    return r.second.NextInt(0, bound);
}
