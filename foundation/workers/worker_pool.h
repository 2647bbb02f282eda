// The worker pool (VelmarWorker): callbacks posted from any thread run at once,
// on the main thread's queue or on worker threads started on demand; also the
// main thread's tick (PumpMainThread), the process clock and runtime start-up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/workers/cx_callback.h"
#include "foundation/workers/wait_event.h"

// Call flags.
enum : uint32_t {
    kCallMainOnly = 1,    // runs on no thread but the main thread
    kCallAsync = 8,       // the caller does not wait
    kCallNeverMain = 16,  // never runs on the main thread
};

// The synchronous caller's view of its queued call; written by the running
// thread (result before done) and polled by the caller.
struct CallStatus {
    std::atomic<uint8_t> done{0};
    std::atomic<uint8_t> cancelled{0};
    std::atomic<uint8_t> result{0};
};

struct CompletionGroup {
    int32_t pending = 0;
    bool active = false;
    std::mutex lock;
    WaitEvent event{true, false};

    // One step released when an entry that names the group is cancelled.
    void ReleaseStep();
};

struct CallbackQueueEntry {
    TCXCallback callback;
    void* argument = nullptr;
    CompletionGroup* group = nullptr;
    uint32_t flags = 0;
    CallStatus* status = nullptr;  // null for an asynchronous call
};

class VelmarWorker {
public:
    static VelmarWorker& Instance();

    // Runs the callback at once when the flags allow it on this thread and the
    // call is synchronous, else queues it; a synchronous call returns the
    // callback's result (false when it was cancelled).
    bool Call(void* argument, const TCXCallback& callback, uint32_t flags,
              CompletionGroup* group = nullptr);
    // Runs at most one eligible queued entry; returns the queued count minus 1
    // when it ran one, else 0.
    uint32_t RunNextCallback(uint32_t extraMask);
    bool HasWork();
    void CancelCallbacks(void* argument, bool wait);
    void StopThreads();
    void Shutdown();
    void WaitForMainThreadWork(int64_t timeoutMs);
    void ResetMainThreadWork();
    bool InternalCallTask(void* argument, const TCXCallback& callback);

    // 16 on the main thread, 1 on every other thread.
    static uint32_t ThreadExclusionMask();
    // Whether InitialiseApplication recorded a main thread (which pumps the
    // calls that must run there).
    static bool HasMainThread();

    // Observers for tests and diagnostics.
    size_t WorkerCount();         // worker objects not yet reaped
    size_t RunningWorkerCount();  // workers whose thread body has not ended
    int32_t IdleCount() const { return idleCount_.load(); }
    const char* Name() const { return name_; }
    uint64_t WakeupMessagesPosted() const { return wakeupMessages_.load(); }

    // Shortens the idle time-out of workers (30000 ms) and the delay before a
    // fifth or later worker starts (5 s); tests only.
    void SetTimingForTest(int64_t idleTimeoutMs, double growDelaySeconds);

    ~VelmarWorker();

private:
    struct WorkerThread;

    VelmarWorker() = default;
    void WakeOrStartWorker();
    void StartWorker();
    void ReapThreads();
    void WorkerMain(WorkerThread* self);
    bool IsArgumentRunning(void* argument);
    void GoneIdle(int32_t delta);

    std::mutex queueMutex_;
    std::condition_variable condition_;
    std::deque<CallbackQueueEntry> queue_;
    std::vector<CallbackQueueEntry*>
        running_;  // the entries being run, each a copy in its thread's frame

    std::mutex threadsLock_;
    std::set<WorkerThread*> threads_;
    std::atomic<float> idleStamp_{0.0f};
    WaitEvent workEvent_{false, false};
    std::atomic<bool> stopping_{false};
    std::mutex idleLock_;
    std::atomic<int32_t> idleCount_{0};
    const char* name_ = "singleton";

    WaitEvent mainThreadWork_{true, false};
    std::atomic<bool> posted_{false};
    std::atomic<uint64_t> wakeupMessages_{0};

    std::atomic<int64_t> idleTimeoutMs_{30000};
    std::atomic<double> growDelaySeconds_{5.0};
};

// The main thread's tick: advances the process clock, runs at most the
// main-thread entries queued when it started, then the CX task host's pass.
void PumpMainThread();

// Seconds since the first PumpMainThread.
double ProcessClock();
float ProcessClockFloat();

void InitialiseRuntime();
void InitialiseApplication(const std::string& applicationName);
const std::string& ApplicationName();

// A random int from 0 to bound on the runtime's shared generator.
int LockedRandomInt(int bound);
