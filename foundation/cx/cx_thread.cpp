// CX threads: start, polled stop, the per-thread slot and address locks.
#include "foundation/cx/cx_thread.h"

#include <chrono>

#include "foundation/cx/cx_core.h"

namespace {

thread_local CXThread* t_cxThreadSlot = nullptr;
std::thread::id g_cxMainThread;

constexpr uint32_t kStopPollMs = 30;

}  // namespace

CXThread::~CXThread() {
    CXThread::Stop();
    IntrusiveListUnlink(&listNode_);
}

void CXThread::Start() {
    stopRequested_.store(false);
    // Marked running before the thread exists, so that an immediate Stop waits
    // for the body.
    running_.store(true);
    try {
        std::thread(&CXThread::Entry, this).detach();
    } catch (const std::system_error&) {
        running_.store(false);
    }
}

void CXThread::Entry(CXThread* thread) {
    t_cxThreadSlot = thread->self_;
    thread->Run();
    t_cxThreadSlot = nullptr;
    // Last touch of the object: the owner may free it as soon as this is seen.
    thread->running_.store(false);
}

void CXThread::Stop() {
    if (!running_.load()) {
        return;
    }
    stopRequested_.store(true);
    while (running_.load()) {
        Sleep(kStopPollMs);
    }
}

void CXThread::Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

CXThread* CXThread::Current() { return t_cxThreadSlot; }

void RecordCXMainThread() { g_cxMainThread = std::this_thread::get_id(); }

std::thread::id CXMainThreadId() { return g_cxMainThread; }

void CXLockAddress(const void* address) { CXSpinLockFor(address).Lock(); }

void CXUnlockAddress(const void* address) { CXSpinLockFor(address).Unlock(); }
