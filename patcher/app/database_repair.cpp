// The database repair thread, its gauge thread and RunDatabaseRepair.
#include "patcher/app/database_repair.h"

#include <algorithm>

#include "patcher/app/installed_builds.h"
#include "patcher/app/main_frame.h"
#include "patcher/app/patcher_settings.h"
#include "patcher/support/child_process.h"
#include "patcher/support/os_thread.h"
#include "patcher/support/paths.h"
#include "patcher/support/text_encoding.h"

namespace BorinPatch {
namespace {

std::atomic<uint32_t> g_stepTime{500};

constexpr uint32_t kCancelPollMs = 1000;
constexpr uint32_t kDonePollMs = 10;

void SetGauge(int range, int value) {
    if (MainFrame* frame = MainFrameInstance.load()) {
        if (range > 0)
            frame->PostGaugeRange(range);
        frame->PostGaugeValue(value);
    }
}

bool IsCancelled() {
    MainFrame* frame = MainFrameInstance.load();
    return frame && frame->IsClosing();
}

// Starts a thread made with new; deletes it and answers null when it cannot run.
template <typename Thread>
Thread* StartThread(Thread* thread) {
    if (thread->Create() == wxTHREAD_NO_ERROR && thread->Run() == wxTHREAD_NO_ERROR)
        return thread;
    delete thread;
    return nullptr;
}

}  // namespace

void SetRepairProgressStepTime(uint32_t milliseconds) { g_stepTime.store(milliseconds); }

VADRepairThread::VADRepairThread(bool extended)
    : wxGuardedThread(wxTHREAD_JOINABLE), extended_(extended) {}

VADRepairThread::~VADRepairThread() = default;

void VADRepairThread::TerminateTool() {
    OS::CriticalSectionLock hold(lock_);
    if (tool_)
        (void)tool_->Terminate(1);
}

wxThread::ExitCode VADRepairThread::ThreadMain() {
    PatcherSettings* settings = GetPatcherSettings();
    const std::u16string tool = BorinUtil::JoinPath(
        settings ? settings->installPath : std::u16string(), u"bin/VelmarUtil.exe");
    PostPatcherMessage(PATCHER_MESSAGE_INFO,
                       extended_ ? u"Beginning extended repair" : u"Beginning patcher repair");
    ChildProcess* child =
        ChildProcess::Start(tool, extended_ ? "repairdatabase extended" : "repairdatabase patcher");
    if (!child) {
        PostPatcherMessage(PATCHER_MESSAGE_ERROR,
                           u"Failed to launch VelmarUtil to repair the Velmar asset "
                           u"database.\nPlease repair the database manually from Assetdesk.");
        return nullptr;
    }
    {
        OS::CriticalSectionLock hold(lock_);
        tool_ = child;
    }
    // Standard error shares the output pipe, so everything arrives at level 1.
    bool outputOpen = true;
    bool errorOpen = true;
    while (outputOpen || errorOpen) {
        std::string text;
        if (outputOpen) {
            outputOpen = child->ReadOutput(text);
            if (!text.empty())
                PostPatcherMessage(PATCHER_MESSAGE_STATUS, Cp1252ToWide(text));
        }
        text.clear();
        if (errorOpen) {
            errorOpen = child->ReadErrorOutput(text);
            if (!text.empty())
                PostPatcherMessage(PATCHER_MESSAGE_WARNING, Cp1252ToWide(text));
        }
    }
    (void)child->Wait(OS::kInfinite);
    {
        OS::CriticalSectionLock hold(lock_);
        tool_ = nullptr;
    }
    child->Close();
    delete child;
    return nullptr;
}

VADRepairProgressThread::VADRepairProgressThread() : wxGuardedThread(wxTHREAD_JOINABLE) {}

wxThread::ExitCode VADRepairProgressThread::ThreadMain() {
    SetGauge(kRepairGaugeRange, kRepairGaugeStart);
    int elapsed = 0;
    while (!stop_.load()) {
        OS::SleepMs(g_stepTime.load());
        elapsed += kRepairGaugeStep;
        SetGauge(0, kRepairGaugeStart + std::min(elapsed, kRepairGaugeAdvance));
        if (elapsed >= kRepairGaugeAdvance)
            break;
    }
    SetGauge(1, 1);
    done_.store(true);
    return nullptr;
}

bool RunDatabaseRepair(bool extended) {
    // The tool and the daemon must be able to open the database.
    ReleaseAssetDatabase();
    PostPatcherMessage(PATCHER_MESSAGE_STATUS,
                       u"\nUpdating Velmar asset database... (this may take several minutes)");
    VADRepairProgressThread* progress = StartThread(new VADRepairProgressThread());
    VADRepairThread* repair = StartThread(new VADRepairThread(extended));
    bool cancelled = false;
    if (repair) {
        while (repair->IsRunning()) {
            if (IsCancelled()) {
                cancelled = true;
                repair->TerminateTool();
            }
            OS::SleepMs(kCancelPollMs);
        }
        repair->TerminateTool();
        repair->Wait();
        delete repair;
    }
    if (progress) {
        progress->Stop();
        while (!progress->Done())
            OS::SleepMs(kDonePollMs);
        progress->Wait();
        delete progress;
    }
    return !cancelled;
}

}  // namespace BorinPatch
