// Transfer throughput over loopback: an HTTP download through the transfer
// layer against the curl program on the same server and file, and the TCP
// data buffer against a raw socket copy on an epoll loop.
#include "patcher/support/internet_transfer.h"
#include "patcher/support/tcp_buffer.h"
#include "platform/event_loop.h"
#include "platform/process.h"
#include "platform/socket.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// VELMAR_BENCH_MIB sets the HTTP file size (default 1024 MiB).
uint64_t HttpBytes() {
    // The variable is read as decimal MiB and shifted left by 20. When it is unset, the size is
    // 1024 MiB = 1073741824 bytes, and text that is not a number gives 0.
    const char* text = std::getenv("VELMAR_BENCH_MIB");
    return (text ? std::strtoull(text, nullptr, 10) : 1024ull) << 20;
}

// Counts what it is given and keeps nothing.
class CountingBuffer : public BorinDataBuffer {
public:
    // Size and position both equal the total written, as if every write appended. SetPosition is
    // accepted and does nothing.
    uint64_t GetSize() override { return size_; }
    BorinResult SetSize(uint64_t size) override {
        size_ = size;
        return BORINRESULT_OK;
    }
    uint64_t GetPosition() override { return size_; }
    BorinResult SetPosition(uint64_t) override { return BORINRESULT_OK; }
    BorinResult Write(const void*, uint32_t count) override {
        size_ += count;
        return BORINRESULT_OK;
    }
    // Nothing is stored, so any read reports end of data.
    BorinResult Read(void*, uint32_t) override { return BORINRESULT_END_OF_DATA; }

private:
    uint64_t size_ = 0;
};

struct HttpServer;
struct HttpServer {
    std::filesystem::path dir;
    platform::Process process;
    uint16_t port = 0;

    // Makes a temporary folder and creates big.bin empty. resize_file then extends it with zeros
    // to HttpBytes().
    HttpServer() {
        dir = std::filesystem::temp_directory_path() /
              ("velmar-bench-" + std::to_string(std::rand()));
        std::filesystem::create_directories(dir / "root");
        {
            std::FILE* f = std::fopen((dir / "root" / "big.bin").c_str(), "wb");
            std::fclose(f);
        }
        std::filesystem::resize_file(dir / "root" / "big.bin", HttpBytes());
        platform::ProcessStartOptions options;
        options.captureOutput = true;
        options.searchPath = true;
        platform::StartProcess({"python3", std::string(VELMAR_TEST_DATA) + "/../peers/http_peer.py",
                                "--root", (dir / "root").string()},
                               options, process);
        std::string line;
        char c;
        // Takes the first line of the peer's output. Only "READY <port>" sets port, which
        // otherwise stays 0.
        while (process.ReadOutput(&c, 1) == 1 && c != '\n')
            line += c;
        if (line.rfind("READY ", 0) == 0)
            port = static_cast<uint16_t>(std::stoi(line.substr(6)));
        // One untimed pass so that neither contender pays for a cold server.
        CountingBuffer warm;
        DownloadUrl(Url(), warm, 0, nullptr);
    }
    // Kills the server, waits up to 5000, then removes the folder. The error_code overload means a
    // failed removal does not throw.
    ~HttpServer() {
        process.Kill();
        process.Wait(5000);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/big.bin"; }
};

// Built on the first call, which comes before any timed loop, so creating the file and the warm-up
// pass are never timed.
HttpServer& Server() {
    static HttpServer server;
    return server;
}

void BM_HttpDownloadUrl(benchmark::State& state) {
    const std::string url = Server().Url();
    for (auto _ : state) {
        CountingBuffer sink;
        // Fails on a nonzero result, or when the number of bytes counted differs from the file
        // size.
        if (DownloadUrl(url, sink, 0, nullptr) != 0 || sink.GetSize() != HttpBytes())
            state.SkipWithError("download failed");
    }
    // Three iterations of the default size report 3 × 1073741824 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * HttpBytes()));
}
BENCHMARK(BM_HttpDownloadUrl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_HttpCurlProgram(benchmark::State& state) {
    const std::string url = Server().Url();
    for (auto _ : state) {
        platform::ProcessStartOptions options;
        options.searchPath = true;
        platform::Process curl;
        platform::ProcessStatus status;
        // curl writes to /dev/null, so both contenders discard the data. A nonzero exit code
        // counts as failure.
        if (!platform::StartProcess({"curl", "-s", "-o", "/dev/null", url}, options, curl) ||
            !curl.Wait(-1, &status) || status.code != 0)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * HttpBytes()));
}
BENCHMARK(BM_HttpCurlProgram)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 256 MiB = 268435456 bytes per connection.
constexpr uint64_t kTcpBytes = 256ull << 20;

// A loopback listener whose accepted side sends kTcpBytes as fast as it can.
struct Sender {
    int listener = -1;
    uint16_t port = 0;
    std::thread thread;

