// A program that goes wrong on purpose, for the crash-handling tests.
//   fault     writes to address 0x10
//   assert    fails AssertCondition(false, "x > 0")
//   deep      prints the call stack from 80 nested calls, then exits 0
//   exit      exits through exit() while exit is not allowed
//   clean     exits after AllowProcessExit
#include "patcher/support/call_stack.h"
#include "patcher/support/crash_handler.h"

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
    InstallCrashHandlers(std::strcmp(mode, "exit") != 0);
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
    AllowProcessExit();
    return 0;
}
