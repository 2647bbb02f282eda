// The debug allocator's records, its report of unknown releases and the leak report.
#include "patcher/support/debug_alloc.h"

#include "patcher/support/call_stack.h"
#include "patcher/support/text_encoding.h"
#include "platform/crash_signals.h"
#include "platform/debug_output.h"
#include "platform/guard_pages.h"
#include "platform/process_info.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Set while the thread is inside the allocator: its own allocations (symbol
// lookup, report texts) bypass the records.
thread_local bool t_inside = false;

// Saves the flag it replaces and restores it on scope exit, so nested scopes (Print inside
// ReportUnknownFree inside Free, for one) leave t_inside set until the outermost scope ends.
struct Inside {
    bool was = t_inside;
    Inside() { t_inside = true; }
    ~Inside() { t_inside = was; }
};

// The id is fetched once per thread and cached in a thread_local, so every record made on that
// thread reuses it.
std::uint32_t ThreadId() {
    thread_local std::uint32_t id = platform::CurrentThreadId();
    return id;
}

}  // namespace

// Only map nodes are this large (bucket arrays are arrays of pointers), so
// one pool per shard serves one size.
template <class T>
constexpr bool kPooled = sizeof(T) >= 64;

// A pooled node is popped from the shard's free list, where the first word of each free node links
// to the next. Any other request, or an empty pool, falls through to malloc, and a failing malloc
// throws as a container allocator must.
template <class T>
T* DebugAllocator::RawAllocator<T>::allocate(std::size_t n) {
    if (kPooled<T> && n == 1 && pool && pool->head) {
        void* p = pool->head;
        pool->head = *static_cast<void**>(p);
        return static_cast<T*>(p);
    }
    if (void* p = std::malloc(n * sizeof(T)))
        return static_cast<T*>(p);
    throw std::bad_alloc();
}

template <class T>
void DebugAllocator::RawAllocator<T>::deallocate(T* p, std::size_t n) noexcept {
    // A single pooled node is pushed onto the free list by writing the old head into its first
    // bytes, which the 64-byte minimum leaves room for. Its memory goes back to malloc only when
    // ReportLeaks drains the pools.
    if (kPooled<T> && n == 1 && pool) {
        *reinterpret_cast<void**>(p) = pool->head;
        pool->head = p;
        return;
    }
    std::free(p);
}

namespace {

platform::CrashCallback g_replacedFilter = nullptr;

}  // namespace

// Symbols are acquired inside an Inside scope, so their allocations are not recorded. The current
// crash callback is saved before the filter replaces it, so that the filter can chain to it and
// ReportLeaks can put it back.
DebugAllocator::DebugAllocator() {
    Inside in;
    AcquireSymbols();
    g_replacedFilter = platform::CurrentCrashCallback();
    platform::InstallCrashSignals(GuardPageFaultFilter);
}

void DebugAllocator::GuardPageFaultFilter(const platform::CrashContext& context) {
    t_inside = true;
    std::vector<CallStackFrame> frames;
    // Captures up to 1024 resolved frames, far more than the kStackFrames kept for each
    // allocation.
    CaptureResolvedCallStack(frames, 0, 1024);
    // From the faulting instruction on, not the handler's own frames.
    std::size_t first = 0;
    // A frame is the fault site when its function and line match what context.pc + 1 resolves to.
    // If no frame matches, or pc is zero, the printout starts at frame 0.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        platform::ResolvedFrame at;
        if (context.pc && platform::ResolveFrame(context.pc + 1, at) &&
            frames[i].function == at.function && frames[i].line == at.line) {
            first = i;
            break;
        }
    }
    std::string text = "\nCall stack:\n";
    for (std::size_t i = first; i < frames.size(); ++i) {
        char line[1024];
        std::snprintf(line, sizeof line, "%s(%d), %s\n", frames[i].file.c_str(), frames[i].line,
                      frames[i].function.c_str());
        // Lines are appended while the text stays below 4096 characters, and the first line that
        // would reach that limit ends the list.
        if (text.size() + std::strlen(line) >= 4096)
            break;
        text += line;
    }
    const std::string box = "Memory bound was overwritten\n" + text;
    std::fputs(box.c_str(), stderr);
    platform::DebugOutput(box.c_str());
    if (g_replacedFilter)
        g_replacedFilter(context);
}

DebugAllocator::Shard& DebugAllocator::ShardOf(void* block) {
    const auto a = reinterpret_cast<std::uintptr_t>(block);
    // Drops the low 4 bits of the address, multiplies by the constant and keeps the top 6 bits of
    // the 64-bit product. That gives an index from 0 to 63, one for each of the kShards shards.
    return shards_[((a >> 4) * 0x9E3779B97F4A7C15ULL) >> 58];
}

