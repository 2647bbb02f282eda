// A TCP connection in the shape of a data buffer: every read and write blocks
// until the completion-port worker has moved the whole block.
#pragma once

#include "patcher/support/data_buffer.h"
#include "patcher/support/os_mutex.h"
#include "patcher/support/tcp_socket.h"

#include <atomic>

class BorinDataBufferTCP : public BorinDataBuffer {
public:
    BorinDataBufferTCP();
    // Takes over a socket (for example an accepted one); it starts as connected.
    explicit BorinDataBufferTCP(TCPSocket* socket);
    ~BorinDataBufferTCP() override;
    BorinDataBufferTCP(const BorinDataBufferTCP&) = delete;
    BorinDataBufferTCP& operator=(const BorinDataBufferTCP&) = delete;

    uint64_t GetSize() override { return 0; }
    [[nodiscard]] BorinResult SetSize(uint64_t) override { return BORINRESULT_NOT_SUPPORTED; }
    uint64_t GetPosition() override { return m_bytesReceived; }
    [[nodiscard]] BorinResult SetPosition(uint64_t) override { return BORINRESULT_NOT_SUPPORTED; }
    [[nodiscard]] BorinResult Write(const void* bytes, uint32_t count) override;
    [[nodiscard]] BorinResult Read(void* bytes, uint32_t count) override;
    void Flush() override {}

    [[nodiscard]] BorinResult Connect(const SocketEndpoint& peer);
    bool IsConnected() const { return m_socket != nullptr && m_connected; }
    void SetPartialReads(bool on) { m_partialReads = on; }
    // Immediate: resets the connection, ending any transfer waiting on it.
    void Disconnect(bool immediate);
    [[nodiscard]] BorinResult Shutdown(int how);
    SocketEndpoint GetLocalAddress() const;
    SocketEndpoint GetRemoteAddress() const;

private:
    OS::CriticalSection m_lock;
    TCPSocket* m_socket = nullptr;
    uint64_t m_bytesReceived = 0;
    bool m_partialReads = false;
    std::atomic<bool> m_connected{false};
};
