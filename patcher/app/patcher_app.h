// Mendwell's application object: start-up (command line, install folder,
// write-access check and elevated relaunch, callbacks, main window, first
// run), the onexit program, and the end of the process.
#pragma once

#include <wx/app.h>

#include <string>
#include <vector>

#include "patcher/app/command_line.h"

namespace BorinPatch {

class OstikPatcherApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
    void OnFatalException() override;

    // Parses the (repaired) arguments into the settings; false when no
    // positional parameter was given or the parser failed.
    bool ParseCommandLine(const std::vector<std::u16string>& arguments);
    // True when this instance must end: an elevated instance has run, or
    // could not be started (the user was told).
    bool RelaunchElevated();
    // Starts the onexit program once and waits up to a second for it; returns
    // the wait's outcome (true when it ended in time).
    bool RunOnExitProgram();

private:
    PatcherCommandLine line_;
    bool onexitRan_ = false;
};

}  // namespace BorinPatch
