// The debug allocator: records every live block of operator new with its
// size, thread and call stack, reports releases of blocks it never handed
// out, and writes a leak report grouped by allocation site at process end.
// A program opts in by linking patcher_debug_new, which routes its global
// operator new and delete here; nothing else uses it.
#pragma once

#include "platform/crash_signals.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

class DebugAllocator {
public:
    using OutputCallback = void (*)(const std::u16string& text);
    static constexpr int kStackFrames = 18;
    // Frames 0 to 2 lie in the allocator (capture, Allocate, operator new).
    static constexpr int kSiteFrame = 3;

    DebugAllocator();
    DebugAllocator(const DebugAllocator&) = delete;
    DebugAllocator& operator=(const DebugAllocator&) = delete;

    void* Allocate(std::size_t size);
    void* AllocateAligned(std::size_t size, std::size_t alignment);
    void Free(void* block);
    // Writes the report; from then on allocations and releases are not tracked.
    void ReportLeaks();
    void SetOutputCallback(OutputCallback callback) { callback_ = callback; }
    // Run-time tracking keeps every allocation for a second report section,
    // released ones too unless forgetOnRelease is set. Off by default.
    void SetRunTimeTracking(bool track, bool forgetOnRelease);
    // Guard pages: each block gets pages of its own with a read-only page right
    // behind its end (or, with inFront, right before its start), so that a
    // write past the block faults at once. Aligned allocations are never guarded.
    void SetGuardPages(bool on, bool inFront);
    // Sends the text to the debugger output and to the output callback.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::size_t LiveBlocks();

    // The fault handler from construction until the crash handlers take over,
    // and again after the report: a fault (a write onto a guard page) prints
    // "Memory bound was overwritten" with the call stack to standard error and
    // the debugger output, then goes to the handler it replaced.
    static void GuardPageFaultFilter(const platform::CrashContext& context);

private:
    struct AllocationInfo {
        std::size_t size;
        std::uint32_t threadId;
        std::uint16_t count;
        std::uint8_t guard;  // 0 plain heap, 1 guard page behind, 2 guard page in front
        std::uint64_t stack[kStackFrames];
    };
    // Released map nodes, kept for the next record (used under the shard's lock).
    struct NodePool {
        void* head = nullptr;
    };
    // Map memory comes straight from malloc, never through operator new; map
    // nodes are recycled through the shard's pool.
    template <class T>
    struct RawAllocator {
        using value_type = T;
        NodePool* pool = nullptr;
        RawAllocator() = default;
        explicit RawAllocator(NodePool* p) : pool(p) {}
        template <class U>
        RawAllocator(const RawAllocator<U>& other) : pool(other.pool) {}
        T* allocate(std::size_t n);
        void deallocate(T* p, std::size_t n) noexcept;
        template <class U>
        bool operator==(const RawAllocator<U>&) const {
            return true;
        }
    };
    using BlockMap =
        std::unordered_map<void*, AllocationInfo, std::hash<void*>, std::equal_to<void*>,
                           RawAllocator<std::pair<void* const, AllocationInfo>>>;
    // Blocks are spread over locks by address, so threads rarely meet.
    struct Shard {
        std::mutex lock;
        NodePool pool;
        BlockMap blocks{256, std::hash<void*>(), std::equal_to<void*>(),
                        RawAllocator<std::pair<void* const, AllocationInfo>>(&pool)};
        BlockMap runTime{0, std::hash<void*>(), std::equal_to<void*>(),
                         RawAllocator<std::pair<void* const, AllocationInfo>>(&pool)};
    };
    static constexpr std::size_t kShards = 64;

    Shard& ShardOf(void* block);
    void Record(void* block, std::size_t size, std::uint8_t guard);
    void ReportUnknownFree(void* block);
    void* GuardedAllocate(std::size_t size, bool inFront);
    void GuardedFree(void* block, std::size_t size, bool inFront);
    // Prints one entry per allocation site; returns the number of sites.
    std::size_t PrintSites(std::vector<AllocationInfo>& blocks, bool runTime);

    Shard shards_[kShards];
    std::atomic<bool> reporting_{false};
    std::atomic<bool> trackRunTime_{false};
    std::atomic<bool> forgetOnRelease_{false};
    std::atomic<bool> guardPages_{false};
    std::atomic<bool> guardInFront_{false};
    OutputCallback callback_ = nullptr;
    std::mutex printLock_;
    char printBuffer_[1024];
};

// The program's allocator; defined only in programs that link patcher_debug_new.
DebugAllocator* ProcessDebugAllocator();
