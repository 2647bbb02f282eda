// Inside the OS layer: the waitable object behind every handle, and the hooks
// the thread code uses to signal a thread's end.
#pragma once

#include "patcher/support/os_handle.h"

#include <cstdint>

namespace OS::detail {

// A thread object, not signalled, with one reference for the handle and one for the running thread.
Handle NewThreadObject();
// The thread is done: abandons the mutexes it still owns, stores the code and signals the object.
void FinishThread(Handle thread, std::uint32_t exitCode);
// Drops the running thread's reference.
void ReleaseThreadObject(Handle thread);
// Raise when the handle is not a thread.
std::uint32_t ThreadExitCode(Handle thread);
int ThreadPriority(Handle thread);
void SetThreadPriority(Handle thread, int priority);

// A small number that identifies the calling thread (never 0).
std::uint64_t CurrentThreadKey();

}  // namespace OS::detail
