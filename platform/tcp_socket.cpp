// Blocking IPv4 TCP sockets over the BSD socket calls.
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::tcp {
namespace {

// Zero-fills sin_zero and converts host-order host and port to network order.
sockaddr_in Address(uint32_t host, uint16_t port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host);
    a.sin_port = htons(port);
    return a;
}

// Reads the flags and changes only O_NONBLOCK, so other status flags are kept.
int SetBlocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return errno;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0 ? 0 : errno;
}

void SetErr(int* err, int value) {
    if (err)
        *err = value;
}

}  // namespace

// The socket is close-on-exec but blocking; connect makes it non-blocking only while it waits.
int open_stream(int* err) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        SetErr(err, errno);
    return fd;
}

// Port 0 in the address lets the system choose a free port; local_address reads it back.
int bind_any(int fd) {
    sockaddr_in a = Address(INADDR_ANY, 0);
    return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
}

int connect(int fd, uint32_t host, uint16_t port, int timeout_ms) {
    // The socket goes non-blocking first so that connect can return EINPROGRESS and the wait be
    // bounded by poll.
    if (int e = SetBlocking(fd, false))
        return e;
    sockaddr_in a = Address(host, port);
    // A connect that succeeds at once skips the wait and goes straight to restoring blocking mode.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS)
            return errno;
        // Writability marks the end of the connect, successful or not; a negative timeout_ms waits
        // without limit, as poll does.
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            r = poll(&p, 1, timeout_ms);
        } while (r < 0 && errno == EINTR);
        if (r < 0)
            return errno;
        // poll answering 0 means the time ran out before the connect ended.
        if (r == 0)
            return ETIMEDOUT;
        // SO_ERROR holds the connect's own outcome, such as ECONNREFUSED, which is returned as is.
        int pending = 0;
        socklen_t n = sizeof pending;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &n) != 0)
            return errno;
        if (pending != 0)
            return pending;
    }
    return SetBlocking(fd, true);
}

// Disables Nagle's algorithm on the socket.
int set_no_delay(int fd) {
    int on = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : errno;
}

int local_address(int fd, uint32_t& host, uint16_t& port) {
    sockaddr_in a;
    socklen_t n = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return errno;
    host = ntohl(a.sin_addr.s_addr);
    port = ntohs(a.sin_port);
    return 0;
}

int64_t receive(int fd, void* dst, size_t count, int* err) {
    ssize_t r;
    do {
        r = recv(fd, dst, count, 0);
    } while (r < 0 && errno == EINTR);
    // On failure the result is -1 and errno goes to *err when given; EINTR never reaches the
    // caller.
    if (r < 0)
        SetErr(err, errno);
    return r;
}

int64_t send(int fd, const void* data, size_t count, int* err) {
    ssize_t r;
    do {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        r = ::send(fd, data, count, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        SetErr(err, errno);
    return r;
}

int shutdown_send(int fd) { return shutdown(fd, SHUT_WR) == 0 ? 0 : errno; }

int shutdown_both(int fd) { return shutdown(fd, SHUT_RDWR) == 0 ? 0 : errno; }

int close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int listen_loopback(uint16_t& port, int backlog, int* err) {
    int fd = open_stream(err);
    if (fd < 0)
        return -1;
    int on = 1;
    // SO_REUSEADDR lets a fixed port be bound again soon after an earlier listener closed; its
    // result is not checked.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = Address(kLoopback, port);
    uint32_t host = 0;
    // The chain stops at the first failing call, so errno below still belongs to it; local_address
    // writes the chosen port back, turning a requested 0 into the real one.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
        local_address(fd, host, port) != 0) {
        SetErr(err, errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int accept(int listener, int* err) {
    int fd;
    do {
        // Peer addresses are not asked for; interrupted accepts are retried.
        fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        SetErr(err, errno);
    return fd;
}

}  // namespace platform::tcp
