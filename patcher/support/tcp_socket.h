// TCP sockets whose transfers the completion-port worker carries out:
// endpoints, the socket with its user-thread classes and completion steps,
// the socket-error mapping and the socket-library session.
#pragma once

#include "patcher/support/completion_port.h"

#include <atomic>
#include <cstdint>

// IPv4 address and port, both in host byte order.
struct SocketEndpoint {
    uint32_t address = 0xFFFFFFFF;
    uint16_t port = 0;
};

// System error (an errno value) to result code.
[[nodiscard]] BorinResult MapSocketError(uint32_t systemError);

// Linux needs no start-up; the session answers as the 2.2 library would.
class WinsockSession {
public:
    bool Startup(uint8_t major, uint8_t minor);
    void Cleanup();
    bool IsStarted() const { return m_started; }

private:
    uint8_t m_major = 0;
    uint8_t m_minor = 0;
    bool m_started = false;
    bool m_versionMatched = false;
};

constexpr int USERLAND_OPERATION_CLASS_MAX = 2;
constexpr int INVALID_SOCKET = -1;

class TCPSocket : public CPHandler {
public:
    TCPSocket() = default;
    ~TCPSocket() override;
    TCPSocket(const TCPSocket&) = delete;
    TCPSocket& operator=(const TCPSocket&) = delete;

    void HandleCompletion(IOOperation& operation, uint32_t systemError) override;
    int GetHandle() override { return m_socket.load(); }
    bool ContinueOperation(IOOperation& operation, int fd, uint32_t* bytes,
                           uint32_t* systemError) override;

    virtual bool Create(CPSocketManager& manager);
    virtual bool StartConnect(const SocketEndpoint& remote, IOOperation& operation);
    virtual bool StartRead(IOOperation& operation);
    virtual bool StartWrite(IOOperation& operation);
    virtual bool StartDisconnect(IOOperation& operation);
    bool StartAccept(TCPSocket& listener, IOOperation& operation);

    // reuse: 0 none, 1 exclusive, 2 reuse the address.
    [[nodiscard]] BorinResult Bind(const SocketEndpoint& local, int reuse);
    [[nodiscard]] BorinResult Listen(int backlog);
    [[nodiscard]] BorinResult Shutdown(int how);
    int CloseAbortive();

    void SetPartialReads(bool on) { m_partialReads = on ? 1 : 0; }
    bool GetPartialReads() const { return m_partialReads != 0; }
    // Worker only: 0 while connected (Linux keeps no connect time), -1 otherwise.
    int32_t GetConnectTime();
    const SocketEndpoint& GetLocalEndpoint() const { return m_localEndpoint; }
    const SocketEndpoint& GetRemoteEndpoint() const { return m_remoteEndpoint; }

    // Class 0: bind, connect, listen, accept, read; class 1: write.
    void EnterUserlandOperation(int userlandOperationClass);
    void LeaveUserlandOperation(int userlandOperationClass);
    bool IsUserlandSocketOperationInProgress(
        int userlandOperationClass = USERLAND_OPERATION_CLASS_MAX) const;
    bool IsCurrentThreadInUserlandOperation(
        int userlandOperationClass = USERLAND_OPERATION_CLASS_MAX) const;

protected:
    virtual bool OnAccept(IOOperation& operation, uint32_t systemError);
    virtual bool OnConnect(IOOperation& operation, uint32_t systemError);
    virtual bool OnRead(IOOperation& operation, uint32_t systemError);
    virtual bool OnWrite(IOOperation& operation, uint32_t systemError);
    virtual bool OnDisconnect(IOOperation& operation, uint32_t systemError);

private:
    bool Fail(IOOperation& operation, uint32_t systemError);
    // Issues the receive or send of what is left; false when it finished the
    // operation.
    bool IssueTransfer(IOOperation& operation, bool write);

    std::atomic<int> m_socket{INVALID_SOCKET};
    int m_listenSocket = -1;
    uint8_t m_partialReads = 0;
    SocketEndpoint m_localEndpoint;
    SocketEndpoint m_remoteEndpoint;
    std::atomic<int64_t> m_currentUserlandThread[USERLAND_OPERATION_CLASS_MAX] = {-1, -1};
    int32_t m_userlandNesting[USERLAND_OPERATION_CLASS_MAX] = {0, 0};
};
