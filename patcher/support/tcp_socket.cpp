// TCP sockets on the completion port: user-thread classes, the posted
// operations and the completion steps the worker runs for them.
#include "patcher/support/tcp_socket.h"

#include "patcher/support/crash_handler.h"
#include "patcher/support/log.h"
#include "platform/process_info.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <cerrno>

namespace sock = platform::socket;

namespace {

// The native thread id as int64_t, so that -1 can stand for no thread in the per-class owner
// slots.
int64_t CurrentThread() { return static_cast<int64_t>(platform::CurrentThreadId()); }

// These errors are retried by IssueTransfer instead of failing the operation.
bool IsOutOfBuffers(long error) { return error == ENOBUFS || error == ENOMEM; }

}  // namespace

// Every error class outside the listed ones becomes BORINRESULT_FAILED.
BorinResult MapSocketError(uint32_t systemError) {
    switch (sock::Classify(static_cast<int>(systemError))) {
    case sock::ErrorClass::None:
        return BORINRESULT_OK;
    case sock::ErrorClass::Network:
        return BORINRESULT_NETWORK_ERROR;
    case sock::ErrorClass::Aborted:
        return BORINRESULT_CLOSED;
    case sock::ErrorClass::BadAddress:
        return BORINRESULT_BAD_ADDRESS;
    case sock::ErrorClass::NotOpen:
        return BORINRESULT_NOT_OPEN;
    case sock::ErrorClass::Refused:
        return BORINRESULT_REFUSED;
    case sock::ErrorClass::Other:
        break;
    }
    return BORINRESULT_FAILED;
}

bool WinsockSession::Startup(uint8_t major, uint8_t minor) {
    // The granted version is the requested one, capped at 2.2.
    uint16_t requested = static_cast<uint16_t>(major * 256 + minor);
    // Versions compare as major * 256 + minor: 1.1 is granted as 1.1 and returns true; 3.0 is
    // granted as 2.2, so m_versionMatched is false and the call returns false even though
    // m_started is set.
    uint16_t granted = requested < 0x0202 ? requested : 0x0202;
    m_started = true;
    m_major = static_cast<uint8_t>(granted >> 8);
    m_minor = static_cast<uint8_t>(granted & 0xFF);
    m_versionMatched = m_major == major && m_minor == minor;
    return m_started && m_versionMatched;
}

void WinsockSession::Cleanup() { m_started = false; }

// ---- TCPSocket ----

TCPSocket::~TCPSocket() {
    if (m_socket.load() != INVALID_SOCKET)
        CloseAbortive();
}

bool TCPSocket::Create(CPSocketManager& manager) {
    // A socket can be created only once while open; on failure m_socket stays invalid and the
    // object is not associated with the manager.
    AssertCondition(INVALID_SOCKET == m_socket.load(), "INVALID_SOCKET == m_socket");
    int error = 0;
    int fd = sock::CreateTcp(&error);
    if (fd == sock::kInvalid)
        return false;
    m_socket.store(fd);
    // The descriptor is stored before Associate, so the manager sees the live descriptor.
    manager.Associate(*this);
    return true;
}

BorinResult TCPSocket::Bind(const SocketEndpoint& local, int reuse) {
    EnterUserlandOperation(0);
    const int fd = m_socket.load();
    // reuse values 1 and 2 pass through; anything else becomes 0.
    int rc = sock::Bind(fd, local.address, local.port, reuse == 1 ? 1 : reuse == 2 ? 2 : 0);
    // The local endpoint is read back after binding, so with port 0 it records the port the system
    // actually chose.
    if (rc == 0)
        rc = sock::LocalAddress(fd, &m_localEndpoint.address, &m_localEndpoint.port);
    LeaveUserlandOperation(0);
    return MapSocketError(static_cast<uint32_t>(rc));
}

BorinResult TCPSocket::Listen(int backlog) {
    EnterUserlandOperation(0);
    int rc = sock::Listen(m_socket.load(), backlog);
    LeaveUserlandOperation(0);
    return MapSocketError(static_cast<uint32_t>(rc));
}

BorinResult TCPSocket::Shutdown(int how) {
    return MapSocketError(static_cast<uint32_t>(sock::Shutdown(m_socket.load(), how)));
}

int TCPSocket::CloseAbortive() {
    // The exchange makes a second call return -1 without touching any descriptor, and marks the
    // socket closed before the descriptor goes away.
    const int fd = m_socket.exchange(INVALID_SOCKET);
    if (fd == INVALID_SOCKET)
        return -1;
    // Setting linger to abortive makes the close reset the connection instead of ending it
    // gracefully.
    sock::SetAbortiveLinger(fd);
    // The worker closes it, so that no wait of its own still refers to the
    // descriptor; operations waiting on it end as cancelled.
    if (GetManager())
        GetManager()->GetPort().CloseDescriptor(fd);
    else
        sock::Close(fd);
    return 0;
}

