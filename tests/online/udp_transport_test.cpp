// UDP sockets and peers: whole delivery up to the buffer size, oversized
// datagrams dropped, the per-poll limit, peers moving between sockets and
// peers without an address sending nothing.
#include "online/udp_transport.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

using online::SocketAddress;
using online::UDPPeer;
using online::UDPSocket;
using Bytes = std::vector<uint8_t>;

SocketAddress Loopback(uint16_t port) {
    SocketAddress a{};
    a.family = platform::udp::kFamilyIPv4;
    a.port = platform::udp::HostToNetwork16(port);
    a.address = platform::udp::HostToNetwork32(0x7F000001u);
    return a;
}

// Collects every datagram a peer hands to its receiver. Take is the plain-function form that
// SetReceiver takes, with the Received object passed back as the user pointer.
struct Received {
    std::vector<Bytes> datagrams;
    static void Take(void* self, const uint8_t* bytes, size_t length) {
        static_cast<Received*>(self)->datagrams.emplace_back(bytes, bytes + length);
    }
};

// A scripted datagram source standing in for the socket.
struct FakeSource {
    // A scripted datagram has only a length and a sender. Its bytes are made up when it is read.
    struct Datagram {
        size_t length;
        SocketAddress from;
    };
    std::deque<Datagram> waiting;
    int reads = 0;

    // Plays the socket's read function. An empty queue returns 0 and is not counted in reads.
    // Otherwise it pops the front datagram and fills at most capacity bytes with the pattern i %
    // 251. It returns the datagram's full length even when that is more than capacity, which is
    // how the real socket reports a datagram that did not fit.
    static long Read(void* self, int, uint8_t* bytes, size_t capacity, SocketAddress* from) {
        auto* s = static_cast<FakeSource*>(self);
        if (s->waiting.empty())
            return 0;
        ++s->reads;
        Datagram d = s->waiting.front();
        s->waiting.pop_front();
        // Copying stops at capacity, so an oversized datagram fills the buffer while its true
        // length is still returned.
        for (size_t i = 0; i < d.length && i < capacity; ++i)
            bytes[i] = static_cast<uint8_t>(i % 251);
        *from = d.from;
        return static_cast<long>(d.length);
    }
};

TEST(UdpTransport, ADatagramOfTheBufferSizeIsWholeALargerOneEndsThePoll) {
    UDPSocket socket;
    FakeSource source;
    socket.SetReceiveFunction(FakeSource::Read, &source);
    UDPPeer peer;
    peer.BindAddress(Loopback(4000), &socket);
    Received got;
    peer.SetReceiver(Received::Take, &got);
    source.waiting = {{UDPSocket::kReceiveBufferSize, Loopback(4000)},
                      {UDPSocket::kReceiveBufferSize + 1, Loopback(4000)},
                      {10, Loopback(4000)}};
    // The one-byte-too-long datagram makes the poll stop and return false. True is returned only
    // when the per-poll limit stopped the reading, as the next test shows.
    EXPECT_FALSE(socket.ReceiveSome());
    ASSERT_EQ(got.datagrams.size(), 1u);
    EXPECT_EQ(got.datagrams[0].size(), UDPSocket::kReceiveBufferSize);
    // Byte 99999 checks that the pattern reaches deep into a whole buffer, so the buffer must be
    // larger than 99999. 99999 % 251 = 101.
    EXPECT_EQ(got.datagrams[0][99999], static_cast<uint8_t>(99999 % 251));
    // The oversized datagram was read (so it counts) and dropped, so two reads were made and one
    // datagram was delivered.
    EXPECT_EQ(source.reads, 2);  // the third waits for the next poll
    EXPECT_TRUE(socket.ReceiveSome() || got.datagrams.size() == 2);
    EXPECT_EQ(got.datagrams.size(), 2u);
}

