// Fault signals and call stacks: a handler for the fatal signals that runs on
// an alternate stack, a cheap frame-pointer walk of the calling thread's
// stack, and symbol, source-line and module lookup for code addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct CrashContext {
    int signal = 0;              // 0 for a report asked for without a fault
    int code = 0;                // si_code
    std::uintptr_t address = 0;  // the faulting address (si_addr)
    std::uintptr_t pc = 0;       // program counter at the fault
};

using CrashCallback = void (*)(const CrashContext& context);

// Routes SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and SIGSYS to the callback on
// an alternate stack. After the callback the signal's default action ends the
// process; a fault while the callback runs ends it at once. Cheap: no symbol
// table is read until a call stack is resolved.
bool InstallCrashSignals(CrashCallback callback);
void RestoreCrashSignals();
// The callback in place (none before InstallCrashSignals), so that a later
// installer can keep it and pass faults on to it.
CrashCallback CurrentCrashCallback();
// Gives the calling thread an alternate signal stack, so that a stack overflow
// can still be reported; InstallCrashSignals does this for its own thread.
void EnsureAlternateSignalStack();

// Console events: SIGINT arrives as type 0 (interrupt), SIGHUP as 2 (close)
// and SIGTERM as 6 (shut-down). The callback runs on a thread of its own;
// when it returns false the signal takes its default action (the process ends).
using ConsoleCallback = bool (*)(unsigned type);
bool InstallConsoleSignals(ConsoleCallback callback);

// Frame addresses of the calling thread, innermost first; entry 0 lies in this
// function, entry 1 in its caller. Walks frame pointers within the thread's own
// stack, so frames of code built without them end the walk early.
int CaptureFrames(std::uint64_t* out, int most);

// Full unwind (unwind tables, slower); entry 0 is the caller of this function.
// Safe to call from the crash callback, where it walks through the signal frame.
int UnwindFrames(std::uint64_t* out, int most);

struct ResolvedFrame {
    std::string module;    // image path; empty when unknown
    std::string function;  // demangled symbol; empty when unknown
    std::string file = "<unknown>";
    int line = -1;
};

// For a return address (the lookup uses address - 1). True when a symbol was found.
bool ResolveFrame(std::uint64_t address, ResolvedFrame& frame);

// What the fault handler may use: plain system calls on NUL-terminated paths
// and caller-owned buffers, no allocation and no lock, so that a fault while
// another thread holds the heap's lock still gets its report out.
namespace crash {

// Creates path for writing; with replace an existing file is emptied,
// without it an existing name fails with *err = EEXIST. A descriptor or -1.
int CreateFile(const char* path, bool replace, int* err);
// Opens an existing file for appending; -1 when it does not open.
int OpenForAppend(const char* path);
// Writes all bytes; false on a failure.
bool Write(int fd, const void* bytes, std::size_t count);
void Close(int fd);
// Creates each missing folder of a "/"-separated folder path.
void MakeFolders(const char* folder);
// Copies /proc/self/maps to the descriptor.
bool CopySelfMaps(int fd);

// Looks up the source locations of return addresses in a child process
// forked for the purpose: the symbol tables are read only when a report
// needs them, outside the faulting process, so a lookup that faults or hangs
// (it is given 10 seconds) leaves the report without names but whole. Up to
// 256 addresses per process are kept for DescribeFrame. A return address is
// looked up one byte back, inside its call: pass a faulting instruction's
// address one byte on.
void ResolveFrames(const std::uint64_t* addresses, int count);
// The source location of a return address, handed to sink (texts may be
// null; line 0 when unknown). Answers from ResolveFrames; an address not
// resolved before is resolved alone, so resolve a whole stack first.
using FrameSink = void (*)(void* context, const char* function, const char* file, int line);
void DescribeFrame(std::uint64_t address, FrameSink sink, void* context);

}  // namespace crash

}  // namespace platform