int32_t TCPSocket::GetConnectTime() {
    // Worker-only; 0 when the descriptor is open and connected, else -1.
    AssertCondition(IsInIOCPThread(), "IsInIOCPThread()");
    const int fd = m_socket.load();
    return fd != INVALID_SOCKET && sock::IsConnected(fd) ? 0 : -1;
}

// Each class has one owning thread at a time, and the owner may nest: thread 7 entering class 0
// twice sets the slot to 7 and the count to 2, and only the second leave resets the slot to -1.
// Another thread entering while the slot is 7 trips the assertion.
void TCPSocket::EnterUserlandOperation(int userlandOperationClass) {
    AssertCondition(userlandOperationClass >= 0 &&
                        userlandOperationClass != USERLAND_OPERATION_CLASS_MAX &&
                        userlandOperationClass < USERLAND_OPERATION_CLASS_MAX,
                    "userlandOperationClass != USERLAND_OPERATION_CLASS_MAX");
    AssertCondition(IsInUserlandThread(), "IsInUserlandThread()");
    const int64_t myThreadID = CurrentThread();
    const int64_t wasThreadID =
        m_currentUserlandThread[userlandOperationClass].exchange(myThreadID);
    AssertCondition(wasThreadID == -1 || wasThreadID == myThreadID,
                    "wasThreadID == -1 || wasThreadID == myThreadID");
    ++m_userlandNesting[userlandOperationClass];
}

void TCPSocket::LeaveUserlandOperation(int userlandOperationClass) {
    AssertCondition(
        userlandOperationClass >= 0 && userlandOperationClass < USERLAND_OPERATION_CLASS_MAX,
        "userlandOperationClass != USERLAND_OPERATION_CLASS_MAX");
    // Only the owning thread may leave; when the count reaches 0 the slot goes back to -1.
    AssertCondition(m_currentUserlandThread[userlandOperationClass].load() == CurrentThread(),
                    "m_currentUserlandThread[userlandOperationClass] == ::GetCurrentThreadId()");
    const int32_t count = --m_userlandNesting[userlandOperationClass];
    AssertCondition(count >= 0, "count >= 0");
    if (count == 0)
        m_currentUserlandThread[userlandOperationClass].store(-1);
}

bool TCPSocket::IsUserlandSocketOperationInProgress(int userlandOperationClass) const {
    // An out-of-range class asks about classes 0 and 1 together.
    if (userlandOperationClass >= 0 && userlandOperationClass < USERLAND_OPERATION_CLASS_MAX)
        return m_currentUserlandThread[userlandOperationClass].load() != -1;
    return m_currentUserlandThread[0].load() != -1 || m_currentUserlandThread[1].load() != -1;
}

bool TCPSocket::IsCurrentThreadInUserlandOperation(int userlandOperationClass) const {
    const int64_t me = CurrentThread();
    if (userlandOperationClass >= 0 && userlandOperationClass < USERLAND_OPERATION_CLASS_MAX)
        return m_currentUserlandThread[userlandOperationClass].load() == me;
    return m_currentUserlandThread[0].load() == me || m_currentUserlandThread[1].load() == me;
}

bool TCPSocket::StartConnect(const SocketEndpoint& remote, IOOperation& operation) {
    EnterUserlandOperation(0);
    // Stored before posting, because OnConnect on the worker reads m_remoteEndpoint to connect.
    m_remoteEndpoint = remote;
    operation.m_handler = this;
    operation.m_operation = IOOperation::IO_TCP_StartConnect;
    // The Start calls only post; the system calls run on the worker through HandleCompletion. The
    // class is held just for the post, while callers like BorinDataBufferTCP hold it across their
    // wait.
    bool posted = GetManager()->Post(*this, 0, operation);
    LeaveUserlandOperation(0);
    return posted;
}

bool TCPSocket::StartRead(IOOperation& operation) {
    EnterUserlandOperation(0);
    operation.m_handler = this;
    operation.m_operation = IOOperation::IO_TCP_StartRead;
    // Zeroed so the first OnRead pass adds no bytes to the total.
    operation.m_bytesLastCompletion = 0;
    bool posted = GetManager()->Post(*this, 0, operation);
    LeaveUserlandOperation(0);
    return posted;
}

