// The CX worker host: dispatcher and worker bodies, polling every 10 ms.
#include "foundation/workers/worker_host.h"

namespace {

// How long the dispatcher and the workers sleep between looks when they find nothing to do.
constexpr uint32_t kPollMs = 10;

std::mutex g_creationMutex;
std::atomic<CXWorkerHost*> g_instance{nullptr};

}  // namespace

// Double-checked creation: the atomic load is the fast path, and the load is repeated under the
// mutex so that only one host is ever built.
CXWorkerHost& CXWorkerHost::Instance() {
    CXWorkerHost* host = g_instance.load();
    if (host == nullptr) {
        std::lock_guard<std::mutex> guard(g_creationMutex);
        host = g_instance.load();
        if (host == nullptr) {
            // Lives until exit: its threads may still be polling while statics go.
            host = new CXWorkerHost;
            g_instance.store(host);
        }
    }
    return *host;
}

// All eight workers are recorded and started before the dispatcher, so they can enter the idle
// list before any job is handed out.
CXWorkerHost::CXWorkerHost() : CXThread("CXWorkerHost") {
    std::vector<WorkerThread*> created;
    for (int i = 0; i < kWorkers; ++i) {
        created.push_back(new WorkerThread(this));
    }
    workers_.insert(created.begin(), created.end());
    for (WorkerThread* w : created) {
        w->Start();
    }
    Start();
}

CXWorkerHost::~CXWorkerHost() { Stop(); }

// The count is raised under the same lock as the push, so UnfinishedJobs covers a job from
// submission until JobFinished.
void CXWorkerHost::Submit(Job job, uintptr_t key) {
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        ++unfinished_[key];
        queue_.push_back({std::move(job), key});
    }
    std::lock_guard<std::mutex> guard(availableMutex_);
    jobsAvailable_ = true;
}

int32_t CXWorkerHost::UnfinishedJobs(uintptr_t key) {
    std::lock_guard<std::mutex> guard(queueMutex_);
    auto it = unfinished_.find(key);
    return it == unfinished_.end() ? 0 : it->second;
}

// A count that reaches zero is erased, so UnfinishedJobs reports 0 through the missing key; an
// unknown key is ignored.
void CXWorkerHost::JobFinished(uintptr_t key) {
    std::lock_guard<std::mutex> guard(queueMutex_);
    auto it = unfinished_.find(key);
    if (it != unfinished_.end() && --it->second <= 0) {
        unfinished_.erase(it);
    }
}

// Run reads idle_ directly, so the list is what actually hands workers out.
void CXWorkerHost::PushIdle(WorkerThread* worker) {
    {
        std::lock_guard<std::mutex> guard(idleMutex_);
        idle_.push_back(worker);
    }
    std::lock_guard<std::mutex> guard(idleAvailableMutex_);
    idleAvailable_ = true;
}

void CXWorkerHost::Run() {
    while (!StopRequested()) {
        QueuedJob job;
        bool taken = false;
        {
            // The lock order is queueMutex_ then availableMutex_; Submit takes them one after the
            // other and never holds both.
            std::lock_guard<std::mutex> guard(queueMutex_);
            std::lock_guard<std::mutex> available(availableMutex_);
            if (jobsAvailable_) {
                if (!queue_.empty()) {
                    job = std::move(queue_.front());
                    queue_.pop_front();
                    taken = true;
                }
                // The flag stays set while jobs remain, so the next turn takes one without
                // sleeping.
                jobsAvailable_ = !queue_.empty();
            }
        }
        if (!taken) {
            Sleep(kPollMs);
            continue;
        }
        WorkerThread* worker = nullptr;
        // The dispatcher holds one job at a time and polls until a worker is idle; later jobs wait
        // in queue_.
        while (worker == nullptr) {
            {
                std::lock_guard<std::mutex> guard(idleMutex_);
                if (!idle_.empty()) {
                    worker = idle_.back();
                    idle_.pop_back();
                    std::lock_guard<std::mutex> available(idleAvailableMutex_);
                    idleAvailable_ = !idle_.empty();
                }
            }
            if (worker == nullptr) {
                if (StopRequested()) {
                    // A job dropped at stop is still counted as finished, so its key does not stay
                    // unfinished.
                    JobFinished(job.key);
                    return;
                }
                Sleep(kPollMs);
            }
        }
        // The hand-off is made under the worker's own mutex, which the worker's poll loop also
        // takes.
        std::lock_guard<std::mutex> guard(worker->mutex_);
        worker->job_ = std::move(job.job);
        worker->key_ = job.key;
        worker->jobAssigned_ = true;
    }
}

// Workers are deleted only after the dispatcher's CXThread::Stop returns; each destructor then
// stops its own thread.
void CXWorkerHost::Stop() {
    {
        std::lock_guard<std::mutex> guard(availableMutex_);
        jobsAvailable_ = true;
    }
    CXThread::Stop();
    for (WorkerThread* w : workers_) {
        delete w;
    }
    workers_.clear();
    std::lock_guard<std::mutex> guard(idleMutex_);
    idle_.clear();
}

CXWorkerHost::WorkerThread::~WorkerThread() { Stop(); }

// Each turn announces the thread idle, polls every 10 ms for an assignment, runs the job, and then
// reports it finished.
void CXWorkerHost::WorkerThread::Run() {
    while (!StopRequested()) {
        host_->PushIdle(this);
        Job job;
        uintptr_t key = 0;
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (jobAssigned_) {
                    jobAssigned_ = false;
                    job = std::move(job_);
                    job_ = nullptr;
                    key = key_;
                    break;
                }
            }
            if (StopRequested()) {
                return;
            }
            Sleep(kPollMs);
        }
        // A stop leaves an empty job_, so nothing runs and no count is changed; the loop test then
        // ends the thread.
        if (job) {
            job();
            host_->JobFinished(key);
        }
    }
}

void CXWorkerHost::WorkerThread::Stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Marking an assignment breaks a waiting worker out of its poll loop even when no job was
        // given.
        jobAssigned_ = true;
    }
    CXThread::Stop();
}
