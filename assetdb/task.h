// The task thread that runs a long asset-database operation and reports to
// the task object that receives its results.
#pragma once

#include <cstdint>
#include <string>

#include "engine/kernel/thread.h"
#include "foundation/data/results_log.h"

class VADTask;

class VADTaskThread : public Nimb::Thread {
public:
    // Created held: the owner attaches a task and resumes it.
    VADTaskThread();
    ~VADTaskThread() override = default;

    virtual void Run() {}
    // False when the query fails or fewer than 100 MiB are free to the caller.
    virtual bool HasFreeDiskSpace(const std::string& folder);

    std::uint32_t runningThreadId = 0;
    VADTask* task = nullptr;

private:
    static unsigned Main(void* self);
};

constexpr std::uint64_t kVADMinimumFreeSpace = 104857600;

// A results log that a task thread reports into, with its run flags.
class VADTask : public ResultsLog {
public:
    VADTask() = default;
    // Stops and waits for the worker first.
    ~VADTask() override;
    VADTask(const VADTask&) = delete;
    VADTask& operator=(const VADTask&) = delete;

    // Called when a run ends.
    virtual void RunEnded() {}

    bool stopRequested = false;
    bool running = false;
    VADTaskThread* worker = nullptr;  // owned
};
