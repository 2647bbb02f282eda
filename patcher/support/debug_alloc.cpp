// The debug allocator's records, its report of unknown releases and the leak report.
#include "patcher/support/debug_alloc.h"

#include "patcher/support/call_stack.h"
#include "patcher/support/text_encoding.h"
#include "platform/crash_signals.h"
#include "platform/debug_output.h"
#include "platform/process_info.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Set while the thread is inside the allocator: its own allocations (symbol
// lookup, report texts) bypass the records.
thread_local bool t_inside = false;

struct Inside {
    bool was = t_inside;
    Inside() { t_inside = true; }
    ~Inside() { t_inside = was; }
};

std::uint32_t ThreadId() {
    thread_local std::uint32_t id = platform::CurrentThreadId();
    return id;
}

} // namespace

template <class T>
T* DebugAllocator::RawAllocator<T>::allocate(std::size_t n) {
    if (void* p = std::malloc(n * sizeof(T)))
        return static_cast<T*>(p);
    throw std::bad_alloc();
}

template <class T>
void DebugAllocator::RawAllocator<T>::deallocate(T* p, std::size_t) noexcept {
    std::free(p);
}

DebugAllocator::DebugAllocator() {
    Inside in;
    AcquireSymbols();
}

DebugAllocator::Shard& DebugAllocator::ShardOf(void* block) {
    const auto a = reinterpret_cast<std::uintptr_t>(block);
    return shards_[((a >> 4) * 0x9E3779B97F4A7C15ULL) >> 58];
}

// Kept out of line so that the frames below the site are always the capture, this and operator new.
__attribute__((noinline)) void* DebugAllocator::Allocate(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (block && !t_inside && !reporting_.load(std::memory_order_relaxed))
        Record(block, size);
    return block;
}

__attribute__((noinline)) void* DebugAllocator::AllocateAligned(std::size_t size, std::size_t alignment) {
    const std::size_t rounded = (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment;
    void* block = std::aligned_alloc(alignment, rounded);
    if (block && !t_inside && !reporting_.load(std::memory_order_relaxed))
        Record(block, size);
    return block;
}

__attribute__((always_inline)) inline void DebugAllocator::Record(void* block, std::size_t size) {
    Inside in;
    AllocationInfo info;
    info.size = size;
    info.threadId = ThreadId();
    std::uint64_t frames[kStackFrames + 1];
    // The walk starts in the capture itself; Record is inlined into Allocate.
    const int n = platform::CaptureFrames(frames, kStackFrames);
    info.count = static_cast<std::uint16_t>(n);
    std::copy(frames, frames + n, info.stack);
    Shard& s = ShardOf(block);
    std::lock_guard<std::mutex> g(s.lock);
    s.blocks.emplace(block, info);
}

__attribute__((noinline)) void DebugAllocator::Free(void* block) {
    if (!block)
        return;
    if (t_inside || reporting_.load(std::memory_order_relaxed)) {
        std::free(block);
        return;
    }
    bool known;
    {
        Inside in;
        Shard& s = ShardOf(block);
        std::lock_guard<std::mutex> g(s.lock);
        known = s.blocks.erase(block) > 0;
    }
    if (!known)
        ReportUnknownFree(block);
    std::free(block);
}

__attribute__((noinline)) void DebugAllocator::ReportUnknownFree(void* block) {
    Inside in;
    std::vector<CallStackFrame> frames;
    // Frames: this function, Free, operator delete, then the caller.
    CaptureResolvedCallStack(frames, 1, kStackFrames);
    if (frames.size() > 3)
        Print("%s(%d): unknown memory block starting at %p freed.\n", frames[3].file.c_str(), frames[3].line, block);
    else
        Print("Unknown location: Unknown memory block starting at %p freed.\n", block);
}

std::size_t DebugAllocator::LiveBlocks() {
    Inside in;
    std::size_t n = 0;
    for (Shard& s : shards_) {
        std::lock_guard<std::mutex> g(s.lock);
        n += s.blocks.size();
    }
    return n;
}

void DebugAllocator::Print(const char* format, ...) {
    Inside in;
    std::lock_guard<std::mutex> g(printLock_);
    va_list args;
    va_start(args, format);
    std::vsnprintf(printBuffer_, sizeof printBuffer_, format, args);
    va_end(args);
    platform::DebugOutput(printBuffer_);
    if (callback_)
        callback_(Cp1252ToWide(printBuffer_));
}

void DebugAllocator::ReportLeaks() {
    if (reporting_.exchange(true))
        return;
    Inside in;
    Print("\n\n>>>>>>>>>> DEBUG ALLOCATION >>>>>>>>>>\n\n");
    std::vector<AllocationInfo> all;
    for (Shard& s : shards_) {
        std::lock_guard<std::mutex> g(s.lock);
        for (const auto& [block, info] : s.blocks)
            all.push_back(info);
    }
    auto less = [](const AllocationInfo& a, const AllocationInfo& b) {
        if (a.size != b.size)
            return a.size < b.size;
        const int n = std::min(a.count, b.count);
        for (int i = 0; i < n; ++i)
            if (a.stack[i] != b.stack[i])
                return a.stack[i] < b.stack[i];
        if (a.threadId != b.threadId)
            return a.threadId < b.threadId;
        return a.count < b.count;
    };
    std::sort(all.begin(), all.end(), less);
    std::size_t sites = 0;
    for (std::size_t i = 0; i < all.size();) {
        std::size_t j = i + 1;
        while (j < all.size() && !less(all[i], all[j]))
            ++j;
        const AllocationInfo& site = all[i];
        const std::size_t count = j - i;
        ++sites;
        CallStackAddresses stack;
        stack.addresses.assign(site.stack, site.stack + site.count);
        stack.count = site.count;
        std::vector<CallStackFrame> frames;
        ResolveCallStack(stack, frames);
        if (frames.size() > static_cast<std::size_t>(kSiteFrame)) {
            const CallStackFrame& at = frames[kSiteFrame];
            if (count == 1)
                Print("%s(%d): 1 memory block of size %zu was never freed (thread id %u).\n", at.file.c_str(),
                      at.line, site.size, site.threadId);
            else
                Print("%s(%d): %zu memory blocks of size %zu were never freed (thread id %u).\n", at.file.c_str(),
                      at.line, count, site.size, site.threadId);
            for (std::size_t k = kSiteFrame + 1; k < frames.size(); ++k)
                Print("%s(%d): Called from.\n", frames[k].file.c_str(), frames[k].line);
            Print("\n");
        } else {
            Print("Unknown location: %zu memory blocks of size %zu were never freed.\n\n", count, site.size);
        }
        i = j;
    }
    Print("\n\nA total of %zu leaks at %zu locations.\n", all.size(), sites);
    Print("\n\n<<<<<<<<<< DEBUG ALLOCATION <<<<<<<<<<\n\n");
    ReleaseSymbols(false);
    for (Shard& s : shards_) {
        std::lock_guard<std::mutex> g(s.lock);
        BlockMap().swap(s.blocks);
    }
}
