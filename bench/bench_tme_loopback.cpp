// The TME endpoint over loopback UDP against the Python test peer
// (tests/peers/tme_peer.py, piece mode): one message at a time, echoed back,
// beside a raw UDP ping-pong of the same payload sizes to the peer's echo
// port in the same run. The client's own CPU cost of scrambling and of
// reassembling pieces is measured apart, without sockets.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "online/tme_endpoint.h"
#include "online/tme_scrambler.h"
#include "platform/process.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Clock callback handed to the endpoint. The void* context is ignored, and seconds are counted
// from the first call, because the start point is a function-local static set on first use.
double SteadySeconds(void*) {
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point start = Clock::now();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds an IPv4 loopback address on the given port, with the port and address put into network
// byte order through the platform udp helpers.
online::SocketAddress Loopback(int port) {
    online::SocketAddress a{};
    a.family = platform::udp::kFamilyIPv4;
    a.port = platform::udp::HostToNetwork16(static_cast<uint16_t>(port));
    a.address = platform::udp::HostToNetwork32(0x7F000001u);
    return a;
}

// Counts each whole message the endpoint hands up and sums their sizes. The benchmarks watch
// delivered to learn that a message was completely received.
struct CountingEndpoint : online::TMEEndpoint {
    void HandlePacket(online::TMEPacket& packet) override {
        ++delivered;
        bytes += packet.Size();
    }
    uint64_t delivered = 0;
    uint64_t bytes = 0;
};

// One peer process for the whole run.
struct Peer {
    // Reads the peer's output one byte at a time up to the first newline. A line such as "READY
    // 40001 40002" sets tmePort to 40001 and echoPort to 40002. If the start fails or the line has
    // any other form, both ports stay zero, and the benchmarks treat zero as no peer.
    Peer() {
        std::vector<std::string> args = {
            "python3", std::string(VELMAR_TEST_DATA) + "/../peers/tme_peer.py", "--mode", "piece"};
        platform::ProcessStartOptions options;
        options.captureOutput = true;
        options.searchPath = true;
        if (!platform::StartProcess(args, options, process, nullptr))
            return;
        std::string line;
        char c;
        while (process.ReadOutput(&c, 1) == 1 && c != '\n')
            line += c;
        if (line.rfind("READY ", 0) == 0)
            std::sscanf(line.c_str() + 6, "%d %d", &tmePort, &echoPort);
    }
    // Asks the peer to stop with SIGTERM, and kills it only if Wait(5000) does not see it exit.
    ~Peer() {
        if (process.valid()) {
            ::kill(process.pid(), SIGTERM);
            if (!process.Wait(5000))
                process.Kill();
        }
    }
    platform::Process process;
    int tmePort = 0;
    int echoPort = 0;
};

// Starts the peer once, on first use. All four benchmarks share it, and it is stopped at program
// exit.
Peer& ThePeer() {
    static Peer peer;
    return peer;
}

void BM_TmeEcho(benchmark::State& state) {
    Peer& peer = ThePeer();
    if (!peer.tmePort) {
        state.SkipWithError("no peer");
        return;
    }
    online::UDPSocket socket;
    socket.Open();
    online::UDPPeer remote;
    remote.BindAddress(Loopback(peer.tmePort), &socket);
    CountingEndpoint ep;
    ep.SetClock(SteadySeconds, nullptr);
    // Piece mode on this side, to match the peer, which was started with "--mode piece".
    ep.SetPieceMode(1);
    ep.Attach(&remote);
    const Bytes payload(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        // Remembers the count before sending, so the loop below can tell when the echo has been
        // reassembled.
        const uint64_t before = ep.delivered;
        ep.Send(new online::TMEPacket(payload.data(), payload.size()));
        ep.Update();
        // Each round waits up to 100 for the socket to become readable, pulls in what arrived and
        // updates the endpoint. The loop stops once HandlePacket has raised delivered or the link
        // has detached.
        while (ep.delivered == before && ep.IsAttached()) {
            platform::udp::WaitReadable(socket.Handle(), 100);
            socket.ReceiveSome();
            ep.Update();
        }
    }
    // After the link closes, every later iteration skips its wait, so the timings no longer
    // measure echoes.
    if (!ep.IsAttached())
        state.SkipWithError("link closed");
    // kIsRate divides the count by the elapsed time: 10000 iterations in 2 s report 5000 msg/s.
    state.counters["msg/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    ep.Close();
}
BENCHMARK(BM_TmeEcho)->Arg(1024)->Iterations(10000)->UseRealTime();
BENCHMARK(BM_TmeEcho)->Arg(60 * 1024)->Iterations(100)->UseRealTime();

void BM_RawUdpPingPong(benchmark::State& state) {
    Peer& peer = ThePeer();
    if (!peer.echoPort) {
        state.SkipWithError("no peer");
        return;
    }
    const int fd = platform::udp::Open();
    const Bytes payload(static_cast<size_t>(state.range(0)), 0x5A);
    // 70000 bytes is enough for the largest echo, 60 × 1024 = 61440 bytes.
    Bytes buffer(70000);
    for (auto _ : state) {
        platform::udp::SendTo(fd, payload.data(), payload.size(), Loopback(peer.echoPort));
        // Keeps waiting, up to 1000 each time, until a receive returns bytes.
        for (;;) {
            platform::udp::WaitReadable(fd, 1000);
            if (platform::udp::ReceiveFrom(fd, buffer.data(), buffer.size(), nullptr) > 0)
                break;
        }
    }
    platform::udp::Close(fd);
    state.counters["msg/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawUdpPingPong)->Arg(1024)->Iterations(10000)->UseRealTime();
BENCHMARK(BM_RawUdpPingPong)->Arg(60 * 1024)->Iterations(100)->UseRealTime();

// Scrambling one payload (the client does it once per message each way).
void BM_TmeScramble(benchmark::State& state) {
    // The data is scrambled in place, so each pass works on the previous pass's output. The cost
    // does not depend on the contents.
    Bytes data(static_cast<size_t>(state.range(0)), 0x5A);
    const std::string key = "12345678velmar-key";
    uint32_t s = 0;
    for (auto _ : state) {
        online::ScrambleBytes(data.data(), data.size(), key, s);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TmeScramble)->Arg(1024)->Arg(60 * 1024);

// Send discards everything, so anything the endpoint sends back costs nothing and needs no socket.
struct NullPeer : online::UDPPeer {
    bool Send(const uint8_t*, size_t) override { return true; }
};

// Reading one message's pieces and reassembling it, without a socket.
void BM_TmeReassemble(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    // Piece count is the size divided by 1197, rounded up: 1024 gives 1 piece and 61440 gives 52.
    const size_t count = (size + 1196) / 1197;
    std::vector<Bytes> pieces;
    size_t left = size;
    for (size_t i = 0; i < count; ++i) {
        // Spreads the remaining bytes evenly over the remaining pieces. For 61440 bytes in 52
        // pieces, the first piece takes 1181 bytes. The last piece takes everything left, so the
        // sum is exact.
        const size_t n = left / (count - i);
        // Three-byte header. The first byte is stamped with the sequence below, and the third
        // holds the piece index, with 0x80 set on the final piece.
        Bytes p = {0, 0, static_cast<uint8_t>(i | (i + 1 == count ? 0x80 : 0))};
        p.resize(3 + n, 0x5A);
        pieces.push_back(p);
        left -= n;
    }
    NullPeer remote;
    CountingEndpoint ep;
    ep.SetPieceMode(1);
    ep.Attach(&remote);
    // Each round stamps all its pieces with one sequence value, and NextSequence advances it, so
    // every round forms a new message.
    uint8_t seq = 1;
    for (auto _ : state) {
        for (Bytes& p : pieces) {
            p[0] = seq;
            remote.Deliver(p.data(), p.size());
        }
        seq = online::TMEEndpoint::NextSequence(seq);
    }
    // Each round must yield exactly one delivered message.
    if (ep.delivered != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("not reassembled");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TmeReassemble)->Arg(1024)->Arg(60 * 1024);

}  // namespace
