// The TCP data buffer and the completion-port worker underneath it, against
// a scripted peer thread.
#include "patcher/support/tcp_buffer.h"

#include "platform/process.h"
#include "platform/socket.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

SocketEndpoint Loopback(uint16_t port) { return SocketEndpoint{kLoopback, port}; }

// A scripted peer on a thread of its own: it listens on a loopback port,
// accepts one connection and then acts by mode. Kept in-process because an
// interpreter start costs seconds on a loaded machine.
class Peer {
public:
    enum Mode { Split, Close, Silent, Echo };
    explicit Peer(Mode mode) : mode_(mode) {
        int error = 0;
        listener_ = platform::socket::CreateTcp(&error);
        uint32_t address = 0;
        if (listener_ < 0 || platform::socket::Bind(listener_, kLoopback, 0, 0) != 0 ||
            platform::socket::Listen(listener_, 4) != 0 ||
            platform::socket::LocalAddress(listener_, &address, &port_) != 0)
            ADD_FAILURE() << "no listener";
        thread_ = std::thread([this] { Run(); });
    }
    ~Peer() {
        stop_ = true;
        thread_.join();
        platform::socket::Close(connection_);
        platform::socket::Close(listener_);
    }
    uint16_t port() const { return port_; }
    // Split: while held, the rest waits after the first piece.
    void HoldRest(bool hold) { holdRest_ = hold; }

private:
    static void Nap() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
    void SendAll(const uint8_t* bytes, size_t count) {
        while (count > 0 && !stop_) {
            long n = platform::socket::Send(connection_, bytes, count);
            if (n > 0) {
                bytes += n;
                count -= static_cast<size_t>(n);
            } else if (n == -platform::socket::ErrorWouldBlock()) {
                Nap();
            } else {
                return;
            }
        }
    }
    void Run() {
        while (!stop_ && platform::socket::Accept(listener_, &connection_, nullptr, nullptr) != 0)
            Nap();
        if (stop_)
            return;
        if (mode_ == Close) {
            platform::socket::Close(connection_);
            connection_ = -1;
            return;
        }
        if (mode_ == Split) {
            uint8_t bytes[100];
            std::iota(bytes, bytes + 100, 0);
            SendAll(bytes, 60);
            if (holdRest_) {
                while (holdRest_ && !stop_)
                    Nap();
            } else {
                // Only makes the pieces likely to arrive apart: the read
                // that takes them must give every byte either way, so no
                // outcome depends on this pause.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            SendAll(bytes + 60, 40);
        }
        std::vector<uint8_t> chunk(65536);
        while (!stop_) {
            long n = platform::socket::Receive(connection_, chunk.data(), chunk.size());
            if (n > 0 && mode_ == Echo)
                SendAll(chunk.data(), static_cast<size_t>(n));
            else if (n == -platform::socket::ErrorWouldBlock())
                Nap();
            else if (n <= 0)
                return;
        }
    }

    Mode mode_;
    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> holdRest_{false};
    std::thread thread_;
};

// A loopback connection made through the socket manager: 'client' connects
// to 'listener', and Accept hands over the accepting socket (null on failure).
struct AcceptedConnection {
    struct ManagerUse {
        CPSocketManager* manager = AcquireSocketManager(1);
        ~ManagerUse() { ReleaseSocketManager(); }
    } use;  // released after the sockets below
    TCPSocket listener;
    BorinDataBufferTCP client;

