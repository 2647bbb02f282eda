// The patch thread's base and the progress callbacks of the patch engine.
// BeginProgress starts a phase of stepCount file steps worth totalUnits; the
// gauge's range is totalUnits * 1.33333 so that the phase ends at three
// quarters (the database update fills the rest). StepProgress reports one
// step; between the first and the last step a ticker thread moves the gauge
// towards the units handed out so far, a fraction of the gap each tick.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "patcher/app/guarded_thread.h"

namespace BorinPatch {

class MainFrame;

// The base of the patch thread (joinable). Its ThreadMain posts "run done"
// (event 2) to the frame; the patch thread calls it as its last step.
class APThread : public wxGuardedThread {
public:
    explicit APThread(MainFrame* frame);
    ~APThread() override;

    // Fraction of the current phase's steps done; written by this thread only.
    float progress = 0.0f;
    MainFrame* const frame;

protected:
    ExitCode ThreadMain() override;
};

void BeginProgress(uint32_t stepCount, uint32_t totalUnits);
// units == -1 ends the phase. False tells the engine to stop: the worker was
// asked to end, the window is closing, or the phase was ended.
bool StepProgress(int32_t units);

// The ticker: shows base..target on the gauge, moving 0.002 of the gap
// (truncated) per tick, so a gap below 500 units stands still.
class VADTickProgressThread : public wxGuardedThread {
public:
    explicit VADTickProgressThread(int32_t base);
    void SetTarget(int32_t total);
    // Ends the loop at once (waking its sleep); the thread then shows target.
    void RequestStop();

protected:
    ExitCode ThreadMain() override;

private:
    std::mutex lock_;  // guards everything below
    std::condition_variable wake_;
    bool stopRequested_ = false;
    int32_t base_;
    int32_t target_ = 0;
};

// The value the ticker shows after value when heading for target.
int32_t NextTickValue(int32_t value, int32_t base, int32_t target);

// The pause between ticks, 1000 ms; tests shorten it.
void SetProgressTickInterval(uint32_t milliseconds);

}  // namespace BorinPatch
