// CXStreamTCP over the platform's loopback TCP sockets.
#include "foundation/cx/cx_stream_tcp.h"

#include "platform/tcp_socket.h"

namespace {

// A single read or write of more than this is refused whole with the too-large error.
constexpr uint64_t kMaxTransfer = 0x7FFFFFFF;
constexpr uint64_t kReceivePiece = 0x100000;  // 1 MiB per receive request

}  // namespace

CXSocketAddress MakeLoopbackAddress(uint16_t port) {
    return CXSocketAddress{platform::tcp::kLoopback, port};
}

CXStreamTCP::~CXStreamTCP() {
    if (socket_ >= 0)
        platform::tcp::close(socket_);
}

void CXStreamTCP::Connect(const CXSocketAddress& remote) {
    // Clearing the error first matters because Refuse turns every transfer away while any error is
    // set.
    error_ = 0;
    remote_ = remote;
    // An earlier socket is closed before the new one is opened, so a stream holds at most one.
    if (socket_ >= 0) {
        platform::tcp::close(socket_);
        socket_ = -1;
    }
    const int fd = platform::tcp::open_stream();
    if (fd < 0) {
        error_ = kCXStreamEndOfData;
        return;
    }
    if (platform::tcp::bind_any(fd) != 0 ||
        platform::tcp::connect(fd, remote.host, remote.port, connectTimeoutMs_) != 0) {
        platform::tcp::close(fd);
        error_ = kCXStreamEndOfData;
        return;
    }
    // The link writes its frames in small pieces; without this each one
    // would wait for the peer's delayed acknowledgement.
    platform::tcp::set_no_delay(fd);
    platform::tcp::local_address(fd, local_.host, local_.port);
    socket_ = fd;
    flags_ |= kCXStreamOpen;
    // Each new connection starts with full reads; the caller sets partial reads again if wanted.
    flags_ &= ~kCXStreamPartialReads;
}

void CXStreamTCP::SetFlags(const uint32_t& value, const uint32_t& mask) {
    // Only the partial-reads bit can be changed; other bits in the mask are ignored.
    flags_ = (flags_ & ~(mask & kCXStreamPartialReads)) | (value & mask & kCXStreamPartialReads);
}

void CXStreamTCP::Close() {
    if (socket_ < 0) {
        error_ = kCXStreamNotOpen;
        return;
    }
    // The send side is shut down before closing so the peer sees end of stream.
    platform::tcp::shutdown_send(socket_);
    platform::tcp::close(socket_);
    socket_ = -1;
    flags_ &= ~(kCXStreamOpen | kCXStreamPartialReads);
}

void CXStreamTCP::Interrupt() {
    if (socket_ >= 0)
        platform::tcp::shutdown_both(socket_);
}

bool CXStreamTCP::Refuse(uint64_t length) {
    if (socket_ < 0) {
        error_ = kCXStreamNotOpen;
        return true;
    }
    if (length > kMaxTransfer) {
        error_ = kCXStreamTooLarge;
        return true;
    }
    // Any earlier error, end of data included, blocks later transfers until Connect clears it.
    return error_ != 0;
}

uint64_t CXStreamTCP::Read(void* data, uint64_t length) {
    if (Refuse(length))
        return 0;
    auto* out = static_cast<uint8_t*>(data);
    uint64_t remaining = length;
    const bool partial = flags_ & kCXStreamPartialReads;
    while (remaining > 0) {
        // Requests are cut to 1 MiB pieces, so a 3 MiB read makes at least three receives.
        const uint64_t want = remaining < kReceivePiece ? remaining : kReceivePiece;
        const int64_t got = platform::tcp::receive(socket_, out, want);
        if (got <= 0)
            break;
        out += got;
        remaining -= static_cast<uint64_t>(got);
        if (partial)
            break;
    }
    // With partial reads, only a nonzero request that got nothing is an error. Without them, any
    // shortfall is an error: for length 10 with 4 bytes then a close, 4 is returned with end of
    // data set.
    if (partial ? remaining == length && length > 0 : remaining > 0)
        error_ = kCXStreamEndOfData;
    return length - remaining;
}

uint64_t CXStreamTCP::Write(const void* data, uint64_t length) {
    if (Refuse(length))
        return 0;
    const auto* in = static_cast<const uint8_t*>(data);
    uint64_t sent = 0;
    while (sent < length) {
        const int64_t n = platform::tcp::send(socket_, in + sent, length - sent);
        if (n <= 0)
            break;
        sent += static_cast<uint64_t>(n);
    }
    if (sent < length)
        error_ = kCXStreamEndOfData;
    return sent;
}