    TCPSocket* Accept() {
        if (!listener.Create(*use.manager) ||
            listener.Bind(SocketEndpoint{kLoopback, 0}, 2) != BORINRESULT_OK ||
            listener.Listen(4) != BORINRESULT_OK ||
            client.Connect(Loopback(listener.GetLocalEndpoint().port)) != BORINRESULT_OK)
            return nullptr;
        auto accepted = std::make_unique<TCPSocket>();
        if (!accepted->Create(*use.manager))
            return nullptr;
        IOOperation operation;
        accepted->EnterUserlandOperation(0);
        accepted->StartAccept(listener, operation);
        operation.Wait();
        accepted->LeaveUserlandOperation(0);
        return operation.GetError() == BORINRESULT_OK ? accepted.release() : nullptr;
    }
};

TEST(TcpBuffer, ReadOfPiecesArrivingApartCompletesOnceWithEveryByte) {
    Peer peer(Peer::Split);
    BorinDataBufferTCP tcp;
    ASSERT_EQ(tcp.Connect(Loopback(peer.port())), BORINRESULT_OK);
    EXPECT_TRUE(tcp.IsConnected());
    EXPECT_EQ(tcp.GetRemoteAddress().port, peer.port());
    EXPECT_EQ(tcp.GetLocalAddress().address, kLoopback);
    std::vector<uint8_t> got(100, 0xEE);
    EXPECT_EQ(tcp.Read(got.data(), 100), BORINRESULT_OK);
    EXPECT_EQ(tcp.GetPosition(), 100u);
    std::vector<uint8_t> want(100);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(got, want);
}

TEST(TcpBuffer, PartialReadsStopAfterTheFirstPiece) {
    Peer peer(Peer::Split);
    peer.HoldRest(true);  // on a loaded machine a pause could let both pieces in
    BorinDataBufferTCP tcp;
    ASSERT_EQ(tcp.Connect(Loopback(peer.port())), BORINRESULT_OK);
    tcp.SetPartialReads(true);
    uint8_t got[100];
    EXPECT_EQ(tcp.Read(got, 100), BORINRESULT_PARTIAL);
    EXPECT_EQ(tcp.GetPosition(), 60u);
    EXPECT_EQ(got[59], 59);
    // The rest arrives with the next read.
    peer.HoldRest(false);
    EXPECT_EQ(tcp.Read(got, 40), BORINRESULT_OK);
    EXPECT_EQ(tcp.GetPosition(), 100u);
    EXPECT_EQ(got[0], 60);
}

TEST(TcpBuffer, PeerClosingBeforeTheCountIsCompleteGivesClosed) {
    Peer peer(Peer::Close);
    BorinDataBufferTCP tcp;
    ASSERT_EQ(tcp.Connect(Loopback(peer.port())), BORINRESULT_OK);
    uint8_t got[4];
    EXPECT_EQ(tcp.Read(got, 4), BORINRESULT_CLOSED);
    EXPECT_EQ(tcp.GetPosition(), 0u);
}

TEST(TcpBuffer, ConnectToAPortWithoutListenerIsRefused) {
    // A port that was just free: bind, learn it, close.
    int error = 0;
    int fd = platform::socket::CreateTcp(&error);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform::socket::Bind(fd, kLoopback, 0, 0), 0);
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_EQ(platform::socket::LocalAddress(fd, &address, &port), 0);
    platform::socket::Close(fd);

    BorinDataBufferTCP tcp;
    EXPECT_EQ(tcp.Connect(Loopback(port)), BORINRESULT_REFUSED);
    EXPECT_FALSE(tcp.IsConnected());
}

TEST(TcpBuffer, ConnectedBufferRefusesSecondConnectAndSizeChanges) {
    Peer peer(Peer::Silent);
    BorinDataBufferTCP tcp;
    ASSERT_EQ(tcp.Connect(Loopback(peer.port())), BORINRESULT_OK);
    EXPECT_EQ(tcp.Connect(Loopback(peer.port())), BORINRESULT_NOT_OPEN);
    EXPECT_EQ(tcp.GetSize(), 0u);
    EXPECT_EQ(tcp.SetPosition(0), BORINRESULT_NOT_SUPPORTED);
    EXPECT_EQ(tcp.SetSize(10), BORINRESULT_NOT_SUPPORTED);
    uint8_t byte = 0;
    EXPECT_EQ(tcp.Read(&byte, 0), BORINRESULT_OK);
    EXPECT_EQ(tcp.Write(&byte, 0), BORINRESULT_OK);
    tcp.Disconnect(false);
    EXPECT_FALSE(tcp.IsConnected());
}

TEST(TcpBuffer, ImmediateDisconnectFromAnotherThreadReleasesABlockedRead) {
    // The reading side is an accepted socket handed to the buffer, so that
    // the closer can see the read under way instead of guessing its start.
    AcceptedConnection connection;
    TCPSocket* accepted = connection.Accept();
    ASSERT_NE(accepted, nullptr);
    BorinDataBufferTCP& silent = connection.client;
    BorinDataBufferTCP tcp(accepted);

    // Half of what the read wants is there: once the worker has taken it from
    // the socket, the read is under way and waits for the rest.
    ASSERT_EQ(silent.Write("12345", 5), BORINRESULT_OK);
    const int fd = accepted->GetHandle();
    std::thread closer([&tcp, fd] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int queued = 5;
        while ((ioctl(fd, FIONREAD, &queued) != 0 || queued > 0) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        tcp.Disconnect(true);
    });
    uint8_t got[10];
    EXPECT_EQ(tcp.Read(got, 10), BORINRESULT_CLOSED);
    closer.join();
    EXPECT_FALSE(tcp.IsConnected());
    // The socket is gone: later transfers find nothing open.
    EXPECT_EQ(tcp.Read(got, 10), BORINRESULT_NOT_OPEN);
    EXPECT_EQ(tcp.Write(got, 10), BORINRESULT_NOT_OPEN);
}

