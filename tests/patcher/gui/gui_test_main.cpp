// The window tests' entry: a toolkit application object with an active
// event loop, then every test.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "gui_test.h"
#include "patcher/app/patcher_settings.h"
#include "platform/process.h"
#include "tests/patcher/support/peer_process.h"

namespace guitest {

void Pump() {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    for (int i = 0; i < 100 && loop->Pending(); ++i)
        loop->Dispatch();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs, int stepMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

wxThread::ExitCode StandInWorker::ThreadMain() {
    if (body_)
        body_();
    if (query_) {
        PostPatcherEvent(PatcherEvent{PATCHER_EVENT_QUERY_ENDED, 0, {}});
        return nullptr;
    }
    return APThread::ThreadMain();
}

std::string Screenshot(const std::string& name) {
    std::filesystem::create_directories(VELMAR_SCREENSHOT_DIR);
    std::string path = std::string(VELMAR_SCREENSHOT_DIR) + "/" + name + ".png";
    std::filesystem::remove(path);
    // Let the X server draw what was just shown.
    for (int i = 0; i < 20; ++i)
        Pump();
    wxTheApp->SafeYield(nullptr, false);
    platform::ProcessStartOptions options;
    options.searchPath = true;
    testutil::ScopedProcess process;  // a capture that hangs is not left behind
    platform::ProcessStatus status;
    if (!platform::StartProcess({"scrot", "--overwrite", path}, options, process) ||
        !process.Wait(60000, &status) || !status.exited || status.code != 0)
        return {};
    return path;
}

}  // namespace guitest

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

// The toolkit libraries' own leaks are suppressed (discovery runs without
// the test environment, so the file is named here).
extern "C" const char* __lsan_default_options() {
    // Whole stacks through the libraries (whose code keeps no frame
    // pointers), so that a leak is told by the library that caused it.
    return "fast_unwind_on_malloc=0:suppressions=" VELMAR_LSAN_SUPPRESSIONS;
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // No accessibility bridge: it would talk D-Bus to a bus that is not there.
    setenv("NO_AT_BRIDGE", "1", 1);
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv))
        return 2;
    wxTheApp->CallOnInit();
    wxInitAllImageHandlers();
    int result = 0;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        result = RUN_ALL_TESTS();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
