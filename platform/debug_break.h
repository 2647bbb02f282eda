// Stops in an attached debugger.
#pragma once

namespace platform {

// Raises a breakpoint trap; without a debugger that would end the process,
// so callers test for one first.
void DebugBreak();

}  // namespace platform
