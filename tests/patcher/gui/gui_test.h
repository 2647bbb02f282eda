// Helpers of the window tests: an event pump with a deadline, a stand-in
// for the patch thread, and screenshots of the virtual screen.
#pragma once

#include <functional>
#include <string>

#include "patcher/app/progress.h"

namespace guitest {

// Handles the toolkit's events until done() holds or timeoutMs passed;
// returns done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 30000, int stepMs = 2);
// Handles what is queued now.
void Pump();

// Stands in for the patch thread: runs body on its own thread, then posts
// what the patch thread posts at its end (run done, or query done).
class StandInWorker : public BorinPatch::APThread {
public:
    StandInWorker(BorinPatch::MainFrame* owner, std::function<void()> body, bool query = false)
        : APThread(owner), body_(std::move(body)), query_(query) {}

protected:
    ExitCode ThreadMain() override;

private:
    std::function<void()> body_;
    bool query_;
};

// Where a window sits on the screen, in pixels.
struct ScreenBox {
    int x = 0, y = 0, width = 0, height = 0;
};
// The box of the viewable top-level window of another process; false while
// it has none.
bool WindowOfProcess(int pid, ScreenBox& box);

// A PNG of the root window under VELMAR_SCREENSHOT_DIR; returns its path,
// empty when the screenshot tool failed.
std::string Screenshot(const std::string& name);

}  // namespace guitest
