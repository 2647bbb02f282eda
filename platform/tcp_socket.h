// Blocking IPv4 TCP sockets for loopback links: connect with a time-out,
// exact transfers, a listener for local peers. Results are errno values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::tcp {

// A descriptor, or -1 (errno in *err).
int open_stream(int* err = nullptr);
// Binds to any local address with a port chosen by the system.
int bind_any(int fd);
// Non-blocking connect to host:port (host in host byte order) that waits at
// most timeout_ms for the connection, then switches back to blocking.
int connect(int fd, uint32_t host, uint16_t port, int timeout_ms);
// Sends small frames at once instead of coalescing them.
int set_no_delay(int fd);
// The local address after a connect (host byte order).
int local_address(int fd, uint32_t& host, uint16_t& port);
// One receive / one send of at most count bytes: the count moved, 0 when the
// peer closed (receive), -1 on failure (errno in *err). Interrupted calls retry.
int64_t receive(int fd, void* dst, size_t count, int* err = nullptr);
int64_t send(int fd, const void* data, size_t count, int* err = nullptr);
int shutdown_send(int fd);
// Shuts both directions down, which wakes a thread blocked in a receive.
int shutdown_both(int fd);
int close(int fd);

constexpr uint32_t kLoopback = 0x7F000001u;

// A listening socket on 127.0.0.1 at port (0: any); *port receives the port.
int listen_loopback(uint16_t& port, int backlog, int* err = nullptr);
// The accepted descriptor or -1.
int accept(int listener, int* err = nullptr);

}  // namespace platform::tcp
