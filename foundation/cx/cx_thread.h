// CXThread: the CX framework's thread base (a derived class supplies the body;
// Stop asks it to finish and waits by polling), the CX thread slot and the
// address spin-lock helpers.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "foundation/containers/intrusive_list.h"

class CXThread {
public:
    explicit CXThread(const char* name) : name_(name), self_(this) {}
    CXThread(const CXThread&) = delete;
    CXThread& operator=(const CXThread&) = delete;

    // The body; it polls StopRequested between units of work.
    virtual void Run() = 0;
    // Waits for the body. A derived class whose body uses its own members
    // stops the thread in its own destructor, before those members go.
    virtual ~CXThread();
    virtual void Start();
    virtual void Stop();

    static void Sleep(uint32_t ms);
    // The CX thread whose body runs on the calling thread, or null.
    static CXThread* Current();

    bool IsRunning() const { return running_.load(); }
    // Links the thread into an owner's list; the destructor unlinks it.
    IntrusiveListNode& ListNode() { return listNode_; }
    bool StopRequested() const { return stopRequested_.load(); }
    const char* Name() const { return name_; }

protected:
    int32_t pollMode_ = 1;  // bodies sleep between passes when 1

private:
    static void Entry(CXThread* thread);

    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    const char* name_;
    IntrusiveListNode listNode_;
    CXThread* self_;
};

// Records the calling thread as the CX main thread (runtime start-up).
void RecordCXMainThread();
std::thread::id CXMainThreadId();

// Lock or unlock the CX spin lock that belongs to an address.
void CXLockAddress(const void* address);
void CXUnlockAddress(const void* address);
