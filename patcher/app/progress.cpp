// The patch thread's base, the progress callbacks and the ticker.
#include "patcher/app/progress.h"

#include <wx/event.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "patcher/app/main_frame.h"
#include "patcher/app/patcher_settings.h"

namespace BorinPatch {
namespace {

// Set by each APThread's constructor; its destructor clears it only while it still points at that
// thread, so an older worker's end does not unregister a newer one.
std::atomic<APThread*> g_currentWorker{nullptr};
std::atomic<uint32_t> g_tickInterval{1000};

// The phase; touched only by the current worker's own job.
int32_t g_stepCount = 0;
int32_t g_stepIndex = 0;
int32_t g_totalUnits = 0;
int32_t g_accumulated = 0;
VADTickProgressThread* g_ticker = nullptr;  // joinable, owned here
bool g_tickerRuns = false;

// Joins only a ticker that actually started, then deletes it, since a joinable thread is deleted
// by its owner.
void StopTicker() {
    if (!g_ticker)
        return;
    g_ticker->RequestStop();
    if (g_tickerRuns)
        g_ticker->Wait();
    g_tickerRuns = false;
    delete g_ticker;
    g_ticker = nullptr;
}

MainFrame* Frame() {
    APThread* worker = g_currentWorker.load();
    // The current worker's frame, else the global main window.
    return worker && worker->frame ? worker->frame : MainFrameInstance.load();
}

}  // namespace

APThread::APThread(MainFrame* owner) : wxGuardedThread(wxTHREAD_JOINABLE), frame(owner) {
    g_currentWorker.store(this);
}

APThread::~APThread() {
    APThread* self = this;
    g_currentWorker.compare_exchange_strong(self, nullptr);
}

wxThread::ExitCode APThread::ThreadMain() {
    if (frame)
        PostPatcherEvent(PatcherEvent{PATCHER_EVENT_RUN_ENDED, 0, {}});
    return nullptr;
}

void BeginProgress(uint32_t stepCount, uint32_t totalUnits) {
    if (APThread* worker = g_currentWorker.load())
        worker->progress = 0.0f;
    g_stepCount = static_cast<int32_t>(stepCount);
    g_totalUnits = static_cast<int32_t>(totalUnits);
    g_stepIndex = 0;
    g_accumulated = 0;
    if (MainFrame* frame = Frame()) {
        // The range is truncated: 300 units give 300 * 1.33333 = 399.999, so a range of 399.
        frame->PostGaugeRange(static_cast<int>(static_cast<float>(totalUnits) * 1.33333f));
        frame->PostGaugeValue(0);
    }
}

bool StepProgress(int32_t units) {
    APThread* worker = g_currentWorker.load();
    MainFrame* frame = Frame();
    // The stop conditions are checked before anything is counted, so a step of -1 never changes
    // the totals.
    if ((worker && worker->TestDestroy()) || (frame && frame->IsClosing()) || units == -1) {
        StopTicker();
        return false;
    }
    g_accumulated += units;
    g_stepIndex += 1;
    // With 3 steps, step 1 starts the ticker, step 2 moves its target, and step 3 stops it, which
    // makes the gauge show the full target.
    if (g_stepIndex < g_stepCount) {
        if (!g_ticker) {
            g_ticker = new VADTickProgressThread(0);
            // The target before the start, so the first tick never sees 0
            // and ends at once. A ticker that cannot start is kept: its
            // target still follows the steps.
            g_ticker->SetTarget(g_accumulated);
            g_tickerRuns =
                g_ticker->Create() == wxTHREAD_NO_ERROR && g_ticker->Run() == wxTHREAD_NO_ERROR;
        } else {
            g_ticker->SetTarget(g_accumulated);
        }
    } else {
        StopTicker();
    }
    if (worker && g_stepCount > 0)
        worker->progress = static_cast<float>(g_stepIndex) / static_cast<float>(g_stepCount);
    return true;
}

int32_t NextTickValue(int32_t value, int32_t base, int32_t target) {
    value = std::max(value, base);
    // Base 0 and target 1000 from value 0 give 0 + 2 = 2, then 2 + truncated 1.996 = 3.
    return value + static_cast<int32_t>(static_cast<float>(target - value) * 0.002f);
}

void SetProgressTickInterval(uint32_t milliseconds) { g_tickInterval.store(milliseconds); }

VADTickProgressThread::VADTickProgressThread(int32_t base)
    : wxGuardedThread(wxTHREAD_JOINABLE), base_(base) {}

void VADTickProgressThread::SetTarget(int32_t total) {
    std::lock_guard<std::mutex> guard(lock_);
    // The target is kept at least one above base, so base 0 with a total of 0 gives a target of 1.
    target_ = base_ + 1 < total ? total : base_ + 1;
}

void VADTickProgressThread::RequestStop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopRequested_ = true;
    }
    wake_.notify_all();
}

wxThread::ExitCode VADTickProgressThread::ThreadMain() {
    int32_t value = 0;
    // The lock is held for the whole loop except while waiting, so SetTarget and RequestStop take
    // effect only between ticks.
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopRequested_) {
        value = NextTickValue(value, base_, target_);
        if (MainFrame* frame = Frame())
            frame->PostGaugeValue(value);
        // When the gap stays below 500, value never reaches the target, and only RequestStop ends
        // the loop.
        if (value >= target_)
            break;
        wake_.wait_for(guard, std::chrono::milliseconds(g_tickInterval.load()),
                       [this] { return stopRequested_; });
    }
    if (MainFrame* frame = Frame())
        frame->PostGaugeValue(target_);
    return nullptr;
}

}  // namespace BorinPatch
