// Process and thread identities.
#include "engine/kernel/process.h"

#include "platform/process_info.h"

namespace Nimb {

namespace ThreadInfo {

// These calls forward straight to the platform layer; nothing is cached here.
std::uint32_t GetCurrentId() { return platform::CurrentThreadId(); }
std::uint32_t GetProcessId() { return platform::CurrentProcessId(); }
bool IsProcessAlive(std::uint32_t processId) { return platform::IsProcessAlive(processId); }

}  // namespace ThreadInfo

// Asked afresh on each call.
bool Debugger::IsDebuggerAttached() { return platform::IsDebuggerAttached(); }

}  // namespace Nimb
