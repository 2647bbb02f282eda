// The completion port over a readiness loop, its worker thread and the shared socket manager.
#include "patcher/support/completion_port.h"

#include "patcher/support/crash_handler.h"
#include "platform/process_info.h"
#include "platform/socket.h"

#include <atomic>
#include <cstdint>

namespace {

// Thread id of the worker running the loop, or -1 when none runs; IsInIOCPThread compares against
// it.
std::atomic<int64_t> g_iocpThread{-1};
// Receive timeout for timed reads, taken when each wait starts; 120000 ms is two minutes.
std::atomic<int64_t> g_receiveTimeoutMs{120000};

int64_t CurrentThread() { return static_cast<int64_t>(platform::CurrentThreadId()); }

// The tag is the descriptor plus one, so descriptor 0 still gives a non-null tag; TagFd undoes the
// shift.
void* FdTag(int fd) { return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1); }
int TagFd(void* tag) { return static_cast<int>(reinterpret_cast<intptr_t>(tag) - 1); }

}  // namespace

void SetSocketReceiveTimeout(std::chrono::milliseconds timeout) {
    g_receiveTimeoutMs.store(timeout.count());
}
std::chrono::milliseconds GetSocketReceiveTimeout() {
    return std::chrono::milliseconds(g_receiveTimeoutMs.load());
}

bool IsInIOCPThread() { return g_iocpThread.load() == CurrentThread(); }
bool IsInUserlandThread() { return !IsInIOCPThread(); }

// ---- IOCompletionPort ----

void IOCompletionPort::Create(uint32_t) {
    if (!m_loop)
        m_loop = new platform::EventLoop();
    AssertCondition(m_loop->valid(), "iocpHandle != INVALID_HANDLE_VALUE");
}

bool IOCompletionPort::Associate(CPHandler*, void*) {
    // Descriptors join the loop only while an operation waits on them.
    return true;
}

bool IOCompletionPort::Post(uint32_t bytes, void* key, IOOperation* operation,
                            uint32_t systemError) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // closeFd -1 marks an ordinary completion, as opposed to a queued close.
        m_queue.push_back(Completion{bytes, key, operation, systemError, -1});
    }
    // The worker looks at the queue before it waits again.
    if (!IsInIOCPThread())
        m_loop->Wake();
    return true;
}

// The close is queued rather than done at once, so the worker first cancels any operation waiting
// on the descriptor and only then closes it. Negative descriptors are ignored.
void IOCompletionPort::CloseDescriptor(int fd) {
    if (fd < 0)
        return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_queue.push_back(Completion{0, nullptr, nullptr, 0, fd});
    }
    m_loop->Wake();
}

// Blocks in the worker until a queued completion is ready. While the queue is empty it serves
// socket readiness, which itself queues completions, and then looks again.
uint32_t IOCompletionPort::GetStatus(uint32_t* bytes, void** key, IOOperation** operation) {
    *bytes = 0;
    *key = nullptr;
    *operation = nullptr;
    for (;;) {
        Completion next{};
        bool have = false;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_queue.empty()) {
                next = m_queue.front();
                m_queue.pop_front();
                have = true;
            }
        }
        if (!have) {
            ServeReadiness();
            continue;
        }
        // A queued close: the waiters are forgotten and the descriptor unwatched, each waiting
        // reader and writer is posted back with the cancelled error, and only then is the
        // descriptor closed.
        if (next.closeFd >= 0) {
            auto found = m_waiters.find(next.closeFd);
            if (found != m_waiters.end()) {
                Waiters w = found->second;
                m_waiters.erase(found);
                m_loop->Unwatch(next.closeFd);
                const uint32_t cancelled =
                    static_cast<uint32_t>(platform::socket::ErrorCancelled());
                if (w.reader)
                    Post(0, w.reader->m_handler, w.reader, cancelled);
                if (w.writer)
                    Post(0, w.writer->m_handler, w.writer, cancelled);
            }
            platform::socket::Close(next.closeFd);
            continue;
        }
        *bytes = next.bytes;
        *key = next.key;
        *operation = next.operation;
        // A completion with error 0 and a null key and operation is the stop request that Run
        // looks for.
        return next.systemError;
    }
}