// There are 40 one-byte datagrams. The first poll stops at the limit of 32 and returns true. The
// second takes the remaining 8 and returns false once the source is empty.
TEST(UdpTransport, OnePollReadsAtMost32Datagrams) {
    UDPSocket socket;
    FakeSource source;
    socket.SetReceiveFunction(FakeSource::Read, &source);
    UDPPeer peer;
    peer.BindAddress(Loopback(4000), &socket);
    Received got;
    peer.SetReceiver(Received::Take, &got);
    for (int i = 0; i < 40; ++i)
        source.waiting.push_back({1, Loopback(4000)});
    EXPECT_TRUE(socket.ReceiveSome());
    EXPECT_EQ(got.datagrams.size(), 32u);
    EXPECT_FALSE(socket.ReceiveSome());
    EXPECT_EQ(got.datagrams.size(), 40u);
}

// Senders 4001 and 4002 are bound; 4003 is not. The queue is: 2 bytes from 4002 (to b), 3 bytes
// from 4003 (read and dropped, since there is no fallback yet), then 4 bytes from 4001.
TEST(UdpTransport, DatagramsGoToThePeerOfTheSenderOrTheFallback) {
    UDPSocket socket;
    FakeSource source;
    socket.SetReceiveFunction(FakeSource::Read, &source);
    UDPPeer a, b, spare;
    a.BindAddress(Loopback(4001), &socket);
    b.BindAddress(Loopback(4002), &socket);
    Received gotA, gotB, gotSpare;
    a.SetReceiver(Received::Take, &gotA);
    b.SetReceiver(Received::Take, &gotB);
    spare.SetReceiver(Received::Take, &gotSpare);
    source.waiting = {{2, Loopback(4002)}, {3, Loopback(4003)}, {4, Loopback(4001)}};
    // Without a fallback the stranger's datagram is read and dropped.
    EXPECT_TRUE(socket.ReceiveOne());
    // ReceiveOne reports true for the dropped datagram too: it was read even though no peer took
    // it.
    EXPECT_TRUE(socket.ReceiveOne());
    EXPECT_EQ(gotB.datagrams.size(), 1u);
    EXPECT_TRUE(gotSpare.datagrams.empty());
    source.waiting.push_back({5, Loopback(4003)});
    // The fallback is asked only for senders with no bound peer, so the next datagram, from 4001,
    // still goes to a. This lambda returns its user pointer, so every stranger lands on spare.
    socket.SetFallback([](void* user, const SocketAddress&) { return static_cast<UDPPeer*>(user); },
                       &spare);
    EXPECT_TRUE(socket.ReceiveOne());
    EXPECT_EQ(gotA.datagrams.size(), 1u);
    EXPECT_TRUE(socket.ReceiveOne());
    ASSERT_EQ(gotSpare.datagrams.size(), 1u);
    // Size 5 shows that spare got the datagram queued after the fallback was set. The 3-byte one
    // from before was lost.
    EXPECT_EQ(gotSpare.datagrams[0].size(), 5u);
}

// Real sockets over loopback. 65507 bytes is 65535 less 8 bytes of UDP header and 20 of IPv4
// header.
TEST(UdpTransport, LoopbackDatagramsTravelWholeBothWays) {
    UDPSocket socket;
    socket.Open();
    ASSERT_TRUE(socket.IsOpen());
    const int remote = platform::udp::Open();
    ASSERT_NE(remote, platform::udp::kInvalid);
    UDPPeer peer;
    // The peer is bound to the remote socket's actual port, so the datagram from it is routed to
    // this peer.
    peer.BindAddress(Loopback(platform::udp::LocalPort(remote)), &socket);
    Received got;
    peer.SetReceiver(Received::Take, &got);

    // The largest datagram IPv4 carries.
    Bytes big(65507);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(platform::udp::SendTo(remote, big.data(), big.size(),
                                    Loopback(platform::udp::LocalPort(socket.Handle()))),
              static_cast<long>(big.size()));
    // ReceiveOne does not wait; it returns false when nothing is queued (see below). So the test
    // waits for readability first.
    ASSERT_TRUE(platform::udp::WaitReadable(socket.Handle(), 30000));
    EXPECT_TRUE(socket.ReceiveOne());
    ASSERT_EQ(got.datagrams.size(), 1u);
    EXPECT_EQ(got.datagrams[0], big);
    EXPECT_FALSE(socket.ReceiveOne());  // nothing more waiting

    const Bytes hello = {'h', 'i'};
    EXPECT_TRUE(peer.Send(hello.data(), hello.size()));
    ASSERT_TRUE(platform::udp::WaitReadable(remote, 30000));
    uint8_t buffer[16];
    SocketAddress from{};
    EXPECT_EQ(platform::udp::ReceiveFrom(remote, buffer, sizeof buffer, &from), 2);
    // The reply comes from the bound socket's own port, which shows that peer.Send goes out
    // through that socket.
    EXPECT_EQ(platform::udp::NetworkToHost16(from.port), platform::udp::LocalPort(socket.Handle()));
    platform::udp::Close(remote);
}

