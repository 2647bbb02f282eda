// Call-stack capture and lookup over the platform's frame walk and symbol tables.
#include "patcher/support/call_stack.h"

#include "platform/crash_signals.h"

#include <mutex>

namespace {

std::recursive_mutex& DebugHelpLock() {
    static std::recursive_mutex lock;
    return lock;
}
// Number of AcquireSymbols calls not yet matched by a release, guarded by DebugHelpLock.
int g_symbolUsers = 0;

}  // namespace

void AcquireSymbols() {
    std::lock_guard<std::recursive_mutex> g(DebugHelpLock());
    ++g_symbolUsers;
}

void ReleaseSymbols(bool) {
    std::lock_guard<std::recursive_mutex> g(DebugHelpLock());
    // An unmatched release leaves the count at zero.
    if (g_symbolUsers > 0)
        --g_symbolUsers;
}

void CaptureCallStack(CallStackAddresses& out, std::uint32_t startFrame, std::uint32_t most) {
    // Room for the skipped frames plus the kept ones. With startFrame 2 and most 5 the unwind
    // fills up to 7 slots, and entries 2 to 6 are kept.
    std::vector<std::uint64_t> all(most + startFrame);
    // Entry 0 of the unwind lies in this function.
    const int n = platform::UnwindFrames(all.data(), static_cast<int>(all.size()));
    out.addresses.clear();
    for (int i = static_cast<int>(startFrame); i < n && out.addresses.size() < most; ++i)
        out.addresses.push_back(all[static_cast<std::size_t>(i)]);
    // count mirrors the vector's size, which the loop holds to at most most.
    out.count = static_cast<std::uint16_t>(out.addresses.size());
}

bool ResolveCallStackFrame(std::uint64_t address, CallStackFrame& frame) {
    platform::ResolvedFrame r;
    bool found = platform::ResolveFrame(address, r);
    // The fields are copied from the result whether or not the address was found.
    frame.module = r.module;
    frame.function = r.function;
    frame.file = r.file;
    frame.line = r.line;
    return found;
}

void ResolveCallStack(const CallStackAddresses& stack, std::vector<CallStackFrame>& frames) {
    std::lock_guard<std::recursive_mutex> g(DebugHelpLock());
    frames.clear();
    // Each address yields one frame; an unresolved one keeps whatever ResolveCallStackFrame left
    // in it.
    for (std::uint16_t i = 0; i < stack.count && i < stack.addresses.size(); ++i) {
        CallStackFrame f;
        ResolveCallStackFrame(stack.addresses[i], f);
        frames.push_back(std::move(f));
    }
}

void CaptureResolvedCallStack(std::vector<CallStackFrame>& frames, std::uint32_t startFrame,
                              std::uint32_t most) {
    CallStackAddresses stack;
    // One more frame is skipped so that this function's own frame is not reported.
    CaptureCallStack(stack, startFrame + 1, most);
    ResolveCallStack(stack, frames);
}
