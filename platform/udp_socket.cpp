// IPv4 UDP sockets and host lookup over the POSIX socket and resolver calls.
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::udp {

// Address must match sockaddr_in in size so that its fields can be copied across one for one.
static_assert(sizeof(sockaddr_in) == sizeof(Address), "Address mirrors sockaddr_in");
static_assert(AF_INET == kFamilyIPv4, "family numbers agree");

uint16_t HostToNetwork16(uint16_t value) { return htons(value); }
uint32_t HostToNetwork32(uint32_t value) { return htonl(value); }
uint16_t NetworkToHost16(uint16_t value) { return ntohs(value); }
uint32_t NetworkToHost32(uint32_t value) { return ntohl(value); }

namespace {

// Address keeps port and address in network order, so they are copied without conversion.
sockaddr_in ToNative(const Address& a) {
    sockaddr_in in;
    std::memset(&in, 0, sizeof in);
    in.sin_family = AF_INET;
    in.sin_port = a.port;
    in.sin_addr.s_addr = a.address;
    return in;
}

}  // namespace

// Makes a non-blocking datagram socket bound to every local address on a port the system chooses;
// any failure closes the descriptor and answers kInvalid.
int Open(int bufferBytes) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kInvalid;
    int one = 1;
    // Option results are advisory: the socket works without them.
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(fd);
        return kInvalid;
    }
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    sockaddr_in any;
    std::memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // The zeroed sin_port is port 0, so bind picks a free port that LocalPort can read.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        ::close(fd);
        return kInvalid;
    }
    return fd;
}

void Close(int fd) {
    if (fd >= 0)
        ::close(fd);
}

// 0 doubles as the failure answer, since a bound socket never has port 0.
uint16_t LocalPort(int fd) {
    sockaddr_in in;
    socklen_t len = sizeof in;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len) != 0)
        return 0;
    return ntohs(in.sin_port);
}

// A result larger than capacity marks a datagram that did not fit and was cut; -1 means failure,
// including no datagram waiting on this non-blocking socket.
long ReceiveFrom(int fd, uint8_t* bytes, size_t capacity, Address* from) {
    sockaddr_in in;
    socklen_t len = sizeof in;
    std::memset(&in, 0, sizeof in);
    // MSG_TRUNC makes the call answer the datagram's real length, so that an
    // oversized one is seen instead of arriving cut as if whole.
    ssize_t n;
    do {
        n = ::recvfrom(fd, bytes, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&in), &len);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    // from is reset whole before filling, and port and address stay in network order as received.
    if (from) {
        *from = Address{};
        from->family = kFamilyIPv4;
        from->port = in.sin_port;
        from->address = in.sin_addr.s_addr;
    }
    return static_cast<long>(n);
}

// A negative descriptor answers -1 at once without calling sendto.
long SendTo(int fd, const uint8_t* bytes, size_t count, const Address& to) {
    if (fd < 0)
        return -1;
    sockaddr_in in = ToNative(to);
    ssize_t n;
    do {
        n = ::sendto(fd, bytes, count, 0, reinterpret_cast<sockaddr*>(&in), sizeof in);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<long>(n);
}

bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    // True only when poll reports POLLIN; a timeout, an error or only an error event answers
    // false.
    return rc > 0 && (p.revents & POLLIN);
}

// Takes the first IPv4 entry the resolver returns and writes it to *address in network order;
// *address is untouched when nothing is found.
bool LookupIPv4(const std::string& host, uint32_t* address) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list)
        return false;
    bool found = false;
    for (addrinfo* a = list; a; a = a->ai_next) {
        // The length check makes sure the entry really holds a whole sockaddr_in before it is
        // read.
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            *address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
            found = true;
            break;
        }
    }
    ::freeaddrinfo(list);
    return found;
}

}  // namespace platform::udp