// The platform read gives the full 20 bytes as its result even into a 10-byte buffer. UDPSocket
// relies on this to spot oversized datagrams, and FakeSource copies it. A null sender pointer is
// accepted.
TEST(UdpTransport, TheSocketReportsTheFullLengthOfADatagramThatDidNotFit) {
    const int a = platform::udp::Open();
    const int b = platform::udp::Open();
    ASSERT_NE(a, platform::udp::kInvalid);
    ASSERT_NE(b, platform::udp::kInvalid);
    const Bytes twenty(20, 7);
    ASSERT_EQ(platform::udp::SendTo(a, twenty.data(), twenty.size(),
                                    Loopback(platform::udp::LocalPort(b))),
              20);
    ASSERT_TRUE(platform::udp::WaitReadable(b, 30000));
    uint8_t small[10];
    EXPECT_EQ(platform::udp::ReceiveFrom(b, small, sizeof small, nullptr), 20);
    platform::udp::Close(a);
    platform::udp::Close(b);
}

TEST(UdpTransport, BindingMovesAPeerAndAnUnresolvedPeerSendsNothing) {
    // Lookup is switched on only for this test. It is stopped and switched off again at the end.
    online::SetHostLookupEnabled(true);
    UDPSocket first, second;
    first.Open();
    second.Open();
    UDPPeer peer;
    // Binding by host name puts the peer in the socket's peer list. The second bind, with the name
    // in capitals, also resolves.
    EXPECT_TRUE(peer.Bind("localhost", 5251, &first));
    EXPECT_EQ(first.PeerCount(), 1);
    EXPECT_TRUE(peer.Bind("LOCALHOST", 5252, &second));
    // Rebinding to another socket takes the peer out of the first socket's list.
    EXPECT_EQ(first.PeerCount(), 0);
    EXPECT_EQ(second.PeerCount(), 1);
    EXPECT_EQ(peer.Socket(), &second);
    EXPECT_EQ(platform::udp::NetworkToHost16(peer.Address().port), 5252);

    // A host that does not resolve leaves the peer without an address.
    auto previous = online::SetHostResolver([](const std::string&, uint8_t*) { return 0; });
    EXPECT_FALSE(peer.Bind("nowhere.test", 5251, &second));
    online::SetHostResolver(previous);
    // The failed bind also clears the address the peer had from the earlier successful bind.
    EXPECT_FALSE(peer.HasAddress());
    const uint8_t byte = 1;
    EXPECT_FALSE(peer.Send(&byte, 1));

    // Detach removes the peer from its socket; sending still fails.
    peer.Detach();
    EXPECT_EQ(second.PeerCount(), 0);
    EXPECT_FALSE(peer.Send(&byte, 1));
    online::StopHostLookup();
    online::SetHostLookupEnabled(false);
}

// A socket that was never opened reads nothing. Opening it a second time leaves it open, and
// Shutdown closes it.
TEST(UdpTransport, AClosedSocketReadsNothingAndAReconnectOpensAfresh) {
    UDPSocket socket;
    EXPECT_FALSE(socket.ReceiveOne());
    socket.Open();
    ASSERT_TRUE(socket.IsOpen());
    socket.Open();
    EXPECT_TRUE(socket.IsOpen());
    socket.Shutdown();
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_FALSE(socket.ReceiveOne());
}

}  // namespace
