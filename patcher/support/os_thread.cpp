// Threads of the OS layer, on native threads; each thread's object is a
// waitable handle that becomes signalled when its routine returns.
#include "patcher/support/os_thread.h"

#include "patcher/support/crash_handler.h"
#include "patcher/support/os_exception.h"
#include "patcher/support/os_object.h"
#include "platform/crash_signals.h"
#include "platform/thread.h"

#include <chrono>
#include <thread>
#include <vector>

namespace OS {

namespace {

// Thrown only by ExitThread and caught only in TrampolineBody, so the exiting thread unwinds its
// whole stack before its code is stored; a thread not started through ThreadEntry has nothing that
// catches it.
struct ThreadExit {
    std::uint32_t code;
};

// Turns both ways of ending, returning from the routine and calling ExitThread, into one return
// value, so ThreadEntry finishes the thread object the same way in both cases.
std::uint32_t TrampolineBody(ThreadRoutine routine, void* argument) {
    try {
        return routine(argument);
    } catch (const ThreadExit& e) {
        return e.code;
    }
}

// The argument is the Thread itself, so the derived class's virtual Run becomes the thread body
// and its return value becomes the exit code.
std::uint32_t RunThreadObject(void* argument) { return static_cast<Thread*>(argument)->Run(); }

// A default-constructed id matches no running thread, so IsMarkedThread is false everywhere until
// MarkCurrentThread or PushThreadMark sets it.
std::thread::id g_mark;
std::vector<std::thread::id>& MarkStack() {
    // A function-local static, so the stack is built on first use whatever the order of static
    // initialisation.
    static std::vector<std::thread::id> stack;
    return stack;
}

}  // namespace

namespace {

// Heap copy of the start arguments for the new thread; once the native start succeeds, ThreadEntry
// owns and frees it.
struct StartRecord {
    Handle handle;
    ThreadRoutine routine;
    void* argument;
};

void ThreadEntry(void* p) {
    // The record is copied out and freed before the routine runs, so it is gone whether the
    // routine returns or calls ExitThread.
    StartRecord record = *static_cast<StartRecord*>(p);
    delete static_cast<StartRecord*>(p);
    platform::EnsureAlternateSignalStack();
    const std::uint32_t code = TrampolineBody(record.routine, record.argument);
    // The order matters: FinishThread stores the code and signals waiters while the running
    // thread's reference still keeps the object alive, and only then is that reference dropped.
    detail::FinishThread(record.handle, code);
    detail::ReleaseThreadObject(record.handle);
}

}  // namespace

// NewThreadObject gives the object two references; when the native start fails, the thread's
// reference is dropped here by hand and the handle closed, so nothing of the object outlives the
// OSException.
Handle StartThread(std::size_t stackSize, ThreadRoutine routine, void* argument) {
    Handle h = detail::NewThreadObject();
    auto* record = new StartRecord{h, routine, argument};
    platform::thread::Native native;
    if (platform::thread::start(native, ThreadEntry, record, stackSize) != 0) {
        delete record;
        detail::ReleaseThreadObject(h);
        CloseHandle(h);
        throw OSException();
    }
    // The handle object, not the native thread, is what callers wait on.
    platform::thread::detach(native);
    return h;
}

// Any wait result other than kWaitObject0 raises and leaves the handle open; on success the code
// is read before CloseThread, since the handle is no longer valid afterwards.
std::uint32_t JoinThread(Handle thread) {
    if (Wait(thread, kInfinite) != kWaitObject0)
        throw OSException("Error waiting for thread to finish!");
    std::uint32_t code = detail::ThreadExitCode(thread);
    CloseThread(thread);
    return code;
}

void ExitThread(std::uint32_t exitCode) { throw ThreadExit{exitCode}; }

void SleepMs(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int GetThreadPriority(Handle thread) { return detail::ThreadPriority(thread); }

void SetThreadPriority(Handle thread, int priority) { detail::SetThreadPriority(thread, priority); }

void CloseThread(Handle thread) { CloseHandle(thread); }

void MarkCurrentThread() { g_mark = std::this_thread::get_id(); }

bool IsMarkedThread() { return g_mark == std::this_thread::get_id(); }

// The previous mark is saved so PopThreadMark can restore it: thread A marks, thread B pushes
// (stack [A], mark B), a pop restores mark A; a pop on an empty stack changes nothing.
void PushThreadMark() {
    MarkStack().push_back(g_mark);
    g_mark = std::this_thread::get_id();
}

void PopThreadMark() {
    auto& stack = MarkStack();
    if (stack.empty())
        return;
    g_mark = stack.back();
    stack.pop_back();
}

Thread::~Thread() { ReleaseHandle(); }

// ReleaseHandle asserts that any earlier thread has finished; the result is always true because a
// failed start raises instead of returning.
bool Thread::Start(ThreadRoutine routine, void* argument) {
    ReleaseHandle();
    m_threadhandle = StartThread(0, routine, argument);
    return true;
}

bool Thread::StartRun() { return Start(RunThreadObject, this); }

// Unlike JoinThread, a failed wait yields kStillActive instead of raising, and the handle is kept
// open.
std::uint32_t Thread::Join() {
    if (m_threadhandle == kNoHandle)
        return 0;
    if (Wait(m_threadhandle, kInfinite) != kWaitObject0)
        return kStillActive;
    return detail::ThreadExitCode(m_threadhandle);
}

void Thread::ReleaseHandle() {
    if (m_threadhandle == kNoHandle)
        return;
    // A zero-timeout wait checks without blocking that the thread has already finished; resetting
    // to kNoHandle afterwards makes a second call do nothing.
    AssertCondition(Wait(m_threadhandle, 0) == kWaitObject0,
                    "WaitForSingleObject(m_threadhandle, 0) == WAIT_OBJECT_0");
    CloseHandle(m_threadhandle);
    m_threadhandle = kNoHandle;
}

}  // namespace OS
