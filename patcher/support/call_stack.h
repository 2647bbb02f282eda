// Call stacks: capture of the calling thread's frames and their lookup as
// module, function, source file and line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CallStackAddresses {
    std::uint16_t count = 0;
    std::vector<std::uint64_t> addresses;  // innermost first
};

struct CallStackFrame {
    std::string module;
    std::string function;
    std::string file = "<unknown>";
    int line = -1;
};

// Counts users of the symbol tables; the tables are read once and stay.
void AcquireSymbols();
void ReleaseSymbols(bool keepLoaded);

// Stores up to most frames, skipping the first startFrame of them (frame 0 is
// this function).
void CaptureCallStack(CallStackAddresses& out, std::uint32_t startFrame, std::uint32_t most);
bool ResolveCallStackFrame(std::uint64_t address, CallStackFrame& frame);
void ResolveCallStack(const CallStackAddresses& stack, std::vector<CallStackFrame>& frames);
void CaptureResolvedCallStack(std::vector<CallStackFrame>& frames, std::uint32_t startFrame,
                              std::uint32_t most);
