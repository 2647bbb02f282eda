// The datagram layer under the reliable message endpoint: a non-blocking
// IPv4 UDP socket and the remote peers bound to it, each with a receive
// callback. Nothing here knows about messages: a datagram goes out byte for
// byte as built, and each received one goes to the peer whose address sent it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/containers/chunked_list.h"
#include "online/host_lookup.h"

namespace online {

class UDPPeer;

class UDPSocket {
public:
    // Largest datagram read whole; a larger one is dropped and ends the poll.
    static constexpr size_t kReceiveBufferSize = 100000;
    // Datagrams read by one ReceiveSome, so a flood cannot hold the main loop.
    static constexpr int kReceiveBatch = 32;

    // Asked for a peer when a datagram comes from an address no bound peer has.
    using Fallback = UDPPeer* (*)(void* user, const SocketAddress& from);
    // Reads one datagram into `bytes`; answers its full length (more than
    // `capacity` when it did not fit) or 0 or less when none was read. Tests
    // substitute one; the default reads the socket.
    using ReceiveFn = long (*)(void* user, int handle, uint8_t* bytes, size_t capacity,
                               SocketAddress* from);

    UDPSocket() = default;
    ~UDPSocket();
    UDPSocket(const UDPSocket&) = delete;
    UDPSocket& operator=(const UDPSocket&) = delete;

    // Opens a new socket; a socket already open is closed first. Success shows
    // only in Handle().
    void Open();
    void Close();
    // Close, then forget the peers (they are not touched).
    void Shutdown();

    int Handle() const { return handle_; }
    bool IsOpen() const { return handle_ != platform::udp::kInvalid; }

    void AddPeer(UDPPeer* peer);
    void RemovePeer(UDPPeer* peer);
    int PeerCount() const { return peers_.Count(); }

    void SetFallback(Fallback fallback, void* user);
    void SetReceiveFunction(ReceiveFn fn, void* user);

    // True when a datagram was read (delivered or dropped).
    bool ReceiveOne();
    // ReceiveOne until it reads nothing or kReceiveBatch calls were made;
    // answers the last result.
    bool ReceiveSome();

private:
    ChunkedList<UDPPeer*, 13> peers_;
    int handle_ = platform::udp::kInvalid;
    Fallback fallback_ = nullptr;
    void* fallbackUser_ = nullptr;
    ReceiveFn receive_ = nullptr;
    void* receiveUser_ = nullptr;
    std::unique_ptr<uint8_t[]> buffer_;
};

class UDPPeer {
public:
    using Receiver = void (*)(void* user, const uint8_t* bytes, size_t length);

    UDPPeer() = default;
    virtual ~UDPPeer();
    UDPPeer(const UDPPeer&) = delete;
    UDPPeer& operator=(const UDPPeer&) = delete;

    void SetReceiver(Receiver receiver, void* user);

    // Leaves any previous socket, resolves the host (waiting up to 5000 ms)
    // and joins `socket`. When the host does not resolve the peer has no
    // address and sends nothing; the result says which.
    bool Bind(const std::string& host, uint16_t port, UDPSocket* socket);
    // Joins `socket` with an address already known.
    void BindAddress(const SocketAddress& address, UDPSocket* socket);
    void Detach();

    // One datagram to the peer's address; true only when all of it was sent.
    // Virtual so that a simulated link can carry the endpoint's traffic.
    virtual bool Send(const uint8_t* bytes, size_t length);
    // Hands a received datagram to the receiver.
    void Deliver(const uint8_t* bytes, size_t length);

    const SocketAddress& Address() const { return address_; }
    bool HasAddress() const { return hasAddress_; }
    UDPSocket* Socket() const { return socket_; }

private:
    friend class UDPSocket;
    SocketAddress address_{};
    bool hasAddress_ = false;
    Receiver receiver_ = nullptr;
    void* receiverUser_ = nullptr;
    UDPSocket* socket_ = nullptr;
};

}  // namespace online
