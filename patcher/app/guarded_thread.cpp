// The guarded worker-thread entry.
#include "patcher/app/guarded_thread.h"

#include <wx/defs.h>

#include <cstdlib>

#include "patcher/app/gui_thread.h"
#include "patcher/support/crash_handler.h"
#include "platform/process_info.h"

wxThread::ExitCode wxGuardedThread::Entry() {
    if (platform::IsDebuggerAttached())
        return ThreadMain();
    try {
        ThreadMain();
    } catch (...) {
        WriteMiniDump();
        (void)ShowMessageBox(u"Unhandled Exception", u"Fatal Error", wxOK);
        // At once: no exit hooks or static destructors run beside the other
        // threads' half-done work.
        std::_Exit(255);
    }
    return nullptr;
}
