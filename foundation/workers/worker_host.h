// CXWorkerHost: a process-wide set of eight CX threads that run submitted
// jobs, handed out by a dispatcher thread; jobs are counted per key until
// they finish.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/cx/cx_thread.h"

class CXWorkerHost : public CXThread {
public:
    using Job = std::function<void()>;

    static CXWorkerHost& Instance();

    void Submit(Job job, uintptr_t key);
    // Jobs of this key that have not finished.
    int32_t UnfinishedJobs(uintptr_t key);

    ~CXWorkerHost() override;
    void Run() override;
    void Stop() override;

    static constexpr int kWorkers = 8;

    class WorkerThread : public CXThread {
    public:
        explicit WorkerThread(CXWorkerHost* host)
            : CXThread("CXWorkerHost::WorkerThread"), host_(host) {}
        ~WorkerThread() override;
        void Run() override;
        void Stop() override;

    private:
        friend class CXWorkerHost;
        CXWorkerHost* host_;
        std::mutex mutex_;
        Job job_;
        uintptr_t key_ = 0;
        bool jobAssigned_ = false;
    };

private:
    CXWorkerHost();
    void PushIdle(WorkerThread* worker);
    void JobFinished(uintptr_t key);

    struct QueuedJob {
        Job job;
        uintptr_t key;
    };

    std::mutex queueMutex_;
    std::deque<QueuedJob> queue_;
    std::map<uintptr_t, int32_t> unfinished_;
    std::mutex availableMutex_;
    bool jobsAvailable_ = false;
    std::set<WorkerThread*> workers_;
    std::mutex idleMutex_;
    std::vector<WorkerThread*> idle_;
    std::mutex idleAvailableMutex_;
    bool idleAvailable_ = false;
};
