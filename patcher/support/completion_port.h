// The completion port: one queue of finished or posted operations fed by a
// readiness loop, the worker thread that serves it, the shared socket
// manager, and the handler interface that sockets implement.
#pragma once

#include "patcher/support/io_operation.h"
#include "patcher/support/os_mutex.h"
#include "patcher/support/os_thread.h"
#include "platform/event_loop.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

class CPSocketManager;

// The target of completions: a socket.
class CPHandler {
public:
    virtual ~CPHandler() = default;
    virtual void HandleCompletion(IOOperation& operation, uint32_t systemError) = 0;
    virtual int GetHandle() = 0;
    // On the worker, when the descriptor the operation waits on is ready:
    // true when the call finished (bytes moved, or an error in *systemError).
    virtual bool ContinueOperation(IOOperation& operation, int fd, uint32_t* bytes,
                                   uint32_t* systemError) = 0;

    CPSocketManager* GetManager() const { return m_manager; }
    void SetManager(CPSocketManager* manager) { m_manager = manager; }

private:
    CPSocketManager* m_manager = nullptr;
};

// Receives that see no byte for this long end with a network error.
void SetSocketReceiveTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds GetSocketReceiveTimeout();

class IOCompletionPort {
public:
    IOCompletionPort() = default;
    ~IOCompletionPort() { Close(); }
    IOCompletionPort(const IOCompletionPort&) = delete;
    IOCompletionPort& operator=(const IOCompletionPort&) = delete;

    void Create(uint32_t concurrency);
    bool Associate(CPHandler* handler, void* key);
    // Queues a completion; safe from any thread.
    bool Post(uint32_t bytes, void* key, IOOperation* operation, uint32_t systemError = 0);
    // Waits without limit for the next completion: 0 or its system error;
    // bytes, key and operation are zeroed first. Serves the readiness loop
    // meanwhile, so only the worker calls it.
    uint32_t GetStatus(uint32_t* bytes, void** key, IOOperation** operation);
    void Close();

    // Worker only: waits for fd to become ready for the operation (reading,
    // or writing and connecting), then lets its handler continue it. A
    // receive gets the receive time-out.
    int WatchFor(int fd, IOOperation* operation, bool write, bool timed);
    // Any thread: the worker drops every wait on fd, ends the waiting
    // operations as cancelled and closes the descriptor.
    void CloseDescriptor(int fd);

private:
    struct Completion {
        uint32_t bytes;
        void* key;
        IOOperation* operation;
        uint32_t systemError;
        int closeFd;  // >= 0: a close request rather than a completion
    };
    struct Waiters {
        IOOperation* reader = nullptr;
        IOOperation* writer = nullptr;
        std::chrono::steady_clock::time_point deadline{};
        bool timed = false;
    };
    void ServeReadiness();
    void Rearm(int fd);
    void FinishWaiter(int fd, bool write, uint32_t bytes, uint32_t systemError);

    platform::EventLoop* m_loop = nullptr;
    std::mutex m_lock;
    std::deque<Completion> m_queue;
    std::map<int, Waiters> m_waiters;  // worker only
};

class CPWorkerThread {
public:
    explicit CPWorkerThread(CPSocketManager& manager);
    virtual ~CPWorkerThread();
    void Start();
    void Stop();
    uint32_t Run();

private:
    CPSocketManager& m_manager;
    OS::Thread m_thread;
    bool m_started = false;
};

class CPSocketManager {
public:
    explicit CPSocketManager(uint32_t threadCount);
    virtual ~CPSocketManager();
    CPSocketManager(const CPSocketManager&) = delete;
    CPSocketManager& operator=(const CPSocketManager&) = delete;

    void AddWorkerThread();
    bool Associate(CPHandler& handler);
    bool Post(CPHandler& handler, uint32_t bytes, IOOperation& operation);
    IOCompletionPort& GetPort() { return m_port; }
    uint32_t GetThreadCount() const { return m_threadCount; }

private:
    IOCompletionPort m_port;
    std::vector<CPWorkerThread*> m_workers;
    uint32_t m_threadCount;
    OS::CriticalSection m_lock;
};

// The one manager of the process, made by its first user with that user's
// worker count; the last release deletes it.
CPSocketManager* AcquireSocketManager(uint32_t workerThreads);
void ReleaseSocketManager();

bool IsInIOCPThread();
bool IsInUserlandThread();
