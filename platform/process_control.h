// Ending and watching processes that are not the caller's children, by id.
#pragma once

namespace platform {

// The process exists and has not ended (an ended child not yet reaped counts
// as ended).
bool IsProcessRunning(int pid);
// Ends the process at once (SIGKILL); true when the signal was delivered.
bool TerminateProcessById(int pid);

}  // namespace platform
