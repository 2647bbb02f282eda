// Process and thread identities, process liveness and debugger detection.
// Nimb::Thread (thread.h) exposes these as its static members GetCurrentId,
// GetProcessId and IsProcessAlive.
#pragma once

#include <cstdint>

namespace Nimb {

namespace ThreadInfo {

// Never 0.
std::uint32_t GetCurrentId();
std::uint32_t GetProcessId();
// True while the process exists and has not ended.
bool IsProcessAlive(std::uint32_t processId);

}  // namespace ThreadInfo

namespace Debugger {

bool IsDebuggerAttached();

}  // namespace Debugger

}  // namespace Nimb
