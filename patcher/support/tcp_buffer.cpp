// Blocking reads and writes over the completion-port socket.
#include "patcher/support/tcp_buffer.h"

// When Create fails m_socket stays null and every operation returns BORINRESULT_NOT_OPEN; the
// manager is acquired either way, matched by ReleaseSocketManager in the destructor.
BorinDataBufferTCP::BorinDataBufferTCP() {
    m_socket = new TCPSocket();
    CPSocketManager* manager = AcquireSocketManager(1);
    if (!m_socket->Create(*manager)) {
        delete m_socket;
        m_socket = nullptr;
    }
}

BorinDataBufferTCP::BorinDataBufferTCP(TCPSocket* socket)
    : m_socket(socket), m_connected(socket != nullptr) {
    // This constructor also acquires the manager, so the destructor's release matches for both
    // constructors; a null socket starts as not connected.
    AcquireSocketManager(1);
}

BorinDataBufferTCP::~BorinDataBufferTCP() {
    if (m_socket) {
        m_socket->CloseAbortive();
        delete m_socket;
    }
    ReleaseSocketManager();
}

BorinResult BorinDataBufferTCP::Connect(const SocketEndpoint& peer) {
    if (!m_socket || m_connected)
        return BORINRESULT_NOT_OPEN;
    // Operation class 0 is held across the post and the wait, so the socket records this thread as
    // the one connecting until the result is in.
    IOOperation operation(false);
    m_socket->EnterUserlandOperation(0);
    SocketEndpoint any;
    any.address = 0;
    any.port = 0;
    (void)m_socket->Bind(any, 0);  // a failed bind shows in the connect
    {
        // The lock covers only starting the operation, not the wait, so another thread's
        // Disconnect can take it while this one is still blocked.
        OS::CriticalSectionLock hold(m_lock);
        m_socket->StartConnect(peer, operation);
    }
    operation.Wait();
    m_socket->LeaveUserlandOperation(0);
    m_connected = operation.GetError() == BORINRESULT_OK;
    return operation.GetError();
}

BorinResult BorinDataBufferTCP::Write(const void* bytes, uint32_t count) {
    if (!m_socket)
        return BORINRESULT_NOT_OPEN;
    if (count == 0)
        return BORINRESULT_OK;
    IOOperation operation(false);
    operation.SetBuffer(count, const_cast<void*>(bytes));
    operation.SetBytesToTransfer(count);
    // Writes use class 1 and reads class 0, so one thread may read while another writes; two
    // threads writing at once trip the socket's assertion.
    m_socket->EnterUserlandOperation(1);
    {
        OS::CriticalSectionLock hold(m_lock);
        m_socket->StartWrite(operation);
    }
    operation.Wait();
    m_socket->LeaveUserlandOperation(1);
    operation.ClearBuffer();
    return operation.GetError();
}

BorinResult BorinDataBufferTCP::Read(void* bytes, uint32_t count) {
    if (!m_socket)
        return BORINRESULT_NOT_OPEN;
    if (count == 0)
        return BORINRESULT_OK;
    IOOperation operation(false);
    operation.SetBuffer(count, bytes);
    operation.SetBytesToTransfer(count);
    m_socket->EnterUserlandOperation(0);
    {
        OS::CriticalSectionLock hold(m_lock);
        // The setting is copied to the socket at the start of each read, so a change through
        // SetPartialReads applies from the next read on.
        m_socket->SetPartialReads(m_partialReads);
        m_socket->StartRead(operation);
    }
    operation.Wait();
    m_socket->LeaveUserlandOperation(0);
    const BorinResult result = operation.GetError();
    // Bytes count toward GetPosition for whole and partial reads alike; a failed read adds
    // nothing.
    if (result == BORINRESULT_OK || result == BORINRESULT_PARTIAL)
        m_bytesReceived += operation.m_bytesDone;
    operation.ClearBuffer();
    return result;
}

void BorinDataBufferTCP::Disconnect(bool immediate) {
    // m_connected is cleared first, even when there is no socket; the immediate path closes under
    // the lock and returns at once, while the graceful path posts a disconnect and waits for it.
    m_connected = false;
    if (!m_socket)
        return;
    if (immediate) {
        OS::CriticalSectionLock hold(m_lock);
        m_socket->CloseAbortive();
        return;
    }
    IOOperation operation(false);
    {
        OS::CriticalSectionLock hold(m_lock);
        m_socket->StartDisconnect(operation);
    }
    operation.Wait();
}

BorinResult BorinDataBufferTCP::Shutdown(int how) {
    if (how < 0 || how > 2)
        how = 2;
    return m_socket ? m_socket->Shutdown(how) : BORINRESULT_NOT_OPEN;
}

SocketEndpoint BorinDataBufferTCP::GetLocalAddress() const {
    if (!m_socket)
        return SocketEndpoint{0, 0};
    return m_socket->GetLocalEndpoint();
}

SocketEndpoint BorinDataBufferTCP::GetRemoteAddress() const {
    if (!m_socket)
        return SocketEndpoint{0, 0};
    return m_socket->GetRemoteEndpoint();
}