bool TCPSocket::StartWrite(IOOperation& operation) {
    EnterUserlandOperation(1);
    operation.m_handler = this;
    operation.m_operation = IOOperation::IO_TCP_StartWrite;
    operation.m_bytesLastCompletion = 0;
    bool posted = GetManager()->Post(*this, 0, operation);
    LeaveUserlandOperation(1);
    return posted;
}

bool TCPSocket::StartAccept(TCPSocket& listener, IOOperation& operation) {
    EnterUserlandOperation(0);
    // OnAccept accepts on this descriptor, not on the socket's own.
    m_listenSocket = listener.GetHandle();
    operation.m_handler = this;
    operation.m_operation = IOOperation::IO_TCP_StartAccept;
    bool posted = GetManager()->Post(*this, 0, operation);
    LeaveUserlandOperation(0);
    return posted;
}

// No userland class is entered here, which is why HandleCompletion's assertion lets disconnect
// operations through without one.
bool TCPSocket::StartDisconnect(IOOperation& operation) {
    operation.m_handler = this;
    operation.m_operation = IOOperation::IO_TCP_StartDisconnect;
    return GetManager()->Post(*this, 0, operation);
}

// Runs on the worker for every completion. Each Start kind and its continuation kind go to the
// same handler; true from the handler means the operation is done and Complete wakes its waiter,
// false means it was posted or watched again and another completion will follow.
void TCPSocket::HandleCompletion(IOOperation& operation, uint32_t systemError) {
    AssertCondition(IsInIOCPThread(), "IsInIOCPThread()");
    AssertCondition(
        operation.m_operation == IOOperation::IO_TCP_StartDisconnect ||
            operation.m_operation == IOOperation::IO_TCP_Disconnect ||
            IsUserlandSocketOperationInProgress(),
        "operation.m_operation == IOOperation::IO_TCP_StartDisconnect || operation.m_operation == "
        "IOOperation::IO_TCP_Disconnect || IsUserlandSocketOperationInProgress()");
    AssertCondition(IOOperation::IO_TCP_Invalid != operation.m_operation,
                    "IOOperation::IO_TCP_Invalid != operation.m_operation");
    AssertCondition(nullptr != GetManager(), "NULL != GetManager()");
    bool finished = false;
    switch (operation.m_operation) {
    case IOOperation::IO_TCP_StartConnect:
    case IOOperation::IO_TCP_Connect:
        finished = OnConnect(operation, systemError);
        break;
    case IOOperation::IO_TCP_StartAccept:
    case IOOperation::IO_TCP_Accept:
        finished = OnAccept(operation, systemError);
        break;
    case IOOperation::IO_TCP_Read:
    case IOOperation::IO_TCP_StartRead:
        finished = OnRead(operation, systemError);
        break;
    case IOOperation::IO_TCP_Write:
    case IOOperation::IO_TCP_StartWrite:
        finished = OnWrite(operation, systemError);
        break;
    case IOOperation::IO_TCP_StartDisconnect:
    case IOOperation::IO_TCP_Disconnect:
        finished = OnDisconnect(operation, systemError);
        break;
    default:
        // An unknown operation kind returns without Complete, so its waiter is not woken here.
        return;
    }
    if (finished)
        operation.Complete();
}

// Stores both the mapped result and the raw code, and returns true so handlers can end with
// "return Fail(...)" and have the operation completed.
bool TCPSocket::Fail(IOOperation& operation, uint32_t systemError) {
    operation.m_error = static_cast<int32_t>(MapSocketError(systemError));
    operation.m_systemError = systemError;
    return true;
}

// False means the call would block and the operation should keep waiting; true means bytes or
// systemError hold the result. Send and Receive report errors as negative numbers, Accept as
// positive codes.
bool TCPSocket::ContinueOperation(IOOperation& operation, int fd, uint32_t* bytes,
                                  uint32_t* systemError) {
    *bytes = 0;
    *systemError = 0;
    switch (operation.m_operation) {
    case IOOperation::IO_TCP_Read:
    case IOOperation::IO_TCP_Write: {
        const bool write = operation.m_operation == IOOperation::IO_TCP_Write;
        long n = write ? sock::Send(fd, operation.m_wsabuf.buf, operation.m_wsabuf.len)
                       : sock::Receive(fd, operation.m_wsabuf.buf, operation.m_wsabuf.len);
        if (n == -sock::ErrorWouldBlock())
            return false;
        if (n < 0)
            *systemError = static_cast<uint32_t>(-n);
        else
            *bytes = static_cast<uint32_t>(n);
        return true;
    }
    case IOOperation::IO_TCP_Connect:
        *systemError = static_cast<uint32_t>(sock::PendingError(fd));
        return true;
    case IOOperation::IO_TCP_Accept: {
        int accepted = -1;
        int rc = sock::Accept(fd, &accepted, nullptr, nullptr);
        if (rc == sock::ErrorWouldBlock())
            return false;
        if (rc == 0) {
            // On success the accepted descriptor replaces this socket's own, which is closed; this
            // object becomes the connection.
            int old = m_socket.exchange(accepted);
            sock::Close(old);
        }
        *systemError = static_cast<uint32_t>(rc);
        return true;
    }
    default:
        return true;
    }
}

