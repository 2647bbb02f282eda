// Threads of the OS layer: OS::Thread, thread start and join, sleeping,
// priorities and the thread mark that tells one controlling thread apart.
#pragma once

#include "patcher/support/os_handle.h"

#include <cstddef>
#include <cstdint>

namespace OS {

using ThreadRoutine = std::uint32_t (*)(void* argument);

class Thread {
public:
    Thread() = default;
    // The thread must have finished (assertion otherwise).
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Release a finished earlier thread, then start routine(argument); raise on failure.
    bool Start(ThreadRoutine routine, void* argument);
    // The same with Run as the body.
    bool StartRun();
    // 0 when never started; otherwise waits and returns the exit code. The
    // handle stays until the next start or the destructor.
    std::uint32_t Join();
    // Asserts that the thread has finished, then closes the handle.
    void ReleaseHandle();

    virtual std::uint32_t Run() { return 0; }

    Handle m_threadhandle = kNoHandle;
};

// stackSize 0 means the default. Raises OSException when the thread cannot start.
Handle StartThread(std::size_t stackSize, ThreadRoutine routine, void* argument);
// Waits, reads the exit code, closes the handle and returns the code.
std::uint32_t JoinThread(Handle thread);
// Ends the calling thread, which must have been started by this layer.
[[noreturn]] void ExitThread(std::uint32_t exitCode);
void SleepMs(std::uint32_t milliseconds);
// Priorities are kept with the thread but do not change its scheduling.
int GetThreadPriority(Handle thread);
void SetThreadPriority(Handle thread, int priority);
void CloseThread(Handle thread);

void MarkCurrentThread();
bool IsMarkedThread();
void PushThreadMark();
void PopThreadMark();

}  // namespace OS
