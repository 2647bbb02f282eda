// Kernel start-up and teardown: one guarded start on first use, whatever the
// order of static initialisation, and one teardown at process exit.
#pragma once

#include <cstdint>

namespace Nimb {

class PackedHeapMP;

class Kernel {
public:
    using ExitCallback = void (*)();
    static constexpr int MaxExitCallbacks = 1024;

    // Cheap after the first call; re-entrant while the start-up runs.
    static void EnsureStarted();
    // Callbacks run at exit from the last to the first; false when full.
    static bool AddExitCallback(ExitCallback callback);
    static std::uint32_t MainThreadId();
    static bool IsShuttingDown();
    // Performance-counter frequency read once at start-up.
    static std::uint64_t CounterFrequency();
    // The "FileSubArchive" heap made at start-up.
    static PackedHeapMP* FileSubArchiveHeap();
};

}  // namespace Nimb