// Tries the transfer at once. Any result of 0 or more is posted to the port so it comes back
// through HandleCompletion like any other completion; would-block watches the descriptor for the
// needed direction; both return false, keeping the operation open.
bool TCPSocket::IssueTransfer(IOOperation& operation, bool write) {
    IOCompletionPort& port = GetManager()->GetPort();
    operation.m_operation = write ? IOOperation::IO_TCP_Write : IOOperation::IO_TCP_Read;
    operation.SetState(IOOperation::STATE_POSTED);
    operation.PrepareBuffer(0);
    const int fd = m_socket.load();
    long n = write ? sock::Send(fd, operation.m_wsabuf.buf, operation.m_wsabuf.len)
                   : sock::Receive(fd, operation.m_wsabuf.buf, operation.m_wsabuf.len);
    if (n >= 0) {
        // Finished at once: the completion still comes through the port.
        port.Post(static_cast<uint32_t>(n), this, &operation);
        return false;
    }
    long error = -n;
    if (error == sock::ErrorWouldBlock()) {
        int rc = port.WatchFor(fd, &operation, write, !write);
        if (rc == 0)
            return false;
        error = rc;
    }
    // Out of buffers, also from a failed watch: the operation goes back to its Start kind with no
    // new bytes, the thread yields and the operation is posted again, so it retries later with its
    // bytes done kept.
    if (IsOutOfBuffers(error)) {
        operation.SetState(IOOperation::STATE_CAUGHT);
        operation.m_operation =
            write ? IOOperation::IO_TCP_StartWrite : IOOperation::IO_TCP_StartRead;
        operation.m_bytesLastCompletion = 0;
        LogPrintf(write ? "TCPSocket::SendResponse> WSAENOBUFS!"
                        : "TCPSocket::RecvResponse> WSAENOBUFS!");
        platform::thread::yield();
        GetManager()->Post(*this, 0, operation);
        return false;
    }
    // Any other error finishes the operation as failed.
    operation.SetState(IOOperation::STATE_FAILEDPOST);
    return Fail(operation, static_cast<uint32_t>(error));
}

// The checks run in order: count the last bytes; a full buffer is done; with partial reads any
// bytes so far end as PARTIAL; an earlier error ends it; a new system error fails; zero bytes on a
// continuation means the peer closed; otherwise another receive is issued. With 100 to read and 60
// arrived, partial reads end at 60, otherwise another receive follows.
bool TCPSocket::OnRead(IOOperation& operation, uint32_t systemError) {
    AssertCondition(BORINRESULT_OK == operation.m_error || 0 == systemError,
                    "BORINRESULT_OK == operation.m_error || ERROR_SUCCESS == error");
    operation.AddBytesDone(operation.m_bytesLastCompletion);
    if (operation.m_bytesDone >= operation.m_bytesToTransfer)
        return true;
    // This check comes before the error checks, so with partial reads a read that already has some
    // bytes ends as PARTIAL even when an error arrives with the completion.
    if (operation.m_bytesDone > 0 && m_partialReads) {
        operation.m_error = BORINRESULT_PARTIAL;
        return true;
    }
    if (operation.m_error != 0)
        return true;
    if (systemError != 0)
        return Fail(operation, systemError);
    // Only the continuation kind counts zero bytes as a close; the StartRead pass always starts
    // with zero bytes.
    if (operation.m_bytesLastCompletion == 0 && operation.m_operation == IOOperation::IO_TCP_Read) {
        operation.m_error = BORINRESULT_CLOSED;  // the peer closed the connection
        return true;
    }
    return IssueTransfer(operation, false);
}

bool TCPSocket::OnWrite(IOOperation& operation, uint32_t systemError) {
    AssertCondition(BORINRESULT_OK == operation.m_error || 0 == systemError,
                    "BORINRESULT_OK == operation.m_error || ERROR_SUCCESS == error");
    // Unlike OnRead there is no zero-byte check, so a completion that sent nothing simply issues
    // another send.
    operation.AddBytesDone(operation.m_bytesLastCompletion);
    if (operation.m_bytesDone >= operation.m_bytesToTransfer || operation.m_error != 0)
        return true;
    if (systemError != 0)
        return Fail(operation, systemError);
    return IssueTransfer(operation, true);
}

