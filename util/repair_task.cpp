// The database repair task and the repairdatabase command. The task polls
// the daemon from the calling thread and keeps that thread's queue running,
// so the daemon's messages about the repair reach the sink meanwhile.
#include "util/repair_task.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "assetdb/asset_requests.h"
#include "assetdb/interface_text.h"
#include "foundation/data/results_log.h"
#include "foundation/diagnostics/log.h"
#include "foundation/workers/worker_pool.h"
#include "util/command_table.h"

namespace {

VADTaskRepairDatabase* gRegistered = nullptr;
// The first progress query comes a second after the request, then four a
// second at most.
constexpr int kFirstWaitMs = 1000;
constexpr int kStepWaitMs = 250;

// Waits while serving the main thread's queue (the daemon's notifications).
void PumpingWait(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (IsMainThread())
            PumpMainThread();
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        VelmarWorker::Instance().WaitForMainThreadWork(left < 10 ? left : 10);
    }
}

}  // namespace

VADTaskRepairDatabase::VADTaskRepairDatabase(int32_t mode, VADTask* sink)
    : mode_(mode), constructionSink_(sink) {
    if (!gRegistered)
        gRegistered = this;
}

VADTaskRepairDatabase::~VADTaskRepairDatabase() {
    if (gRegistered == this)
        gRegistered = nullptr;
}

bool VADTaskRepairDatabase::IsRunning() { return gRegistered != nullptr; }

void VADTaskRepairDatabase::RunSynchronously(VADTask* sink) {
    runningThreadId = Nimb::Thread::GetCurrentId();
    runSink_ = sink;
    Run();
    runSink_ = nullptr;
}

void VADTaskRepairDatabase::Run() {
    if (gRegistered != this) {
        // The sink's status text; a plain task shows it nowhere but the log.
        const Nimb::String text = GetInterfaceText(Nimb::PString("$vadtask_repair_err_duplicate"));
        VelmarLog("VADTaskRepairDatabase::Run> %s", text.Text());
        return;
    }
    VADRepairDatabase(GetSink(), mode_);
    PumpingWait(kFirstWaitMs);
    float fraction = 0;
    Nimb::String message;
    while (VADGetRepairProgress(fraction, message)) {
        PumpingWait(kStepWaitMs);
        if (runSink_ && runSink_->stopRequested)
            break;
    }
    PumpingWait(0);
    // Request 3 kept the sink registered for the daemon's messages during
    // the repair; with the repair over, later notes under that id go nowhere.
    if (ResultsLog* sink = GetSink())
        UnregisterResultsLogEntries(sink);
    gRegistered = nullptr;
}

int32_t RepairModeFromWord(const char* word) {
    static const struct {
        const char* word;
        int32_t mode;
    } kModes[] = {{"", kVADRepairDefault},
                  {"extended", kVADRepairExtended},
                  {"patcher", kVADRepairPatcher},
                  {"base", kVADRepairBase}};
    for (const auto& m : kModes)
        if (std::strcmp(word ? word : "", m.word) == 0)
            return m.mode;
    return -1;
}

int CommandRepairDatabase(CommandArgs& a) {
    int32_t mode = RepairModeFromWord(a.second.c_str());
    if (mode < 0) {
        CommandError(a.log,
                     "Unknown parameter. \"$(text)\" is no repair mode: give extended, patcher "
                     "or base, or none for the standard repair.",
                     "TEXT", a.Entry(2));
        mode = kVADRepairDefault;
    }
    if (a.log.GetErrorCount() > 0)
        return -1;
    if (mode != kVADRepairPatcher) {
        std::printf("Repairing asset database (this may take some time)\n");
        std::fflush(stdout);
    }
    auto* sink = new VADTask;
    {
        VADTaskRepairDatabase task(mode, nullptr);
        task.RunSynchronously(sink);
    }
    a.log.Assign(*sink);
    const int result = sink->GetErrorCount() > 0 ? 255 : 0;
    delete sink;
    if (mode == kVADRepairPatcher)
        VADNotifyPatcherRepairDone();
    return result;
}
