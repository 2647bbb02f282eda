// UDP sockets and peers of the online client.
#include "online/udp_transport.h"

#include <cassert>

namespace online {

namespace {

// The default read ignores its user pointer.
long ReadSocket(void*, int handle, uint8_t* bytes, size_t capacity, SocketAddress* from) {
    return platform::udp::ReceiveFrom(handle, bytes, capacity, from);
}

bool SameAddress(const SocketAddress& a, const SocketAddress& b) {
    return a.port == b.port && a.address == b.address;
}

}  // namespace

UDPSocket::~UDPSocket() { Shutdown(); }

void UDPSocket::Open() {
    // A reconnect opens afresh; the previous handle would otherwise leak.
    Close();
    handle_ = platform::udp::Open();
}

void UDPSocket::Close() {
    // An invalid handle means the socket is closed, so Close can be called repeatedly. Registered
    // peers stay listed.
    if (handle_ != platform::udp::kInvalid) {
        platform::udp::Close(handle_);
        handle_ = platform::udp::kInvalid;
    }
}

void UDPSocket::Shutdown() {
    Close();
    // Each peer's back pointer is cleared, so a later Detach or Send sees no socket.
    for (auto it = peers_.Begin(); !it.IsEnd(); it.Next())
        (*it)->socket_ = nullptr;
    peers_.FreeAll();
    buffer_.reset();
}

void UDPSocket::AddPeer(UDPPeer* peer) {
    assert(peer);
    // There is no duplicate check here. Bind and BindAddress detach the peer first.
    peers_.PushBack(peer);
    peer->socket_ = this;
}

void UDPSocket::RemovePeer(UDPPeer* peer) {
    auto it = peers_.Find(peer);
    // EraseKeepOrder preserves the matching order of the remaining peers. The back pointer is
    // cleared even when the peer was not listed.
    if (!it.IsEnd())
        peers_.EraseKeepOrder(it);
    peer->socket_ = nullptr;
}

void UDPSocket::SetFallback(Fallback fallback, void* user) {
    fallback_ = fallback;
    fallbackUser_ = user;
}

void UDPSocket::SetReceiveFunction(ReceiveFn fn, void* user) {
    receive_ = fn;
    receiveUser_ = user;
}

bool UDPSocket::ReceiveOne() {
    // An injected receive function lets reads happen without an open handle.
    if (handle_ == platform::udp::kInvalid && !receive_)
        return false;
    if (!buffer_)
        buffer_ = std::make_unique<uint8_t[]>(kReceiveBufferSize);
    SocketAddress from{};
    ReceiveFn read = receive_ ? receive_ : ReadSocket;
    const long n = read(receiveUser_, handle_, buffer_.get(), kReceiveBufferSize, &from);
    // An oversized datagram arrived cut; it counts as a failed read.
    if (n <= 0 || static_cast<size_t>(n) > kReceiveBufferSize)
        return false;
    const size_t length = static_cast<size_t>(n);
    for (auto it = peers_.Begin(); !it.IsEnd(); it.Next()) {
        UDPPeer* peer = *it;
        if (peer->hasAddress_ && SameAddress(peer->address_, from)) {
            peer->Deliver(buffer_.get(), length);
            // The first peer in list order with a matching address takes the datagram.
            return true;
        }
    }
    if (fallback_) {
        // When no fallback is set or it returns null, the datagram is dropped but still counts as
        // received.
        if (UDPPeer* peer = fallback_(fallbackUser_, from))
            peer->Deliver(buffer_.get(), length);
    }
    return true;
}

bool UDPSocket::ReceiveSome() {
    bool result = false;
    for (int i = 0; i < kReceiveBatch; ++i) {
        result = ReceiveOne();
        if (!result)
            break;
    }
    // The result is true only when the whole batch was read, meaning more datagrams may be
    // waiting.
    return result;
}

UDPPeer::~UDPPeer() { Detach(); }

void UDPPeer::SetReceiver(Receiver receiver, void* user) {
    receiver_ = receiver;
    receiverUser_ = user;
}

bool UDPPeer::Bind(const std::string& host, uint16_t port, UDPSocket* socket) {
    Detach();
    SocketAddress resolved{};
    // On a failed lookup the peer is still registered with the socket, but Send refuses it.
    hasAddress_ = ResolveHost(host, port, &resolved);
    if (hasAddress_)
        address_ = resolved;
    if (socket)
        socket->AddPeer(this);
    return hasAddress_;
}

void UDPPeer::BindAddress(const SocketAddress& address, UDPSocket* socket) {
    Detach();
    address_ = address;
    hasAddress_ = true;
    if (socket)
        socket->AddPeer(this);
}

void UDPPeer::Detach() {
    if (socket_)
        socket_->RemovePeer(this);
    // The address is kept, so only the socket link is cut.
    socket_ = nullptr;
}

bool UDPPeer::Send(const uint8_t* bytes, size_t length) {
    // A peer whose host did not resolve has no address to send to.
    if (!socket_ || !hasAddress_)
        return false;
    const long n = platform::udp::SendTo(socket_->Handle(), bytes, length, address_);
    // A partial send counts as a failure.
    return n >= 0 && static_cast<size_t>(n) == length;
}

void UDPPeer::Deliver(const uint8_t* bytes, size_t length) {
    // Without a receiver the datagram is dropped.
    if (receiver_)
        receiver_(receiverUser_, bytes, length);
}

}  // namespace online
