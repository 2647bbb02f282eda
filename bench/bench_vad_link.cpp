// The daemon link over loopback against a minimal echo daemon: small
// transactions (median round trip) and one large reply (throughput), each
// beside a raw socket ping-pong of the same frame sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/daemon_link.h"
#include "assetdb/ownership_block.h"
#include "assetdb/transactions.h"
#include "engine/kernel/shared_memory.h"
#include "foundation/data/tbuffer.h"
#include "foundation/data/user_data_paths.h"
#include "platform/file_system.h"
#include "platform/process_info.h"
#include "platform/tcp_socket.h"

namespace {

// Each of the single timed rounds runs this many transactions and times each one separately. The
// median is therefore taken over this many samples.
constexpr int kSmallTransactions = 100000;
// The link refuses frames above 256 MiB, so the large reply is that size.
constexpr uint32_t kLargeReply = 256u << 20;
// Request codes. kLarge makes Serve reply with a filler buffer whose length is given in the
// request payload. kEcho is simply a code that takes Serve's echo path.
constexpr int32_t kEcho = 2, kLarge = 3;

// Loops because one receive may return fewer bytes than asked. A result of 0 (peer closed) or a
// negative result (error) gives false, with dst partly filled. When n is 0, it returns true
// without receiving.
bool ReadAll(int fd, void* dst, size_t n) {
    auto* p = static_cast<uint8_t*>(dst);
    while (n > 0) {
        const int64_t got = platform::tcp::receive(fd, p, n);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Mirror of ReadAll for sending. A send that reports 0 or fewer bytes ends the loop with false,
// and the rest of src stays unsent.
bool WriteAll(int fd, const void* src, size_t n) {
    auto* p = static_cast<const uint8_t*>(src);
    while (n > 0) {
        const int64_t sent = platform::tcp::send(fd, p, n);
        if (sent <= 0)
            return false;
        p += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// Answers the handshake, then echoes each request's payload as its reply;
// request kLarge asks for a reply of the length in its payload.
void Serve(int fd) {
    // Disables Nagle's algorithm so that small replies leave at once instead of being held back to
    // be merged.
    platform::tcp::set_no_delay(fd);
    int32_t head[5];
    std::vector<uint8_t> path;
    // The handshake is five 32-bit words, and the last one gives the length of a path that
    // follows. Lengths outside 0..4096 drop the connection. The raw benchmarks send 0, so no path
    // bytes follow.
    if (!ReadAll(fd, head, sizeof head) || head[4] < 0 || head[4] > 4096)
        return;
    path.resize(static_cast<size_t>(head[4]));
    // The handshake is answered with a single tag word once the whole path has been read.
    const int32_t answer = VADTag("VADD");
    if (!ReadAll(fd, path.data(), path.size()) || !WriteAll(fd, &answer, 4))
        return;
    // payload is sized to the 4096-byte limit and reused for every request. large is kept between
    // requests and refilled only when a different length is asked for, so repeated 256 MiB replies
    // do not allocate again.
    std::vector<uint8_t> payload(4096), large;
    for (;;) {
        int32_t code;
        // A request is a code word, then a word that Serve copies into its reply, then the payload
        // length, then the payload. The goodbye code or a closed socket ends the loop.
        if (!ReadAll(fd, &code, 4) || code == kVADGoodbye)
            break;
        int32_t rest[2];
        if (!ReadAll(fd, rest, 8) || rest[1] < 0 || rest[1] > 4096 ||
            !ReadAll(fd, payload.data(), size_t(rest[1])))
            break;
        if (code == kLarge) {
            uint32_t n;
            // The reply length is taken from the payload's first four bytes. The raw large
            // benchmark sends exactly 4 payload bytes holding kLargeReply.
            std::memcpy(&n, payload.data(), 4);
            if (large.size() != n)
                large.assign(n, 0x5A);
            // 256 MiB is 268435456, which still fits a positive int32 in the header's length word.
            const int32_t reply[3] = {VADTag("repl"), rest[0], static_cast<int32_t>(n)};
            if (!WriteAll(fd, reply, sizeof reply) || !WriteAll(fd, large.data(), n))
                break;
        } else {
            // Header and echoed payload are copied into one frame so that a single write sends
            // them. An 8-byte payload gives 12 + 8 = 20 bytes, which is the five words the raw
            // ping-pong reads back.
            uint8_t frame[12 + 4096];
            const int32_t reply[3] = {VADTag("repl"), rest[0], rest[1]};
            std::memcpy(frame, reply, 12);
            std::memcpy(frame + 12, payload.data(), size_t(rest[1]));
            if (!WriteAll(fd, frame, 12 + size_t(rest[1])))
                break;
        }
    }
    // Reached on goodbye, on a closed peer or on a malformed frame. The handshake failures return
    // earlier without closing.
    platform::tcp::close(fd);
}

// Sets up a scratch install folder, a loopback listener whose acceptor thread runs Serve on a
// detached thread per connection, and a shared-memory block through which the link finds the port.
struct EchoDaemon {
    EchoDaemon() {
        // The process id in the name keeps concurrent benchmark runs from sharing a folder.
        folder = "/tmp/velmar-bench-vad-" + std::to_string(platform::CurrentProcessId());
        if (platform::fs::make_directory(folder + "/install/UserData", true) != 0)
            std::abort();
        // port starts at 0. Whatever it holds after this call is what gets published in the block
        // and what the raw benchmarks connect to.
        listener = platform::tcp::listen_loopback(port, 8);
        // Loops until accept fails, which the destructor brings about by shutting down and closing
        // the listener.
        acceptor = std::thread([this] {
            for (;;) {
                const int fd = platform::tcp::accept(listener);
                if (fd < 0)
                    return;
                std::thread(Serve, fd).detach();
            }
        });
        // Publish the port as a daemon would; the owner word names a live
        // process other than this one (init), as the link expects.
        char mutex[260];
        // Derives the block's names from the database path under the install folder. memoryName is
        // the name the block is created with below.
        VADOwnershipBlockNames((folder + "/install/userdata/assets.vdx").c_str(), mutex,
                               memoryName);
        // The block stays mapped for as long as this object lives, since the link reads the port
        // from it when it opens.
        block = std::make_unique<Nimb::SharedMemory>(memoryName, 36);
        block->ProcessAttach();
        auto* w = static_cast<VADOwnershipWords*>(block->Data());
        *w = {1, 1, -1, 0, 3, 1, 0, 0, port};
        // Points the link at the scratch install, so that VADOpenDatabase looks there for the
        // database and its block.
        StoreInstallPath(Nimb::File::Path((folder + "/install").c_str()));
    }
    // Shutting the listener down before closing it wakes the blocked accept so the acceptor can be
    // joined. Serve threads are detached and are not waited for.
    ~EchoDaemon() {
        platform::tcp::shutdown_both(listener);
        platform::tcp::close(listener);
        acceptor.join();
        (void)platform::fs::remove_tree(folder);  // scratch clean-up
    }
    std::string folder;
    uint16_t port = 0;
    int listener = -1;
    std::thread acceptor;
    char memoryName[260];
    std::unique_ptr<Nimb::SharedMemory> block;
};

// Function-local static: it is built on first use by whichever benchmark runs first and torn down
// at exit. The link benchmarks call it before opening so the block already exists.
EchoDaemon& Daemon() {
    static EchoDaemon daemon;
    return daemon;
}

// nth_element reorders v in place and puts the middle element at index size/2. For an even count
// this is the upper middle; with 4 samples it returns the third smallest. v must not be empty.
double Median(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

void BM_LinkSmallTransactions(benchmark::State& state) {
    Daemon();
    VADOpenOptions options;
    options.flags[2] = options.flags[3] = 0;
    if (!VADOpenDatabase(options)) {
        state.SkipWithError("no link");
        return;
    }
    std::vector<double> times;
    times.reserve(kSmallTransactions);
    Nimb::DynamicBuffer requestStorage(0, 512), replyStorage(0, 512);
    TBuffer request(&requestStorage, false), reply(&replyStorage, false);
    // The request carries two int32 words, the same 8 payload bytes that the raw ping-pong sends
    // as {1, 2}.
    request.WriteInt32(1);
    request.WriteInt32(2);
    for (auto _ : state) {
        for (int i = 0; i < kSmallTransactions; ++i) {
            // The request is rewound and the reply cleared before each transaction, so every round
            // trip sends and receives a frame of the same size.
            request.Rewind();
            reply.Clear();
            // Only the transaction itself is timed, per call, so the reported figure is a median
            // rather than the framework's mean.
            const auto t0 = std::chrono::steady_clock::now();
            if (!VADTransact(kEcho, request, reply, nullptr, nullptr, false)) {
                state.SkipWithError("transaction failed");
                break;
            }
            times.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
    }
    state.counters["median_us"] = Median(times);
    VADCloseDatabase();
}

void BM_RawSmallPingPong(benchmark::State& state) {
    const int fd = platform::tcp::open_stream();
    platform::tcp::connect(fd, platform::tcp::kLoopback, Daemon().port, 5000);
    platform::tcp::set_no_delay(fd);
    // Path length 0 in the last word, so Serve reads no path before answering.
    const int32_t hello[5] = {VADTag("VADC"), 370, 57898, 1, 0};
    int32_t answer;
    WriteAll(fd, hello, sizeof hello);
    ReadAll(fd, &answer, 4);
    std::vector<double> times;
    times.reserve(kSmallTransactions);
    for (auto _ : state) {
        for (int i = 0; i < kSmallTransactions; ++i) {
            // Code, a request id that changes each time, payload length 8, then the payload {1,
            // 2}. The reply is the 12-byte header plus the 8 echoed bytes.
            const int32_t frame[5] = {kEcho, i + 1, 8, 1, 2};
            int32_t back[5];
            const auto t0 = std::chrono::steady_clock::now();
            if (!WriteAll(fd, frame, sizeof frame) || !ReadAll(fd, back, sizeof back)) {
                state.SkipWithError("ping-pong failed");
                break;
            }
            times.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
    }
    state.counters["median_us"] = Median(times);
    // Goodbye makes Serve leave its loop and close its end of the connection.
    const int32_t goodbye = kVADGoodbye;
    WriteAll(fd, &goodbye, 4);
    platform::tcp::close(fd);
}

void BM_LinkLargeReply(benchmark::State& state) {
    Daemon();
    VADOpenOptions options;
    options.flags[2] = options.flags[3] = 0;
    if (!VADOpenDatabase(options)) {
        state.SkipWithError("no link");
        return;
    }
    Nimb::DynamicBuffer requestStorage(0, 512), replyStorage(0, 512);
    TBuffer request(&requestStorage, false), reply(&replyStorage, false);
    // The payload is the wanted reply length, which Serve reads from its first four bytes.
    request.WriteInt32(static_cast<int32_t>(kLargeReply));
    // One reply before the timed rounds, so that the reply buffer's pages are
    // touched already, as the raw reference's buffer is.
    request.Rewind();
    if (!VADTransact(kLarge, request, reply, nullptr, nullptr, false)) {
        state.SkipWithError("large reply failed");
        return;
    }
    for (auto _ : state) {
        request.Rewind();
        reply.Clear();
        if (!VADTransact(kLarge, request, reply, nullptr, nullptr, false) ||
            replyStorage.GetLength() != kLargeReply) {
            state.SkipWithError("large reply failed");
            break;
        }
    }
    // Lets the framework report bytes per second, e.g. 4 iterations × 256 MiB divided by the
    // measured time.
    state.SetBytesProcessed(int64_t(state.iterations()) * kLargeReply);
    VADCloseDatabase();
}

void BM_RawLargeReply(benchmark::State& state) {
    const int fd = platform::tcp::open_stream();
    platform::tcp::connect(fd, platform::tcp::kLoopback, Daemon().port, 5000);
    platform::tcp::set_no_delay(fd);
    const int32_t hello[5] = {VADTag("VADC"), 370, 57898, 1, 0};
    int32_t answer;
    WriteAll(fd, hello, sizeof hello);
    ReadAll(fd, &answer, 4);
    // Allocated once outside the timed loop and reused, so every round writes into pages that were
    // already touched.
    std::vector<uint8_t> into(kLargeReply);
    for (auto _ : state) {
        // Code, request id 1, payload length 4, and the payload itself, which is the reply length
        // Serve should send.
        const int32_t frame[4] = {kLarge, 1, 4, static_cast<int32_t>(kLargeReply)};
        int32_t head[3];
        if (!WriteAll(fd, frame, sizeof frame) || !ReadAll(fd, head, sizeof head) ||
            !ReadAll(fd, into.data(), kLargeReply)) {
            state.SkipWithError("raw large reply failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLargeReply);
    const int32_t goodbye = kVADGoodbye;
    WriteAll(fd, &goodbye, 4);
    platform::tcp::close(fd);
}

// One iteration each for the small runs, since each iteration already holds 100000 timed
// transactions. The large runs take four iterations of 256 MiB each.
BENCHMARK(BM_LinkSmallTransactions)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSmallPingPong)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkLargeReply)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawLargeReply)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