// Makes operation the descriptor's one reader or writer and watches the descriptor for every kind
// still waiting. A timed read gets a deadline of now plus the receive timeout. Returns the loop's
// result.
int IOCompletionPort::WatchFor(int fd, IOOperation* operation, bool write, bool timed) {
    Waiters& w = m_waiters[fd];
    if (write) {
        w.writer = operation;
    } else {
        w.reader = operation;
        w.timed = timed;
        if (timed)
            w.deadline = std::chrono::steady_clock::now() + GetSocketReceiveTimeout();
    }
    const uint32_t events = (w.reader ? platform::EventLoop::kReadable : 0u) |
                            (w.writer ? platform::EventLoop::kWritable : 0u);
    int rc = m_loop->Watch(fd, events, FdTag(fd));
    // On a failed watch only the slot just set is cleared, and the entry is dropped when nothing
    // else waits on it.
    if (rc != 0) {
        (write ? w.writer : w.reader) = nullptr;
        if (!w.reader && !w.writer)
            m_waiters.erase(fd);
    }
    return rc;
}

// Brings the loop's watch in line with the waiters left. With none, the descriptor is unwatched
// and forgotten; otherwise it is watched for the kinds that remain.
void IOCompletionPort::Rearm(int fd) {
    auto found = m_waiters.find(fd);
    if (found == m_waiters.end())
        return;
    const Waiters& w = found->second;
    if (!w.reader && !w.writer) {
        m_loop->Unwatch(fd);
        m_waiters.erase(found);
        return;
    }
    const uint32_t events = (w.reader ? platform::EventLoop::kReadable : 0u) |
                            (w.writer ? platform::EventLoop::kWritable : 0u);
    m_loop->Watch(fd, events, FdTag(fd));
}

// Ends one waiting operation. The slot is cleared and the watch rearmed before the post, so the
// descriptor is no longer watched for that kind when the completion is handled.
void IOCompletionPort::FinishWaiter(int fd, bool write, uint32_t bytes, uint32_t systemError) {
    auto found = m_waiters.find(fd);
    if (found == m_waiters.end())
        return;
    IOOperation*& slot = write ? found->second.writer : found->second.reader;
    IOOperation* operation = slot;
    slot = nullptr;
    if (!write)
        found->second.timed = false;
    Rearm(fd);
    if (operation)
        Post(bytes, operation->m_handler, operation, systemError);
}

void IOCompletionPort::ServeReadiness() {
    using Clock = std::chrono::steady_clock;
    // The wait lasts until the nearest read deadline, or without limit (-1) when no timed read
    // waits.
    int timeoutMs = -1;
    const Clock::time_point now = Clock::now();
    for (const auto& [fd, w] : m_waiters) {
        if (!w.reader || !w.timed)
            continue;
        // One millisecond is added so the wait does not end just before the deadline: 250.4 ms
        // left truncates to 250 and the wait is 251. A deadline already passed gives 0.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(w.deadline - now).count() + 1;
        const int ms = left < 0 ? 0 : left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
        if (timeoutMs < 0 || ms < timeoutMs)
            timeoutMs = ms;
    }
    platform::EventLoop::Event events[16];
    // At most 16 events are taken per wait.
    const int count = m_loop->Wait(events, 16, timeoutMs);
    // Hang-up and error count for both directions, so a waiting handler is run and sees the
    // failure.
    constexpr uint32_t kAnyRead =
        platform::EventLoop::kReadable | platform::EventLoop::kHangUp | platform::EventLoop::kError;
    constexpr uint32_t kAnyWrite =
        platform::EventLoop::kWritable | platform::EventLoop::kHangUp | platform::EventLoop::kError;
    for (int i = 0; i < count; ++i) {
        const int fd = TagFd(events[i].tag);
        for (bool write : {false, true}) {
            // The waiter is looked up again for each direction, because finishing the reader may
            // have erased the entry.
            auto found = m_waiters.find(fd);
            if (found == m_waiters.end())
                break;
            IOOperation* operation = write ? found->second.writer : found->second.reader;
            if (!operation || !(events[i].events & (write ? kAnyWrite : kAnyRead)))
                continue;
            uint32_t bytes = 0, systemError = 0;
            // ContinueOperation tries the operation now that the descriptor is ready. Only a true
            // result finishes it; otherwise it keeps waiting.
            if (operation->m_handler->ContinueOperation(*operation, fd, &bytes, &systemError))
                FinishWaiter(fd, write, bytes, systemError);
        }
    }
    const Clock::time_point after = Clock::now();
    // Expired reads are gathered first because FinishWaiter can erase map entries, which must not
    // happen while the map is being walked. Each then finishes with the timed-out error.
    std::vector<int> expired;
    for (const auto& [fd, w] : m_waiters)
        if (w.reader && w.timed && after >= w.deadline)
            expired.push_back(fd);
    for (int fd : expired)
        FinishWaiter(fd, false, 0, static_cast<uint32_t>(platform::socket::ErrorTimedOut()));
}

// Closes any descriptor whose close was still queued. Other queued completions are dropped along
// with the loop.
void IOCompletionPort::Close() {
    std::deque<Completion> left;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        left.swap(m_queue);
    }
    for (const Completion& c : left)
        if (c.closeFd >= 0)
            platform::socket::Close(c.closeFd);
    delete m_loop;
    m_loop = nullptr;
    m_waiters.clear();
}