    // Binds the listener on loopback to port 0, so the system picks a free port, which
    // LocalAddress reads back. The sending thread starts at once and waits for one client.
    Sender() {
        int error = 0;
        uint32_t address = 0;
        listener = platform::socket::CreateTcp(&error);
        platform::socket::Bind(listener, 0x7F000001, 0, 0);
        platform::socket::Listen(listener, 4);
        platform::socket::LocalAddress(listener, &address, &port);
        thread = std::thread([this] { Run(); });
    }
    // join blocks until Run has sent everything or stopped on an error.
    ~Sender() {
        thread.join();
        platform::socket::Close(listener);
    }
    void Run() {
        platform::EventLoop loop;
        int tag = 0;
        loop.Watch(listener, platform::EventLoop::kReadable, &tag);
        platform::EventLoop::Event events[4];
        int fd = -1;
        // Accept returns nonzero while no client is waiting. Each retry first waits up to 100 for
        // the listener to become readable.
        while (platform::socket::Accept(listener, &fd, nullptr, nullptr) != 0)
            loop.Wait(events, 4, 100);
        loop.Unwatch(listener);
        // From here on, the loop waits on the accepted socket becoming writable instead of on the
        // listener.
        loop.Watch(fd, platform::EventLoop::kWritable, &tag);
        std::vector<char> block(1 << 20, 'x');
        uint64_t left = kTcpBytes;
        // Sends in 1 MiB blocks. A would-block result waits for room, and any other nonpositive
        // result ends sending early.
        while (left > 0) {
            long n =
                platform::socket::Send(fd, block.data(), std::min<uint64_t>(left, block.size()));
            if (n > 0)
                left -= static_cast<uint64_t>(n);
            else if (n == -platform::socket::ErrorWouldBlock())
                loop.Wait(events, 4, 100);
            else
                break;
        }
        loop.Unwatch(fd);
        platform::socket::Shutdown(fd, 1);
        platform::socket::Close(fd);
    }
};

// Each iteration builds a new Sender, so the thread start, connection and accept all fall inside
// the timed region.
void BM_TcpBufferRead(benchmark::State& state) {
    const uint32_t block = static_cast<uint32_t>(state.range(0));
    std::vector<char> bytes(block);
    for (auto _ : state) {
        Sender sender;
        BorinDataBufferTCP tcp;
        if (tcp.Connect(SocketEndpoint{0x7F000001, sender.port}) != BORINRESULT_OK) {
            state.SkipWithError("connect failed");
            break;
        }
        // Both block sizes divide 256 MiB evenly: 16384 reads of 16 KiB, or 1024 reads of 256 KiB.
        for (uint64_t got = 0; got < kTcpBytes; got += block)
            if (tcp.Read(bytes.data(), block) != BORINRESULT_OK) {
                state.SkipWithError("read failed");
                break;
            }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTcpBytes));
}
BENCHMARK(BM_TcpBufferRead)
    ->Arg(16 << 10)
    ->Arg(256 << 10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RawSocketRead(benchmark::State& state) {
    const size_t block = static_cast<size_t>(state.range(0));
    std::vector<char> bytes(block);
    for (auto _ : state) {
        Sender sender;
        int error = 0;
        int fd = platform::socket::CreateTcp(&error);
        platform::EventLoop loop;
        int tag = 0;
        // A nonzero Connect result is followed by one wait of up to 1000 for the socket to turn
        // writable. The socket is then watched for reading.
        loop.Watch(fd, platform::EventLoop::kWritable, &tag);
        platform::EventLoop::Event events[4];
        if (platform::socket::Connect(fd, 0x7F000001, sender.port) != 0)
            loop.Wait(events, 4, 1000);
        loop.Watch(fd, platform::EventLoop::kReadable, &tag);
        uint64_t got = 0;
        while (got < kTcpBytes) {
            // got counts the bytes each receive actually returned, so short reads are fine.
            // Would-block waits up to 1000, and zero or an error stops the copy.
            long n = platform::socket::Receive(fd, bytes.data(), block);
            if (n > 0)
                got += static_cast<uint64_t>(n);
            else if (n == -platform::socket::ErrorWouldBlock())
                loop.Wait(events, 4, 1000);
            else
                break;
        }
        loop.Unwatch(fd);
        platform::socket::Close(fd);
        // The copy only counts as complete if exactly kTcpBytes arrived.
        if (got != kTcpBytes)
            state.SkipWithError("short copy");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTcpBytes));
}
BENCHMARK(BM_RawSocketRead)
    ->Arg(16 << 10)
    ->Arg(256 << 10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