TEST(TcpBuffer, SilentPeerEndsTheReadAfterTheReceiveTimeout) {
    Peer peer(Peer::Silent);
    SetSocketReceiveTimeout(std::chrono::milliseconds(300));
    BorinDataBufferTCP tcp;
    ASSERT_EQ(tcp.Connect(Loopback(peer.port())), BORINRESULT_OK);
    uint8_t got[10];
    EXPECT_EQ(tcp.Read(got, 10), BORINRESULT_NETWORK_ERROR);
    SetSocketReceiveTimeout(std::chrono::milliseconds(120000));
}

TEST(TcpBuffer, OneThreadWritesWhileAnotherReads) {
    Peer peer(Peer::Echo);
    BorinDataBufferTCP tcp;
    ASSERT_EQ(tcp.Connect(Loopback(peer.port())), BORINRESULT_OK);
    std::vector<uint8_t> sent(3 << 20);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    BorinResult wrote = 99;
    std::thread writer([&] { wrote = tcp.Write(sent.data(), static_cast<uint32_t>(sent.size())); });
    std::vector<uint8_t> back(sent.size());
    EXPECT_EQ(tcp.Read(back.data(), static_cast<uint32_t>(back.size())), BORINRESULT_OK);
    writer.join();
    EXPECT_EQ(wrote, BORINRESULT_OK);
    EXPECT_TRUE(back == sent);
}

TEST(TcpBuffer, AcceptedSocketServesAConnection) {
    AcceptedConnection connection;
    TCPSocket* accepted = connection.Accept();
    ASSERT_NE(accepted, nullptr);
    BorinDataBufferTCP& client = connection.client;
    EXPECT_EQ(accepted->GetRemoteEndpoint().port, client.GetLocalAddress().port);

    BorinDataBufferTCP server(accepted);
    EXPECT_TRUE(server.IsConnected());
    EXPECT_EQ(client.Write("ping", 4), BORINRESULT_OK);
    char got[4];
    EXPECT_EQ(server.Read(got, 4), BORINRESULT_OK);
    EXPECT_EQ(std::string(got, 4), "ping");
    // A graceful end on one side is the end of the stream on the other.
    server.Disconnect(false);
    EXPECT_EQ(client.Read(got, 1), BORINRESULT_CLOSED);
}

TEST(TcpBuffer, SharedManagerKeepsTheFirstWorkerCount) {
    CPSocketManager* first = AcquireSocketManager(1);
    CPSocketManager* second = AcquireSocketManager(4);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->GetThreadCount(), 1u);
    ReleaseSocketManager();
    ReleaseSocketManager();
}

TEST(TcpBuffer, OperationKindNamesAndErrorMapping) {
    EXPECT_STREQ(IOOperation::GetKindName(IOOperation::IO_TCP_StartRead), "IO_TCP_StartRead");
    EXPECT_STREQ(IOOperation::GetKindName(10), "IO_TCP_Disconnect");
    EXPECT_STREQ(IOOperation::GetKindName(11), "IO_UNKNOWN");
    EXPECT_EQ(MapSocketError(0), BORINRESULT_OK);
    WinsockSession session;
    EXPECT_TRUE(session.Startup(2, 2));
    EXPECT_FALSE(WinsockSession().Startup(3, 0));
}

// Broken thread rules end the process with the assertion of the rule (in a
// child, which also writes its crash report into a scratch folder).
TEST(TcpBuffer, BrokenThreadRulesEndTheProcess) {
    struct Case {
        const char* mode;
        const char* assertion;
    } cases[] = {
        {"two-readers", "Assertion failed: wasThreadID == -1 || wasThreadID == myThreadID"},
        {"from-worker", "Assertion failed: IsInUserlandThread()"},
    };
    for (const Case& c : cases) {
        testutil::ScratchDir dir;
        platform::ProcessStartOptions options;
        options.captureOutput = true;
        options.workingDirectory = dir.str();
        platform::Process child;
        ASSERT_TRUE(platform::StartProcess(
            {std::string(VELMAR_TEST_BIN_DIR) + "/tcp_two_readers", c.mode}, options, child));
        std::string output;
        char chunk[4096];
        long n;
        while ((n = child.ReadOutput(chunk, sizeof chunk)) > 0)
            output.append(chunk, static_cast<size_t>(n));
        platform::ProcessStatus status;
        ASSERT_TRUE(child.Wait(30000, &status));
        EXPECT_TRUE(status.signalled) << c.mode << output;
        EXPECT_NE(output.find(c.assertion), std::string::npos) << c.mode << output;
    }
}

}  // namespace
