// IPv4 UDP sockets and IPv4 host-name lookup. Addresses travel as the 16-byte
// IPv4 socket-address record (port and address in network byte order), the
// form the online client keeps for its peers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::udp {

constexpr int kInvalid = -1;

// The IPv4 socket-address layout: family 2, port and address in network
// byte order, 8 zero bytes.
struct Address {
    uint16_t family = 0;
    uint16_t port = 0;     // network byte order
    uint32_t address = 0;  // network byte order
    uint8_t zero[8] = {};
};
static_assert(sizeof(Address) == 16, "an IPv4 socket address is 16 bytes");

constexpr uint16_t kFamilyIPv4 = 2;

// Byte-order helpers for the fields of Address.
uint16_t HostToNetwork16(uint16_t value);
uint32_t HostToNetwork32(uint32_t value);
uint16_t NetworkToHost16(uint16_t value);
uint32_t NetworkToHost32(uint32_t value);

// A non-blocking, close-on-exec IPv4 datagram socket with SO_REUSEADDR, 256 KiB
// receive and send buffers, bound to any local address and a system-chosen
// port; kInvalid when creating, switching or binding fails (the socket is
// closed again).
int Open(int bufferBytes = 0x40000);
void Close(int fd);
// The bound local port in host byte order, 0 when unknown.
uint16_t LocalPort(int fd);

// Reads one waiting datagram into `bytes` (at most `capacity`) and its sender.
// Answers the datagram's full length, which exceeds `capacity` when it did not
// fit (then only the first `capacity` bytes were stored); 0 or less when
// nothing was waiting or the call failed.
long ReceiveFrom(int fd, uint8_t* bytes, size_t capacity, Address* from);
// One datagram; the bytes sent or -1.
long SendTo(int fd, const uint8_t* bytes, size_t count, const Address& to);

// Blocks until fd has a datagram or timeoutMs passed; true when readable.
bool WaitReadable(int fd, int timeoutMs);

// The first IPv4 address of a host (getaddrinfo, IPv4 only) in network byte
// order; false when the host has none.
bool LookupIPv4(const std::string& host, uint32_t* address);

}  // namespace platform::udp
