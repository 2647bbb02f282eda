// The debug allocator: records every live block of operator new with its
// size, thread and call stack, reports releases of blocks it never handed
// out, and writes a leak report grouped by allocation site at process end.
// A program opts in by linking patcher_debug_new, which routes its global
// operator new and delete here; nothing else uses it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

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
    // Sends the text to the debugger output and to the output callback.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::size_t LiveBlocks();

private:
    struct AllocationInfo {
        std::size_t size;
        std::uint32_t threadId;
        std::uint16_t count;
        std::uint64_t stack[kStackFrames];
    };
    // Map nodes come straight from malloc, never through operator new.
    template <class T>
    struct RawAllocator {
        using value_type = T;
        RawAllocator() = default;
        template <class U>
        RawAllocator(const RawAllocator<U>&) {}
        T* allocate(std::size_t n);
        void deallocate(T* p, std::size_t) noexcept;
        template <class U>
        bool operator==(const RawAllocator<U>&) const { return true; }
    };
    using BlockMap = std::unordered_map<void*, AllocationInfo, std::hash<void*>, std::equal_to<void*>,
                                        RawAllocator<std::pair<void* const, AllocationInfo>>>;
    // Blocks are spread over locks by address, so threads rarely meet.
    struct Shard {
        std::mutex lock;
        BlockMap blocks;
    };
    static constexpr std::size_t kShards = 64;

    Shard& ShardOf(void* block);
    void Record(void* block, std::size_t size);
    void ReportUnknownFree(void* block);

    Shard shards_[kShards];
    std::atomic<bool> reporting_{false};
    OutputCallback callback_ = nullptr;
    std::mutex printLock_;
    char printBuffer_[1024];
};

// The program's allocator; defined only in programs that link patcher_debug_new.
DebugAllocator* ProcessDebugAllocator();
