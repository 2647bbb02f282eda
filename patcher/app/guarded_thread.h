// The installer's worker-thread base: the toolkit thread whose entry runs
// the body ThreadMain inside the crash guard. An exception that escapes the
// body shows "Unhandled Exception" ("Fatal Error") and ends the process with
// status 255; under a debugger the body runs unguarded so it sees the fault.
#pragma once

#include <wx/thread.h>

class wxGuardedThread : public wxThread {
public:
    explicit wxGuardedThread(wxThreadKind kind = wxTHREAD_DETACHED) : wxThread(kind) {}

protected:
    // The thread's body; returns 0.
    virtual ExitCode ThreadMain() = 0;

private:
    ExitCode Entry() final;
};
