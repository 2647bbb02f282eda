// Process and thread identities, process liveness and debugger detection.
#pragma once

#include <cstdint>

namespace platform {

std::uint32_t CurrentProcessId();
// The kernel thread id; never 0.
std::uint32_t CurrentThreadId();
// kill(pid, 0) succeeds, or fails only for lack of permission.
bool IsProcessAlive(std::uint32_t pid);
// A tracer is attached (TracerPid in /proc/self/status is not 0).
bool IsDebuggerAttached();

}  // namespace platform
