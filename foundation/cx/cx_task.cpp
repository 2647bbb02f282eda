// CX tasks and task hosts.
#include "foundation/cx/cx_task.h"

#include <algorithm>

CXTask::~CXTask() {
    // A hosted parent's list is edited through its host under the run-list lock; otherwise it is
    // edited directly.
    if (parent_ != nullptr) {
        CXTask* parent = parent_;
        if (parent->host_ != nullptr) {
            parent->host_->ForgetChild(parent, this);
        } else {
            auto& siblings = parent->children_;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        }
        parent_ = nullptr;
    }
    // Leaving the host also removes every child from it, though the children keep this task as
    // parent only until their own destruction.
    if (host_ != nullptr) {
        host_->RemoveTask(this);
    }
}

void CXTask::AddChild(CXTask* child) {
    child->parent_ = this;
    children_.push_back(child);
    // The child joins the parent's host, unless it already has one.
    if (host_ != nullptr) {
        host_->AddTask(child);
    }
}

CXTaskHost& CXTaskHost::Process() {
    static CXTaskHost host;
    return host;
}

// Forces the process host to be built during static start-up.
[[maybe_unused]] static CXTaskHost& g_processHostAtStart = CXTaskHost::Process();

CXTaskHost::~CXTaskHost() {
    std::vector<CXTask*> tasks;
    {
        std::lock_guard<std::recursive_mutex> guard(runListMutex_);
        tasks = runList_;
    }
    for (CXTask* task : tasks) {
        RemoveTask(task);
    }
}

void CXTaskHost::AddTask(CXTask* task) {
    if (task->host_ != nullptr) {
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(pendingMutex_);
        task->host_ = this;
        pending_.insert(task);
    }
    for (CXTask* child : task->children_) {
        AddTask(child);
    }
}

// The host pointer is cleared only if it is this host; the task is dropped from both lists either
// way.
void CXTaskHost::RemoveTask(CXTask* task) {
    {
        std::lock_guard<std::recursive_mutex> guard(pendingMutex_);
        if (task->host_ == this) {
            task->host_ = nullptr;
        }
        pending_.erase(task);
    }
    {
        std::lock_guard<std::recursive_mutex> guard(runListMutex_);
        auto it = std::find(runList_.begin(), runList_.end(), task);
        if (it != runList_.end()) {
            // Keep the pass's cursor on the task it would have run next.
            const int32_t index = static_cast<int32_t>(it - runList_.begin());
            // Removing an entry before the pass cursor shifts the cursor back by one. With cursor
            // 3 and index 1 removed, the task that was at 3 is now at 2 and still runs next.
            if (runIndex_.load() > index) {
                runIndex_.fetch_sub(1);
            }
            runList_.erase(it);
        }
    }
    // Children leave in reverse order of addition.
    for (auto it = task->children_.rbegin(); it != task->children_.rend(); ++it) {
        RemoveTask(*it);
    }
}

void CXTaskHost::ForgetChild(CXTask* parent, CXTask* child) {
    {
        std::lock_guard<std::recursive_mutex> guard(runListMutex_);
        auto& siblings = parent->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    }
    RemoveTask(child);
}

void CXTaskHost::RunPending() {
    int32_t idle = -1;
    // Swapping -1 for 0 claims the pass; a concurrent or re-entrant call sees another value and
    // returns.
    if (!runIndex_.compare_exchange_strong(idle, 0)) {
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(runListMutex_);
        {
            std::lock_guard<std::recursive_mutex> pendingGuard(pendingMutex_);
            // New tasks join at the end in the set's pointer order.
            runList_.insert(runList_.end(), pending_.begin(), pending_.end());
            pending_.clear();
        }
        for (;;) {
            const int32_t index = runIndex_.load();
            if (index >= static_cast<int32_t>(runList_.size())) {
                break;
            }
            // The cursor moves before Run, so a task that removes entries during its own run keeps
            // the count right.
            runIndex_.store(index + 1);
            runList_[static_cast<size_t>(index)]->Run();
        }
    }
    runIndex_.store(-1);
}

TaskHostThread::~TaskHostThread() { Stop(); }

void TaskHostThread::Run() {
    while (!StopRequested()) {
        RunPending();
        // In any other poll mode the loop runs passes back to back without sleeping.
        if (pollMode_ == 1) {
            Sleep(interval_);
        }
    }
}
