// Breaks the socket layer's thread rules, which must end the process with an
// assertion. "two-readers": two threads read one TCP buffer at once.
// "from-worker": the completion-port worker itself posts a read. The peer is
// a listener of our own that never sends.
#include "patcher/support/tcp_buffer.h"
#include "platform/socket.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

TCPSocket* g_socket = nullptr;

void ReadFromWorker(uint32_t, IOOperation&) {
    static IOOperation again;
    g_socket->StartRead(again);
}

}  // namespace

int main(int argc, char** argv) {
    const bool fromWorker = argc > 1 && std::strcmp(argv[1], "from-worker") == 0;
    int error = 0;
    int listener = platform::socket::CreateTcp(&error);
    uint32_t address = 0;
    uint16_t port = 0;
    if (listener < 0 || platform::socket::Bind(listener, 0x7F000001, 0, 0) != 0 ||
        platform::socket::Listen(listener, 4) != 0 ||
        platform::socket::LocalAddress(listener, &address, &port) != 0) {
        std::puts("no listener");
        return 2;
    }
    if (fromWorker) {
        CPSocketManager* manager = AcquireSocketManager(1);
        TCPSocket socket;
        socket.Create(*manager);
        g_socket = &socket;
        IOOperation connect;
        connect.m_completionRoutine = ReadFromWorker;
        socket.EnterUserlandOperation(0);
        socket.StartConnect(SocketEndpoint{0x7F000001, port}, connect);
        connect.Wait();
        std::puts("worker posted a read");
        return 0;
    }
    BorinDataBufferTCP tcp;
    if (tcp.Connect(SocketEndpoint{0x7F000001, port}) != BORINRESULT_OK) {
        std::puts("no connection");
        return 2;
    }
    std::thread first([&tcp] {
        char byte;
        (void)tcp.Read(&byte, 1);  // what arrives is checked by the reader
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char byte;
    (void)tcp.Read(&byte, 1);  // what arrives is checked by the reader
    std::puts("second read returned");
    first.detach();
    return 0;
}
