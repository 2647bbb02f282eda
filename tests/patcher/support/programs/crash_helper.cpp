// A program that goes wrong on purpose, for the crash-handling tests.
//   fault     writes to address 0x10
//   fault-at-entry   writes to address 0x10 in a function's first instruction
//             (x86-64 only; elsewhere exits 77)
//   assert    fails AssertCondition(false, "x > 0")
//   deep      prints the call stack from 80 nested calls, then exits 0
//   exit      exits through exit() while exit is not allowed
//   clean     exits after AllowProcessExit
//   two-faults   two threads fault at once
//   named     prepares the named report "patcher-..." and writes it twice
//   console   exit not allowed: waits for a console close, allows exit, ends with 0
//   console-allowed   exit allowed: waits to be ended by a console event
//   logged    log folder "logs" and an analysis log set, then writes to address 0x10
//   heap-locked   as logged, but another thread holds the allocator's lock
//             when the fault comes (exits 77 where allocations cannot be watched)
#include "patcher/support/call_stack.h"
#include "patcher/support/crash_handler.h"

#include "patcher/support/log_file.h"
#include "patcher/support/os_thread.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// The address sanitizer calls these hooks on every allocation and release;
// GCC ships the function without its header.
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*allocate)(const volatile void*,
                                                                          std::size_t),
                                                         void (*release)(const volatile void*));
#define VELMAR_WATCH_ALLOCATIONS 1
#endif

namespace {

__attribute__((noinline)) int Nest(int depth) {
    if (depth == 0) {
        PrintCallStack(true);
        return 0;
    }
    return Nest(depth - 1) + 1;
}

__attribute__((noinline)) void Fault(volatile int* target) { *target = 1; }

#if defined(__x86_64__)
// Faults where an optimised build's Fault does: at its first instruction.
__attribute__((naked, noinline)) void FaultAtEntry() { asm("movl $1, 0x10\n\tret"); }
#endif

#ifdef VELMAR_WATCH_ALLOCATIONS
// Stands for the allocator's own lock: once it is taken, every allocation
// and release of any other thread waits for it, as it would inside malloc.
std::mutex g_heapLock;
std::atomic<bool> g_heapLocked{false};
thread_local bool t_holdsHeap = false;

void WaitForHeap() {
    if (g_heapLocked.load() && !t_holdsHeap)
        g_heapLock.lock();  // never returns: the holder keeps it
}
void OnAllocate(const volatile void*, std::size_t) { WaitForHeap(); }
void OnRelease(const volatile void*) { WaitForHeap(); }
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 100;
    const char* mode = argv[1];
    const bool console = std::strcmp(mode, "console") == 0;
    InstallCrashHandlers(std::strcmp(mode, "exit") != 0 && !console);
    if (console || std::strcmp(mode, "console-allowed") == 0) {
        std::puts("ready");
        std::fflush(stdout);
        for (int i = 0; i < 500 && !IsConsoleCloseRequested(); ++i)
            OS::SleepMs(10);
        if (!IsConsoleCloseRequested())
            return 3;
        std::puts("close requested");
        std::fflush(stdout);
        AllowProcessExit();
        return 0;
    }
    if (std::strcmp(mode, "fault") == 0)
        Fault(reinterpret_cast<volatile int*>(std::atoi("16")));
    if (std::strcmp(mode, "fault-at-entry") == 0) {
#if defined(__x86_64__)
        FaultAtEntry();
#else
        return 77;
#endif
    }
    const bool heapLocked = std::strcmp(mode, "heap-locked") == 0;
    if (heapLocked || std::strcmp(mode, "logged") == 0) {
        SetLogFolder(u"logs", u"");
        AnalysisLog(u"analysis.txt");
        volatile int* target = reinterpret_cast<volatile int*>(std::atoi("16"));
        if (heapLocked) {
#ifdef VELMAR_WATCH_ALLOCATIONS
            std::atomic<bool> held{false};
            OS::StartThread(
                0,
                [](void* flag) -> std::uint32_t {
                    t_holdsHeap = true;
                    g_heapLock.lock();
                    static_cast<std::atomic<bool>*>(flag)->store(true);
                    for (;;)
                        OS::SleepMs(1000);
                },
                &held);
            while (!held.load())
                OS::SleepMs(1);
            __sanitizer_install_malloc_and_free_hooks(OnAllocate, OnRelease);
            std::puts("faulting");
            std::fflush(stdout);
            g_heapLocked = true;
#else
            return 77;
#endif
        } else {
            std::puts("faulting");
            std::fflush(stdout);
        }
        Fault(target);
    }
    if (std::strcmp(mode, "assert") == 0)
        AssertCondition(false, "x > 0");
    if (std::strcmp(mode, "deep") == 0) {
        int n = Nest(80);
        AllowProcessExit();
        return n == 80 ? 0 : 1;
    }
    if (std::strcmp(mode, "exit") == 0)
        std::exit(0);
    if (std::strcmp(mode, "two-faults") == 0) {
        auto fault = [](void*) -> std::uint32_t {
            Fault(reinterpret_cast<volatile int*>(std::atoi("32")));
            return 0;
        };
        OS::Handle a = OS::StartThread(0, fault, nullptr);
        OS::Handle b = OS::StartThread(0, fault, nullptr);
        OS::JoinThread(a);
        OS::JoinThread(b);
    }
    if (std::strcmp(mode, "named") == 0) {
        SetMiniDumpName(u"patcher");
        WriteMiniDump();
        WriteMiniDump();
    }
    AllowProcessExit();
    return 0;
}
