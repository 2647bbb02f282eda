// Kernel threads: an entry function and its argument on a native thread,
// started at once or held until Resume; waiting on the object waits for
// the thread's end.
#pragma once

#include "engine/kernel/sync.h"

#include <cstdint>
#include <memory>

namespace Nimb {

class Thread : public SyncObject {
public:
    using Entry = unsigned (*)(void*);

    enum Priority : int {
        PriorityIdle = -15,
        PriorityLowest = -2,
        PriorityBelowNormal = -1,
        PriorityNormal = 0,
        PriorityAboveNormal = 1,
        PriorityHighest = 2,
        PriorityTimeCritical = 15,
    };

    // stackSize 0 takes the system default; others are at least 64 KiB.
    Thread(Entry entry, void* argument, bool startNow = true, std::uint32_t stackSize = 0);
    // Reaps a finished thread and drops one that never ran; a thread still
    // running goes on by itself (wait for it first when it uses this object).
    ~Thread() override;

    // Lets a thread made without startNow run; false when it cannot.
    bool Resume();
    // The native thread exists.
    bool StartedOk() const;
    // Best effort: raising a priority may need privileges the process lacks.
    bool SetPriority(int priority);
    bool IsDone() const;
    // A thread that has not run yet never will; a running one is asked to
    // stop (StopRequested) and ends when its entry returns.
    bool Terminate();
    bool StopRequested() const;
    unsigned ExitCode() const;
    // The kernel id of the thread once it runs, else 0.
    std::uint32_t Id() const;

    // Waits for the thread's end: ms 0 tests, Infinite waits without limit.
    bool Lock(std::uint32_t ms = Infinite) override;
    using SyncObject::Unlock;
    bool Unlock() override { return true; }
    operator void*() const override;

    static std::uint32_t GetCurrentId();
    static std::uint32_t GetProcessId();
    static bool IsProcessAlive(std::uint32_t processId);

private:
    struct State;
    static void Main(void* state);

    std::shared_ptr<State> state_;
};

}  // namespace Nimb
