// CX tasks: a CXTaskHost runs every registered CXTask once per pass; the
// process-wide host is driven by PumpMainThread, a TaskHostThread drives one of
// its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/cx/cx_thread.h"

class CXTaskHost;

class CXTask {
public:
    explicit CXTask(const char* name = "CXTask") : name_(name) {}
    CXTask(const CXTask&) = delete;
    CXTask& operator=(const CXTask&) = delete;
    virtual ~CXTask();
    // One pass of work.
    virtual void Run() = 0;

    // Makes child a part of this task; it joins and leaves hosts with it.
    void AddChild(CXTask* child);

    CXTaskHost* Host() const { return host_; }
    CXTask* Parent() const { return parent_; }
    const char* Name() const { return name_; }

private:
    friend class CXTaskHost;

    CXTaskHost* host_ = nullptr;
    CXTask* parent_ = nullptr;
    std::vector<CXTask*> children_;
    const char* name_;
};

class CXTaskHost {
public:
    CXTaskHost() = default;
    CXTaskHost(const CXTaskHost&) = delete;
    CXTaskHost& operator=(const CXTaskHost&) = delete;
    virtual ~CXTaskHost();

    // The host that PumpMainThread drives.
    static CXTaskHost& Process();

    // Only a task without a host is added; its children follow it.
    void AddTask(CXTask* task);
    void RemoveTask(CXTask* task);
    // Runs every registered task once; does nothing while a pass is under way
    // (a task that calls it re-entrantly returns at once).
    void RunPending();
    bool IsRunning() const { return runIndex_.load() != -1; }

private:
    friend class CXTask;
    void ForgetChild(CXTask* parent, CXTask* child);

    std::vector<CXTask*> runList_;
    std::set<CXTask*> pending_;
    std::recursive_mutex pendingMutex_;
    std::atomic<int32_t> runIndex_{-1};
    std::recursive_mutex runListMutex_;
};

// A CX thread that runs its own host's passes every interval.
class TaskHostThread : public CXThread, public CXTaskHost {
public:
    explicit TaskHostThread(uint32_t intervalMs = 5)
        : CXThread("TaskHostThread"), interval_(intervalMs) {}
    ~TaskHostThread() override;
    void Run() override;

private:
    uint32_t interval_;
};