// Kept out of line so that the frames below the site are always the capture, this and operator new.
__attribute__((noinline)) void* DebugAllocator::Allocate(std::size_t size) {
    // Blocks requested by the allocator itself, or after the report has started, come plainly from
    // malloc and get no record. A guard value of 2 puts the guard page in front of the block and 1
    // puts it behind.
    const bool tracked = !t_inside && !reporting_.load(std::memory_order_relaxed);
    std::uint8_t guard = 0;
    if (tracked && guardPages_.load(std::memory_order_relaxed))
        guard = guardInFront_.load(std::memory_order_relaxed) ? 2 : 1;
    // A zero size becomes 1, so malloc returns a distinct block for each request.
    void* block = guard ? GuardedAllocate(size, guard == 2) : std::malloc(size ? size : 1);
    if (block && tracked)
        Record(block, size, guard);
    return block;
}

__attribute__((noinline)) void* DebugAllocator::AllocateAligned(std::size_t size,
                                                                std::size_t alignment) {
    // aligned_alloc gets a size rounded up to a multiple of the alignment. Size 10 with alignment
    // 16 gives (10 + 15) / 16 * 16 = 16, and size 0 counts as 1, which also gives 16. The record
    // keeps the requested size, 10.
    const std::size_t rounded =
        (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment;
    void* block = std::aligned_alloc(alignment, rounded);
    if (block && !t_inside && !reporting_.load(std::memory_order_relaxed))
        Record(block, size, 0);
    return block;
}

__attribute__((always_inline)) inline void DebugAllocator::Record(void* block, std::size_t size,
                                                                  std::uint8_t guard) {
    Inside in;
    AllocationInfo info;
    info.size = size;
    info.threadId = ThreadId();
    info.guard = guard;
    std::uint64_t frames[kStackFrames + 1];
    // The walk starts in the capture itself; Record is inlined into Allocate.
    const int n = platform::CaptureFrames(frames, kStackFrames);
    // count says how many entries of stack are valid; PrintSites reads only those first count
    // entries.
    info.count = static_cast<std::uint16_t>(n);
    std::copy(frames, frames + n, info.stack);
    Shard& s = ShardOf(block);
    std::lock_guard<std::mutex> g(s.lock);
    // emplace keeps any existing entry for the same address. In runTime, where released blocks
    // stay unless forgetOnRelease is set, a reused address therefore keeps its first record.
    s.blocks.emplace(block, info);
    if (trackRunTime_.load(std::memory_order_relaxed))
        s.runTime.emplace(block, info);
}

void DebugAllocator::SetGuardPages(bool on, bool inFront) {
    // Only blocks allocated afterwards follow the new setting. Each live block keeps the guard
    // kind stored in its record, and Free uses that kind to release it.
    guardInFront_ = inFront;
    guardPages_ = on;
}

namespace {

std::size_t PagesFor(std::size_t bytes) {
    return (bytes + platform::PageSize() - 1) / platform::PageSize();
}

}  // namespace

void* DebugAllocator::GuardedAllocate(std::size_t size, bool inFront) {
    const std::size_t page = platform::PageSize();
    if (inFront) {
        // In front: with 4096-byte pages and size 100, pages = 1 + 1 = 2. The first page is made
        // read-only and the block starts at base + 4096, so a write before its start faults.
        const std::size_t pages = PagesFor(size) + 1;
        auto* base = static_cast<unsigned char*>(platform::MapPages(pages * page));
        if (!base)
            return nullptr;
        platform::MakeReadOnly(base, page);
        return base + page;
    }
    // The block ends where the read-only page begins; the 4 bytes before it
    // hold its offset from the start of the mapping.
    const std::size_t pages = PagesFor(size + 4) + 1;
    auto* base = static_cast<unsigned char*>(platform::MapPages(pages * page));
    if (!base)
        return nullptr;
    // Behind: with 4096-byte pages and size 100, pages = PagesFor(104) + 1 = 2. The guard page
    // starts at base + 4096, the block at base + 3996, and the offset 3996 is stored at base +
    // 3992.
    unsigned char* guard = base + (pages - 1) * page;
    platform::MakeReadOnly(guard, page);
    unsigned char* block = guard - size;
    const auto offset = static_cast<std::uint32_t>(block - base);
    std::memcpy(block - 4, &offset, 4);
    return block;
}

void DebugAllocator::GuardedFree(void* block, std::size_t size, bool inFront) {
    const std::size_t page = platform::PageSize();
    auto* b = static_cast<unsigned char*>(block);
    if (inFront) {
        // The page count is recomputed from the recorded size, so it matches the mapping only when
        // that size is the one GuardedAllocate was given.
        platform::UnmapPages(b - page, (PagesFor(size) + 1) * page);
        return;
    }
    std::uint32_t offset;
    // Reads back the offset stored 4 bytes before the block to find the start of the mapping.
    std::memcpy(&offset, b - 4, 4);
    platform::UnmapPages(b - offset, (PagesFor(size + 4) + 1) * page);
}

// As with guard pages, the setting applies only to later allocations; blocks allocated while
// tracking was off never enter runTime.
void DebugAllocator::SetRunTimeTracking(bool track, bool forgetOnRelease) {
    forgetOnRelease_ = forgetOnRelease;
    trackRunTime_ = track;
}

__attribute__((noinline)) void DebugAllocator::Free(void* block) {
    if (!block)
        return;
    // While the report runs, or while the allocator is inside itself, blocks go straight to free
    // without a lookup.
    if (t_inside || reporting_.load(std::memory_order_relaxed)) {
        std::free(block);
        return;
    }
    bool known = false;
    std::size_t size = 0;
    std::uint8_t guard = 0;
    {
        // The shard lock covers only the lookup and the erase; the block itself is released after
        // the lock is dropped.
        Inside in;
        Shard& s = ShardOf(block);
        std::lock_guard<std::mutex> g(s.lock);
        auto it = s.blocks.find(block);
        if (it != s.blocks.end()) {
            known = true;
            size = it->second.size;
            guard = it->second.guard;
            s.blocks.erase(it);
        }
        // The runTime entry is dropped only for a known block, and only when tracking and
        // forgetOnRelease are both on.
        if (known && trackRunTime_.load(std::memory_order_relaxed) &&
            forgetOnRelease_.load(std::memory_order_relaxed))
            s.runTime.erase(block);
    }
    // An unknown block is reported and then still released with free, as if it were a plain heap
    // block.
    if (!known)
        ReportUnknownFree(block);
    if (guard)
        GuardedFree(block, size, guard == 2);
    else
        std::free(block);
}

__attribute__((noinline)) void DebugAllocator::ReportUnknownFree(void* block) {
    Inside in;
    std::vector<CallStackFrame> frames;
    // Frames: this function, Free, operator delete, then the caller.
    CaptureResolvedCallStack(frames, 1, kStackFrames);
    // With four frames or fewer the caller cannot be named, so the location is given as unknown.
    if (frames.size() > 3)
        Print("%s(%d): unknown memory block starting at %p freed.\n", frames[3].file.c_str(),
              frames[3].line, block);
    else
        Print("Unknown location: Unknown memory block starting at %p freed.\n", block);
}

std::size_t DebugAllocator::LiveBlocks() {
    Inside in;
    std::size_t n = 0;
    // Each shard is locked in turn, so the sum is not a single snapshot while other threads keep
    // allocating.
    for (Shard& s : shards_) {
        std::lock_guard<std::mutex> g(s.lock);
        n += s.blocks.size();
    }
    return n;
}

void DebugAllocator::Print(const char* format, ...) {
    Inside in;
    // The lock guards the shared printBuffer_. vsnprintf cuts longer texts to 1023 characters plus
    // the terminator.
    std::lock_guard<std::mutex> g(printLock_);
    va_list args;
    va_start(args, format);
    std::vsnprintf(printBuffer_, sizeof printBuffer_, format, args);
    va_end(args);
    platform::DebugOutput(printBuffer_);
    if (callback_)
        callback_(Cp1252ToWide(printBuffer_));
}

namespace {

bool SiteLess(std::size_t sizeA, std::uint32_t threadA, std::uint16_t countA,
              const std::uint64_t* stackA, std::size_t sizeB, std::uint32_t threadB,
              std::uint16_t countB, const std::uint64_t* stackB) {
    // Orders by size first, then by the shared prefix of the two stacks, then by thread, then by
    // frame count. Records that agree on all four compare equal and form one site.
    if (sizeA != sizeB)
        return sizeA < sizeB;
    const int n = std::min(countA, countB);
    for (int i = 0; i < n; ++i)
        if (stackA[i] != stackB[i])
            return stackA[i] < stackB[i];
    if (threadA != threadB)
        return threadA < threadB;
    return countA < countB;
}

}  // namespace

std::size_t DebugAllocator::PrintSites(std::vector<AllocationInfo>& all, bool runTime) {
    auto less = [](const AllocationInfo& a, const AllocationInfo& b) {
        return SiteLess(a.size, a.threadId, a.count, a.stack, b.size, b.threadId, b.count, b.stack);
    };
    std::sort(all.begin(), all.end(), less);
    std::size_t sites = 0;
    for (std::size_t i = 0; i < all.size();) {
        std::size_t j = i + 1;
        // After sorting, all[j] is never less than all[i], so !less(all[i], all[j]) means the two
        // are equal, and the loop extends the group that starts at i. For sizes 8, 8 and 16 with
        // the same stack and thread, the first group has count 2 and the next group starts at
        // index 2.
        while (j < all.size() && !less(all[i], all[j]))
            ++j;
        const AllocationInfo& site = all[i];
        const std::size_t count = j - i;
        ++sites;
        CallStackAddresses stack;
        stack.addresses.assign(site.stack, site.stack + site.count);
        stack.count = site.count;
        std::vector<CallStackFrame> frames;
        // Only the first record's stack is resolved, since every record in the group shares it.
        ResolveCallStack(stack, frames);
        // Frame kSiteFrame is the allocating code and later frames are printed as its callers. A
        // stack no deeper than kSiteFrame gives an unknown location.
        if (frames.size() > static_cast<std::size_t>(kSiteFrame)) {
            const CallStackFrame& at = frames[kSiteFrame];
            if (runTime)
                Print("%s(%d): %zu memory blocks of size %zu were allocated at run-time.\n",
                      at.file.c_str(), at.line, count, site.size);
            else if (count == 1)
                Print("%s(%d): 1 memory block of size %zu was never freed (thread id %u).\n",
                      at.file.c_str(), at.line, site.size, site.threadId);
            else
                Print("%s(%d): %zu memory blocks of size %zu were never freed (thread id %u).\n",
                      at.file.c_str(), at.line, count, site.size, site.threadId);
            for (std::size_t k = kSiteFrame + 1; k < frames.size(); ++k)
                Print("%s(%d): Called from.\n", frames[k].file.c_str(), frames[k].line);
            Print("\n");
        } else if (runTime) {
            Print("Unknown location: %zu memory blocks of size %zu were allocated at run-time.\n\n",
                  count, site.size);
        } else {
            Print("Unknown location: %zu memory blocks of size %zu were never freed.\n\n", count,
                  site.size);
        }
        i = j;
    }
    return sites;
}

void DebugAllocator::ReportLeaks() {
    // exchange lets only the first call write the report, and later calls return at once. From
    // here on Allocate and Free skip their records.
    if (reporting_.exchange(true))
        return;
    Inside in;
    Print("\n\n>>>>>>>>>> DEBUG ALLOCATION >>>>>>>>>>\n\n");
    std::vector<AllocationInfo> live, runTime;
    // Each shard's records are copied out under its lock, so sorting and printing run without
    // holding any shard.
    for (Shard& s : shards_) {
        std::lock_guard<std::mutex> g(s.lock);
        for (const auto& [block, info] : s.blocks)
            live.push_back(info);
        for (const auto& [block, info] : s.runTime)
            runTime.push_back(info);
    }
    const std::size_t sites = PrintSites(live, false);
    Print("\n\nA total of %zu leaks at %zu locations.\n", live.size(), sites);
    if (!runTime.empty()) {
        Print("\n\n----------- RUN-TIME ALLOCATIONS ------------\n\n");
        const std::size_t runSites = PrintSites(runTime, true);
        Print("\n\nA total of %zu run-time allocation at %zu locations.\n", runTime.size(),
              runSites);
    }
    Print("\n\n<<<<<<<<<< DEBUG ALLOCATION <<<<<<<<<<\n\n");
    // Put back the handler replaced at construction, if the fault path is still ours.
    if (platform::CurrentCrashCallback() == GuardPageFaultFilter) {
        if (g_replacedFilter)
            platform::InstallCrashSignals(g_replacedFilter);
        else
            platform::RestoreCrashSignals();
    }
    ReleaseSymbols(false);
    // Clearing the maps hands their nodes to the pool through deallocate. Draining the pool after
    // both clears is what returns those nodes to free.
    for (Shard& s : shards_) {
        std::lock_guard<std::mutex> g(s.lock);
        s.blocks.clear();
        s.runTime.clear();
        while (void* p = s.pool.head) {
            s.pool.head = *static_cast<void**>(p);
            std::free(p);
        }
    }
}
