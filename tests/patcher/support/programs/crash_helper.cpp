// A program that goes wrong on purpose, for the crash-handling tests.
//   fault     writes to address 0x10
//   assert    fails AssertCondition(false, "x > 0")
//   deep      prints the call stack from 80 nested calls, then exits 0
//   exit      exits through exit() while exit is not allowed
//   clean     exits after AllowProcessExit
//   two-faults   two threads fault at once
//   named     prepares the named report "patcher-..." and writes it twice
//   console   exit not allowed: waits for a console close, allows exit, ends with 0
//   console-allowed   exit allowed: waits to be ended by a console event
#include "patcher/support/call_stack.h"
#include "patcher/support/crash_handler.h"

#include "patcher/support/os_thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

__attribute__((noinline)) int Nest(int depth) {
    if (depth == 0) {
        PrintCallStack(true);
        return 0;
    }
    return Nest(depth - 1) + 1;
}

__attribute__((noinline)) void Fault(volatile int* target) { *target = 1; }

} // namespace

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