// ---- worker ----

CPWorkerThread::CPWorkerThread(CPSocketManager& manager) : m_manager(manager) {}

CPWorkerThread::~CPWorkerThread() { Stop(); }

void CPWorkerThread::Start() {
    m_thread.Start(
        [](void* self) -> uint32_t {
            // The worker marks its thread, so a Post made from inside the worker skips the wake.
            g_iocpThread.store(CurrentThread());
            uint32_t code = static_cast<CPWorkerThread*>(self)->Run();
            g_iocpThread.store(-1);
            return code;
        },
        this);
    m_started = true;
}

void CPWorkerThread::Stop() {
    if (!m_started)
        return;
    m_started = false;
    try {
        // A completion with no key and no operation tells Run to return, and Join then waits for
        // it. Any exception is swallowed so the destructor can call this.
        m_manager.GetPort().Post(0, nullptr, nullptr);
        m_thread.Join();
    } catch (...) {
    }
}

uint32_t CPWorkerThread::Run() {
    IOCompletionPort& port = m_manager.GetPort();
    for (;;) {
        uint32_t bytes = 0;
        void* key = nullptr;
        IOOperation* operation = nullptr;
        const uint32_t error = port.GetStatus(&bytes, &key, &operation);
        // An error without a key has nothing to deliver and is skipped.
        if (error != 0 && key == nullptr)
            continue;
        if (error == 0 && key == nullptr && operation == nullptr)
            return 0;
        if (!operation)
            continue;
        AssertCondition(operation->m_handler != nullptr, "handler != NULL");
        // State and byte count are set before the handler sees the completion.
        operation->SetState(IOOperation::STATE_CAUGHT);
        operation->m_bytesLastCompletion = bytes;
        operation->m_handler->HandleCompletion(*operation, error);
    }
}

// ---- manager ----

CPSocketManager::CPSocketManager(uint32_t threadCount) : m_threadCount(threadCount) {
    // The port's loop is created before any worker starts calling GetStatus on it.
    m_port.Create(threadCount);
    for (uint32_t i = 0; i < threadCount; ++i)
        AddWorkerThread();
}

CPSocketManager::~CPSocketManager() {
    std::vector<CPWorkerThread*> workers;
    {
        OS::CriticalSectionLock hold(m_lock);
        workers.swap(m_workers);
    }
    // One stop completion is queued per worker before the workers are joined, and the port is
    // closed only after no worker uses it.
    for (size_t i = 0; i < workers.size(); ++i)
        m_port.Post(0, nullptr, nullptr);
    for (CPWorkerThread* worker : workers) {
        worker->Stop();
        delete worker;
    }
    m_port.Close();
}

void CPSocketManager::AddWorkerThread() {
    CPWorkerThread* worker = nullptr;
    // A worker that cannot be made or started is deleted and not listed.
    try {
        worker = new CPWorkerThread(*this);
        worker->Start();
        OS::CriticalSectionLock hold(m_lock);
        m_workers.push_back(worker);
    } catch (...) {
        delete worker;
    }
}

bool CPSocketManager::Associate(CPHandler& handler) {
    OS::CriticalSectionLock hold(m_lock);
    m_port.Associate(&handler, &handler);
    handler.SetManager(this);
    return true;
}

// Marks the operation as posted and queues it for a worker, with the handler as the key.
bool CPSocketManager::Post(CPHandler& handler, uint32_t bytes, IOOperation& operation) {
    operation.SetState(IOOperation::STATE_POSTED);
    return m_port.Post(bytes, &handler, &operation);
}

// ---- the shared manager ----

namespace {

std::mutex& ManagerLock() {
    // Made once and never destroyed, so releases during static destruction still find it.
    static std::mutex* lock = new std::mutex;  // outlives every static user
    return *lock;
}
CPSocketManager* g_manager = nullptr;
int g_managerUsers = 0;

}  // namespace

CPSocketManager* AcquireSocketManager(uint32_t workerThreads) {
    std::lock_guard<std::mutex> hold(ManagerLock());
    // Only the first user creates the manager with its worker count. Later counts are ignored, and
    // the same manager is returned.
    if (g_managerUsers++ == 0)
        g_manager = new CPSocketManager(workerThreads);
    return g_manager;
}

void ReleaseSocketManager() {
    std::lock_guard<std::mutex> hold(ManagerLock());
    // The last release destroys the manager; a release when the count is already zero does
    // nothing.
    if (g_managerUsers > 0 && --g_managerUsers == 0) {
        delete g_manager;
        g_manager = nullptr;
    }
}
