// Reads one TCP buffer from two threads at once, which must end the process
// with an assertion. The peer is a listener of our own that never sends.
#include "patcher/support/tcp_buffer.h"
#include "platform/socket.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main() {
    int error = 0;
    int listener = platform::socket::CreateTcp(&error);
    uint32_t address = 0;
    uint16_t port = 0;
    if (listener < 0 || platform::socket::Bind(listener, 0x7F000001, 0, 0) != 0 ||
        platform::socket::Listen(listener, 4) != 0 || platform::socket::LocalAddress(listener, &address, &port) != 0) {
        std::puts("no listener");
        return 2;
    }
    BorinDataBufferTCP tcp;
    if (tcp.Connect(SocketEndpoint{0x7F000001, port}) != BORINRESULT_OK) {
        std::puts("no connection");
        return 2;
    }
    std::thread first([&tcp] {
        char byte;
        tcp.Read(&byte, 1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char byte;
    tcp.Read(&byte, 1);
    std::puts("second read returned");
    first.detach();
    return 0;
}