// Two passes: the Start pass calls connect and either posts an immediate success, or on
// in-progress watches the descriptor until it is writable; the Connect pass records the local
// endpoint and finishes.
bool TCPSocket::OnConnect(IOOperation& operation, uint32_t systemError) {
    if (operation.m_error != 0)
        return true;
    if (systemError != 0)
        return Fail(operation, systemError);
    const int fd = m_socket.load();
    if (operation.m_operation == IOOperation::IO_TCP_StartConnect) {
        operation.m_operation = IOOperation::IO_TCP_Connect;
        operation.SetState(IOOperation::STATE_POSTED);
        int rc = sock::Connect(fd, m_remoteEndpoint.address, m_remoteEndpoint.port);
        if (rc == 0) {
            GetManager()->GetPort().Post(0, this, &operation);
            return false;
        }
        // Any other connect result, or a failed watch, finishes the operation with that code.
        if (rc == sock::ErrorInProgress()) {
            rc = GetManager()->GetPort().WatchFor(fd, &operation, true, false);
            if (rc == 0)
                return false;
        }
        operation.SetState(IOOperation::STATE_FAILEDPOST);
        return Fail(operation, static_cast<uint32_t>(rc));
    }
    int rc = sock::LocalAddress(fd, &m_localEndpoint.address, &m_localEndpoint.port);
    if (rc != 0)
        return Fail(operation, static_cast<uint32_t>(rc));
    operation.m_error = BORINRESULT_OK;
    return true;
}

bool TCPSocket::OnDisconnect(IOOperation& operation, uint32_t systemError) {
    if (operation.m_error != 0)
        return true;
    // The Start pass with no error shuts down the sending side and posts its own completion; the
    // second pass, or a Start pass that came with an error, finishes through Fail with the system
    // error that came with it.
    if (operation.m_operation == IOOperation::IO_TCP_StartDisconnect && systemError == 0) {
        operation.m_operation = IOOperation::IO_TCP_Disconnect;
        operation.SetState(IOOperation::STATE_POSTED);
        // A graceful end: the peer sees the end of the stream.
        int rc = sock::Shutdown(m_socket.load(), 1);
        if (rc == 0) {
            GetManager()->GetPort().Post(0, this, &operation);
            return false;
        }
        operation.SetState(IOOperation::STATE_FAILEDPOST);
        return Fail(operation, static_cast<uint32_t>(rc));
    }
    return Fail(operation, systemError);
}

// Three cases: the Start pass accepts on the listener at once or watches it; a clean later pass
// fills both endpoints; an error fails. Early returns of false leave m_listenSocket set, so it is
// cleared only when the operation finishes.
bool TCPSocket::OnAccept(IOOperation& operation, uint32_t systemError) {
    if (operation.m_error == 0 && systemError == 0 &&
        operation.m_operation == IOOperation::IO_TCP_StartAccept) {
        operation.m_operation = IOOperation::IO_TCP_Accept;
        operation.SetState(IOOperation::STATE_POSTED);
        uint32_t bytes = 0, error = 0;
        if (ContinueOperation(operation, m_listenSocket, &bytes, &error)) {
            if (error == 0) {
                // An immediate accept is still posted, so the endpoints are filled in the next
                // pass.
                GetManager()->GetPort().Post(0, this, &operation);
                return false;
            }
        } else {
            int rc = GetManager()->GetPort().WatchFor(m_listenSocket, &operation, false, false);
            if (rc == 0)
                return false;
            error = static_cast<uint32_t>(rc);
        }
        operation.SetState(IOOperation::STATE_FAILEDPOST);
        Fail(operation, error);
    } else if (operation.m_error == 0 && systemError == 0) {
        // When the socket does not report connected, the operation finishes with no error and
        // without filling the endpoints.
        if (GetConnectTime() != -1) {
            const int fd = m_socket.load();
            int rc = sock::LocalAddress(fd, &m_localEndpoint.address, &m_localEndpoint.port);
            if (rc == 0)
                rc = sock::PeerAddress(fd, &m_remoteEndpoint.address, &m_remoteEndpoint.port);
            if (rc != 0)
                Fail(operation, static_cast<uint32_t>(rc));
        }
    } else if (operation.m_error == 0) {
        Fail(operation, systemError);
    }
    m_listenSocket = -1;
    return true;
}
