// Stops in an attached debugger through SIGTRAP.
#include "platform/debug_break.h"

#include <signal.h>

namespace platform {

void DebugBreak() { raise(SIGTRAP); }

}  // namespace platform
