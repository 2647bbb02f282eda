// Kernel start-up and teardown.
//
// The kernel starts on first use (any pooled string, allocation or clock
// read), so static objects of any translation unit may use it. Start-up runs
// once, in this order: main thread id, string pool, the kernel's exit
// callback, counter frequency, the interned "/", the small-block allocator,
// the "ExceptionHandler" and "PackedHeap" log clients, the mount table's lock,
// the "FileSubArchive" heap. Teardown at exit runs in the reverse order.
#include "engine/kernel/kernel.h"

#include "engine/kernel/alloc.h"
#include "engine/kernel/log.h"
#include "engine/kernel/mount_table.h"
#include "engine/kernel/packed_heap.h"
#include "engine/kernel/pstring.h"
#include "platform/clock.h"
#include "platform/process_info.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace Nimb {

namespace {

enum State { NotStarted, Starting, Started };

std::atomic<int> g_state{NotStarted};
std::atomic<bool> g_shuttingDown{false};
std::atomic<std::uint32_t> g_mainThread{0};
std::atomic<std::uint64_t> g_frequency{0};
std::atomic<PackedHeapMP*> g_fileSubArchive{nullptr};
PString* g_slash = nullptr;

std::mutex g_exitLock;
Kernel::ExitCallback g_exitCallbacks[Kernel::MaxExitCallbacks];
int g_exitCount = 0;

void KernelExitCallback() {
    PStringCache::Teardown();
    g_shuttingDown = true;
    Log::Shutdown();
}

void Teardown() {
    delete g_fileSubArchive.exchange(nullptr);
    for (;;) {
        Kernel::ExitCallback callback;
        {
            std::lock_guard guard(g_exitLock);
            if (g_exitCount == 0)
                break;
            callback = g_exitCallbacks[--g_exitCount];
        }
        callback();
    }
    MountTable::DeleteLock();
    MountTable::Clear();
    Alloc::Shutdown();
    if (PStringCache::Exists())
        delete g_slash;
}

void Startup() {
    g_mainThread = platform::CurrentThreadId();
    PStringCache::Startup();
    Kernel::AddExitCallback(KernelExitCallback);
    g_frequency = platform::ClockFrequency();
    g_slash = new PString("/");
    Alloc::Initialise();
    Log::GetClient("ExceptionHandler");
    Log::GetClient("PackedHeap");
    MountTable::Startup();
    g_fileSubArchive = new PackedHeapMP("FileSubArchive");
    std::atexit(Teardown);
}

std::recursive_mutex& StartLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

}  // namespace

void Kernel::EnsureStarted() {
    if (g_state.load(std::memory_order_acquire) == Started)
        return;
    std::lock_guard guard(StartLock());
    // The starting thread comes back here through the objects it creates.
    if (g_state.load(std::memory_order_relaxed) != NotStarted)
        return;
    g_state.store(Starting, std::memory_order_relaxed);
    Startup();
    g_state.store(Started, std::memory_order_release);
}

bool Kernel::AddExitCallback(ExitCallback callback) {
    std::lock_guard guard(g_exitLock);
    if (!callback || g_exitCount >= MaxExitCallbacks)
        return false;
    g_exitCallbacks[g_exitCount++] = callback;
    return true;
}

std::uint32_t Kernel::MainThreadId() {
    EnsureStarted();
    return g_mainThread;
}

bool Kernel::IsShuttingDown() { return g_shuttingDown.load(std::memory_order_acquire); }

std::uint64_t Kernel::CounterFrequency() {
    std::uint64_t f = g_frequency.load(std::memory_order_acquire);
    if (f == 0) {
        EnsureStarted();
        f = g_frequency.load(std::memory_order_acquire);
        if (f == 0)
            f = platform::ClockFrequency();
    }
    return f;
}

PackedHeapMP* Kernel::FileSubArchiveHeap() {
    EnsureStarted();
    return g_fileSubArchive;
}

}  // namespace Nimb
