// The final update of the asset database after a patch run: VelmarUtil runs
// "repairdatabase patcher" (or "extended") on a thread of its own while its
// output goes to the log, a second thread moves the gauge on time alone
// (from three quarters to full in ten minutes, in milliseconds of a
// 2,400,000 range), and a cancel ends the tool.
#pragma once

#include <atomic>
#include <cstdint>

#include "patcher/app/guarded_thread.h"
#include "patcher/support/os_mutex.h"

class ChildProcess;

namespace BorinPatch {

inline constexpr int kRepairGaugeRange = 2400000;
inline constexpr int kRepairGaugeStart = 1800000;
inline constexpr int kRepairGaugeStep = 500;
inline constexpr int kRepairGaugeAdvance = 600000;

// Runs the tool and reports its output.
class VADRepairThread : public wxGuardedThread {
public:
    explicit VADRepairThread(bool extended);
    ~VADRepairThread() override;

    // Ends a running tool (exit code 1); nothing when none runs.
    void TerminateTool();

protected:
    ExitCode ThreadMain() override;

private:
    const bool extended_;
    OS::CriticalSection lock_;
    ChildProcess* tool_ = nullptr;  // guarded by lock_; null while no tool runs
};

// Moves the gauge; ends by itself after the full advance or when stopped.
class VADRepairProgressThread : public wxGuardedThread {
public:
    VADRepairProgressThread();

    void Stop() { stop_.store(true); }
    bool Done() const { return done_.load(); }

protected:
    ExitCode ThreadMain() override;

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
};

// Releases the database claim and runs the repair to its end (or a cancel);
// false when a cancel ended the tool.
bool RunDatabaseRepair(bool extended);

// The pause per gauge step, 500 ms of real time; tests shorten it.
void SetRepairProgressStepTime(uint32_t milliseconds);

}  // namespace BorinPatch
