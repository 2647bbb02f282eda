// IPv4 TCP sockets over the POSIX socket calls.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <cstring>

namespace platform::socket {

namespace {

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
    sockaddr_in in;
    std::memset(&in, 0, sizeof in);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(address);
    in.sin_port = htons(port);
    return in;
}

// Must run straight after the system call, before anything else can overwrite errno; a zero return
// maps to 0, anything else to the errno value.
int Result(int rc) { return rc == 0 ? 0 : errno; }

}  // namespace

// The layer above compares results against these values instead of including errno.h itself.
int ErrorWouldBlock() { return EAGAIN; }
int ErrorInProgress() { return EINPROGRESS; }
int ErrorCancelled() { return ECANCELED; }
int ErrorTimedOut() { return ETIMEDOUT; }

// Sorts an errno value into the coarse classes the layer above reports; any value not listed, such
// as EAGAIN, falls to Other, and 0 alone is None.
ErrorClass Classify(int error) {
    switch (error) {
    case 0:
        return ErrorClass::None;
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return ErrorClass::Network;
    case ECANCELED:
        return ErrorClass::Aborted;
    case EFAULT:
    case EAFNOSUPPORT:
    case EADDRNOTAVAIL:
        return ErrorClass::BadAddress;
    case EINVAL:
    case EALREADY:
    case ENOTSOCK:
    case EBADF:
    case ENOTCONN:
        return ErrorClass::NotOpen;
    case ECONNREFUSED:
        return ErrorClass::Refused;
    default:
        return ErrorClass::Other;
    }
}

// *error is written only on failure, so it may be null when the caller does not need the reason;
// the descriptor is non-blocking from the start.
int CreateTcp(int* error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 && error)
        *error = errno;
    return fd < 0 ? kInvalid : fd;
}

void Close(int fd) {
    if (fd >= 0)
        ::close(fd);
}

int SetAbortiveLinger(int fd) {
    // l_onoff 1 with l_linger 0: close then drops unsent data and sends a reset instead of the
    // orderly close.
    linger l{1, 0};
    return Result(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l));
}

// Only reuse 2 sets an option; 0 and 1 both bind with no option set.
int Bind(int fd, uint32_t address, uint16_t port, int reuse) {
    if (reuse == 2) {
        int on = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
            return errno;
    }
    sockaddr_in in = MakeAddress(address, port);
    return Result(::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in));
}

int Listen(int fd, int backlog) { return Result(::listen(fd, backlog)); }

int Connect(int fd, uint32_t address, uint16_t port) {
    sockaddr_in in = MakeAddress(address, port);
    int rc;
    // An interrupted connect is retried; on this non-blocking socket the usual non-zero answer is
    // EINPROGRESS, after which PendingError gives the outcome.
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
    } while (rc != 0 && errno == EINTR);
    return Result(rc);
}

// A connect to an address of family AF_UNSPEC dissolves the socket's association with its peer.
int Disconnect(int fd) {
    sockaddr any;
    std::memset(&any, 0, sizeof any);
    any.sa_family = AF_UNSPEC;
    return Result(::connect(fd, &any, sizeof any));
}

// Returns the errno of getsockopt itself when that fails, otherwise the socket's pending error,
// which reading SO_ERROR also clears.
int PendingError(int fd) {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0)
        return errno;
    return value;
}

int Accept(int listener, int* accepted, uint32_t* address, uint16_t* port) {
    sockaddr_in in;
    socklen_t length = sizeof in;
    // accept4 makes the new socket non-blocking and close-on-exec in the same call; *accepted is
    // written only on success, and address and port may be null.
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&in), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return errno;
    *accepted = fd;
    if (address)
        *address = ntohl(in.sin_addr.s_addr);
    if (port)
        *port = ntohs(in.sin_port);
    return 0;
}

// Shared by LocalAddress and PeerAddress; both outputs must be non-null and are written only when
// the call succeeds.
static int Name(int fd, uint32_t* address, uint16_t* port, bool peer) {
    sockaddr_in in;
    socklen_t length = sizeof in;
    int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&in), &length)
                  : ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
    if (rc != 0)
        return errno;
    *address = ntohl(in.sin_addr.s_addr);
    *port = ntohs(in.sin_port);
    return 0;
}

int LocalAddress(int fd, uint32_t* address, uint16_t* port) {
    return Name(fd, address, port, false);
}
int PeerAddress(int fd, uint32_t* address, uint16_t* port) { return Name(fd, address, port, true); }

int Shutdown(int fd, int how) {
    // Any value of how other than 0 or 1 shuts both directions.
    int mode = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
    return Result(::shutdown(fd, mode));
}

// The result carries the error in its sign, so -EAGAIN means no data waits now, while 0 is the
// peer's orderly close.
long Receive(int fd, void* bytes, size_t count) {
    ssize_t n;
    do {
        n = ::recv(fd, bytes, count, 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : n;
}

long Send(int fd, const void* bytes, size_t count) {
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into -EPIPE instead of raising SIGPIPE.
        n = ::send(fd, bytes, count, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : n;
}

bool IsConnected(int fd) {
    sockaddr_in in;
    socklen_t length = sizeof in;
    // getpeername succeeds only while the socket has a connected peer, so its result alone answers
    // the question.
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&in), &length) == 0;
}

}  // namespace platform::socket
