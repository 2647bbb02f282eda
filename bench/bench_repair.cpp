// Repair client throughput, each against a reference in the same run:
//   a cold scan of a tree (every segment read and checksummed) against the
//   cksum program over the same files;
//   a warm scan with a valid cache against find -printf '%s %T@';
//   1 GiB of changed segments received and written over loopback against a
//   raw socket copy of the same bytes into the same files.
// VELMAR_BENCH_MIB sets the cold tree's size (default 2048 MiB).
#include "patcher/app/file_tree_summary.h"
#include "patcher/app/repair_client.h"
#include "patcher/support/file_buffer.h"
#include "platform/codepage.h"
#include "platform/event_loop.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/socket.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// A set-up that cannot write its files would measure nothing: stop at once.
void Require(bool ok, const char* what) {
    // Aborts instead of skipping, because a half-built tree would distort every benchmark that
    // uses it.
    if (!ok) {
        std::fprintf(stderr, "bench_repair: %s failed\n", what);
        std::abort();
    }
}

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint64_t kFileMiB = 32;
// 1 GiB, the payload the server sends in both receive benchmarks.
constexpr uint64_t kReceiveBytes = 1ull << 30;

// Unlike the patcher bench, this value stays in MiB. The caller shifts it or divides it as needed.
uint64_t ColdMiB() {
    const char* text = std::getenv("VELMAR_BENCH_MIB");
    return text ? std::strtoull(text, nullptr, 10) : 2048ull;
}

std::u16string Wide(const std::string& path) { return platform::Utf8ToUtf16(path); }

void Fill(std::vector<char>& block, uint32_t seed) {
    // Mixing the seed gives each file its own deterministic xorshift stream. The +1 makes seed 0
    // start at 1, because a xorshift state of zero would stay zero forever.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& c : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
}

// Runs a program to its end with its output discarded.
bool RunQuiet(const std::vector<std::string>& argv) {
    platform::ProcessStartOptions options;
    options.searchPath = true;
    // Output is captured and then drained below, so the child does not block writing to a full
    // pipe while this process waits for it to exit.
    options.captureOutput = true;
    platform::Process process;
    if (!platform::StartProcess(argv, options, process))
        return false;
    char sink[65536];
    while (process.ReadOutput(sink, sizeof sink) > 0) {
    }
    platform::ProcessStatus status;
    // Succeeds only when the child exits normally with code 0. A signal or a nonzero code counts
    // as failure.
    return process.Wait(-1, &status) && status.exited && status.code == 0;
}

struct Trees {
    std::string dir;
    std::string cold;  // large files
    std::string warm;  // many small files
    std::vector<std::string> coldFiles;
    // The serialized summary of the warm tree, produced by one scan at construction. BM_WarmScan
    // writes it out as a valid cache file.
    BorinDataBufferMemoryDynamic warmCache;

    // Builds both trees once. Construction happens through Shared(), which each benchmark calls
    // before its timing loop, so the build time is never measured.
    Trees() {
        Require(platform::fs::make_temp_directory("velmar-bench-repair-", dir) == 0, "temp folder");
        cold = dir + "/cold";
        warm = dir + "/warm";
        std::vector<char> block(kFileMiB << 20);
        // Creates ColdMiB()/32 files of 32 MiB each, spread over folders d0 to d7. For example,
        // 2048 MiB gives 64 files, and any remainder below 32 MiB is dropped.
        for (uint64_t i = 0; i < ColdMiB() / kFileMiB; ++i) {
            std::string folder = cold + "/d" + std::to_string(i % 8);
            Require(platform::fs::make_directory(folder, true) == 0, "folder");
            std::string path = folder + "/f" + std::to_string(i) + ".bin";
            // Seeding with the file index makes every file's contents different.
            Fill(block, static_cast<uint32_t>(i));
            int fd = platform::fs::open(
                path, platform::fs::kWrite | platform::fs::kCreate | platform::fs::kTruncate);
            Require(platform::fs::write(fd, block.data(), block.size()) == int64_t(block.size()),
                    "write");
            Require(platform::fs::close(fd) == 0, "close");
            coldFiles.push_back(path);
        }
        std::string small(200, 's');
        // Creates 20000 files in d(i%100)/e(i%7). Because 100 and 7 share no factor, this makes
        // 700 distinct folders. The file sizes cycle from 1 to 200 bytes.
        for (int i = 0; i < 20000; ++i) {
            std::string folder =
                warm + "/d" + std::to_string(i % 100) + "/e" + std::to_string(i % 7);
            Require(platform::fs::make_directory(folder, true) == 0, "folder");
            int fd = platform::fs::open(
                folder + "/f" + std::to_string(i) + ".txt",
                platform::fs::kWrite | platform::fs::kCreate | platform::fs::kTruncate);
            Require(platform::fs::write(fd, small.data(), static_cast<size_t>(i % 200) + 1) ==
                        int64_t(i % 200) + 1,
                    "write");
            Require(platform::fs::close(fd) == 0, "close");
        }
        // The results of Scan and Write are ignored, so an empty cache would go unnoticed until
        // BM_WarmScan runs.
        FileTreeSummary summary;
        (void)summary.Scan(Wide(warm), {});
        (void)summary.Write(warmCache);
    }
    // Runs at static destruction and removes every tree and scratch folder under dir.
    ~Trees() { (void)platform::fs::remove_tree(dir); }  // scratch clean-up
};

Trees& Shared() {
    static Trees trees;
    return trees;
}

void BM_ColdScan(benchmark::State& state) {
    Trees& trees = Shared();
    for (auto _ : state) {
        FileTreeSummary summary;
        (void)summary.Scan(Wide(trees.cold), {});
        // Expects one segment per 4 MiB of the requested size. A size that is not a multiple of 32
        // fails here: for example, 100 MiB writes 3 files (96 MiB, 24 segments), but 25 are
        // expected.
        if (summary.Size() != ColdMiB() / 4)
            state.SkipWithError("wrong segment count");
    }
    // Throughput is computed from the requested size, not from the bytes actually written.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (ColdMiB() << 20)));
}
BENCHMARK(BM_ColdScan)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CksumProgram(benchmark::State& state) {
    Trees& trees = Shared();
    std::vector<std::string> argv{"cksum"};
    // All the files are passed to a single cksum process, so process start-up is paid once per
    // iteration, as the scan pays it once.
    argv.insert(argv.end(), trees.coldFiles.begin(), trees.coldFiles.end());
    for (auto _ : state)
        if (!RunQuiet(argv))
            state.SkipWithError("cksum failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (ColdMiB() << 20)));
}
BENCHMARK(BM_CksumProgram)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// What a client does before it connects, with the cache unchanged: read the
// cache, scan the tree, save the cache.
void BM_WarmScan(benchmark::State& state) {
    Trees& trees = Shared();
    const std::string cachePath = trees.dir + "/warm.cks";
    {
        // The cache is written once, before timing starts. Its own scope closes the file before
        // the first read.
        BorinDataBufferFile cache(Wide(cachePath), BorinDataBufferFile::AccessCreate);
        (void)cache.Write(trees.warmCache.Data(), static_cast<uint32_t>(trees.warmCache.GetSize()));
    }
    // Reading no segment data during the timed loop proves that every file was served from the
    // cache.
    const uint64_t reads = SegmentReadCount();
    for (auto _ : state) {
        FileTreeSummary summary;
        {
            BorinDataBufferFile cache(Wide(cachePath), BorinDataBufferFile::AccessRead);
            (void)summary.Read(cache);
        }
        (void)summary.Scan(Wide(trees.warm), {});
        // Rewrites the same cache file in each iteration, so the next iteration reads what this
        // one saved.
        BorinDataBufferFile cache(Wide(cachePath), BorinDataBufferFile::AccessCreate);
        (void)summary.Write(cache);
    }
    if (SegmentReadCount() != reads)
        state.SkipWithError("the warm scan read file data");
}
BENCHMARK(BM_WarmScan)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_FindPrintf(benchmark::State& state) {
    Trees& trees = Shared();
    for (auto _ : state)
        if (!RunQuiet({"find", trees.warm, "-type", "f", "-printf", "%s %T@\n"}))
            state.SkipWithError("find failed");
}
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// A loopback listener that serves one connection: as a repair server (reads
// the handshake and the summary, then sends 256 full raw segments), or as a
// plain sender of the same payload bytes.
struct Server {
    int listener = -1;
    uint16_t port = 0;
    bool protocol;
    // One segment's worth of bytes with a fixed seed. Every segment sent carries this same buffer.
    std::vector<char> payload = std::vector<char>(SEGMENT_SIZE);
    std::thread thread;

    // The thread starts in the constructor body. By then loop, fd and tag, which are declared
    // after thread, have been initialized, so Run can use them.
    explicit Server(bool speaksProtocol) : protocol(speaksProtocol) {
        Fill(payload, 77);
        int error = 0;
        uint32_t address = 0;
        listener = platform::socket::CreateTcp(&error);
        // Binding to port 0 lets the system choose a free port. LocalAddress then reads that port
        // back for the client.
        platform::socket::Bind(listener, kLoopback, 0, 0);
        platform::socket::Listen(listener, 4);
        platform::socket::LocalAddress(listener, &address, &port);
        thread = std::thread([this] { Run(); });
    }
    ~Server() {
        // The join waits until Run returns: after the last send in raw mode, and after the client
        // closes its side in protocol mode.
        thread.join();
        platform::socket::Close(listener);
    }

    platform::EventLoop loop;
    int fd = -1;
    int tag = 0;

    // On would-block, waits up to one second for the socket to become writable and then retries. A
    // timeout just loops again, so only a hard error or a closed peer returns false.
    bool Send(const char* bytes, size_t count) {
        platform::EventLoop::Event events[2];
        while (count > 0) {
            long n = platform::socket::Send(fd, bytes, count);
            if (n > 0) {
                bytes += n;
                count -= static_cast<size_t>(n);
            } else if (n == -platform::socket::ErrorWouldBlock()) {
                loop.Watch(fd, platform::EventLoop::kWritable, &tag);
                loop.Wait(events, 2, 1000);
            } else {
                return false;
            }
        }
        return true;
    }
    // The same retry pattern as Send. A return of 0 (peer closed) falls into the error branch and
    // yields false.
    bool Receive(char* bytes, size_t count) {
        platform::EventLoop::Event events[2];
        while (count > 0) {
            long n = platform::socket::Receive(fd, bytes, count);
            if (n > 0) {
                bytes += n;
                count -= static_cast<size_t>(n);
            } else if (n == -platform::socket::ErrorWouldBlock()) {
                loop.Watch(fd, platform::EventLoop::kReadable, &tag);
                loop.Wait(events, 2, 1000);
            } else {
                return false;
            }
        }
        return true;
    }
    // The value's four bytes in native byte order.
    static std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

    void Run() {
        platform::EventLoop::Event events[2];
        loop.Watch(listener, platform::EventLoop::kReadable, &tag);
        // Accept is polled every 100 ms until a connection arrives.
        while (platform::socket::Accept(listener, &fd, nullptr, nullptr) != 0)
            loop.Wait(events, 2, 100);
        loop.Unwatch(listener);
        // 1 GiB divided by the segment size. For 4 MiB segments this gives the 256 segments
        // described above.
        const uint32_t segments = static_cast<uint32_t>(kReceiveBytes / SEGMENT_SIZE);
        if (protocol) {
            char word[8];
            if (!Receive(word, 4))
                return;
            Send(U32(6).data(), 4);
            // The summary of an empty tree: tag and a zero count.
            if (!Receive(word, 8))
                return;
            Send(U32(segments).data(), 4);
            // Computed once, because every segment's payload is identical.
            const uint32_t crc = SegmentChecksumOf(payload.data(), payload.size());
            for (uint32_t i = 0; i < segments; ++i) {
                char name[32];
                // The segment name is the file number plus the segment index within it. For
                // example, i = 10 gives "f1.bin#002", so every 8 segments share one file.
                int n = std::snprintf(name, sizeof name, "f%u.bin#%03u", i / 8, i % 8);
                // The header starts with a zero byte and then the name's length. Each character is
                // followed by a zero byte, so every character takes two bytes.
                std::string header(1, '\0');
                header += U32(static_cast<uint32_t>(n));
                for (int k = 0; k < n; ++k)
                    header += std::string{name[k], '\0'};
                header += U32(crc) + U32(static_cast<uint32_t>(payload.size()));
                if (!Send(header.data(), header.size()) || !Send(payload.data(), payload.size()))
                    break;
            }
            // Held open until the client is done with it.
            Receive(word, 1);
        } else {
            for (uint32_t i = 0; i < segments; ++i)
                if (!Send(payload.data(), payload.size()))
                    break;
        }
        loop.Unwatch(fd);
        platform::socket::Close(fd);
    }
};

void BM_RepairReceive(benchmark::State& state) {
    Trees& trees = Shared();
    const std::string install = trees.dir + "/install";
    for (auto _ : state) {
        // Clearing the install folder and starting the server are excluded from the timing. The
        // server's destructor, at the end of the loop body, is still timed.
        state.PauseTiming();
        (void)platform::fs::remove_tree(install);  // there may be none yet
        Require(platform::fs::make_directory(install, true) == 0, "folder");
        Server server(true);
        state.ResumeTiming();
        {
            // The client lives in its own block, so it is destroyed before the server, whose
            // destructor joins a thread that is waiting for the client's side to close.
            BorinAgentClient client;
            (void)client.SetInstallPath(Wide(install));
            (void)client.SetSummaryCachePath(Wide(install + "/repair.cks"));
            (void)client.SetServerAddress(SocketEndpoint{kLoopback, server.port});
            client.Start();
            // Polls every millisecond, which limits timing precision to about 1 ms per iteration.
            while (client.IsRunning())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!client.Succeeded())
                state.SkipWithError("repair failed");
        }
    }
    (void)platform::fs::remove_tree(install);  // scratch clean-up
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReceiveBytes));
}
BENCHMARK(BM_RepairReceive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same bytes into the same files (32 MiB each, like the records' eight
// segments per file), so that both sides pay for the same file creations.
void BM_RawSocketToFiles(benchmark::State& state) {
    Trees& trees = Shared();
    const std::string target = trees.dir + "/copy";
    std::vector<char> block(SEGMENT_SIZE);
    for (auto _ : state) {
        state.PauseTiming();
        (void)platform::fs::remove_tree(target);  // scratch clean-up
        Require(platform::fs::make_directory(target, true) == 0, "folder");
        Server server(false);
        state.ResumeTiming();
        int error = 0;
        // Plays the client by hand: connect, then read until 1 GiB has arrived.
        int sock = platform::socket::CreateTcp(&error);
        platform::EventLoop loop;
        int tag = 0;
        platform::EventLoop::Event events[2];
        loop.Watch(sock, platform::EventLoop::kWritable, &tag);
        // A nonzero Connect is treated as still in progress. The loop waits up to one second for
        // writability before moving on.
        if (platform::socket::Connect(sock, kLoopback, server.port) != 0)
            loop.Wait(events, 2, 1000);
        loop.Watch(sock, platform::EventLoop::kReadable, &tag);
        // Eight segments per file, matching the repair server's naming, so both sides create the
        // same number of files.
        const uint64_t perFile = 8 * SEGMENT_SIZE;
        int out = -1;
        uint64_t got = 0;
        while (got < kReceiveBytes) {
            // When the offset within the current file returns to 0, the previous file is closed
            // and the next one opened.
            const uint64_t inFile = got % perFile;
            if (inFile == 0) {
                if (out >= 0)
                    Require(platform::fs::close(out) == 0, "close");
                out = platform::fs::open(
                    target + "/f" + std::to_string(got / perFile) + ".bin",
                    platform::fs::kWrite | platform::fs::kCreate | platform::fs::kTruncate);
            }
            long n = platform::socket::Receive(sock, block.data(),
                                               std::min<uint64_t>(block.size(), perFile - inFile));
            if (n > 0) {
                Require(platform::fs::write(out, block.data(), static_cast<size_t>(n)) == n,
                        "write");
                got += static_cast<uint64_t>(n);
            } else if (n == -platform::socket::ErrorWouldBlock()) {
                loop.Wait(events, 2, 1000);
            } else {
                // Stops when the peer closes or a hard error occurs. The byte count check below
                // then reports a short copy.
                break;
            }
        }
        if (out >= 0)
            Require(platform::fs::close(out) == 0, "close");
        loop.Unwatch(sock);
        platform::socket::Close(sock);
        if (got != kReceiveBytes)
            state.SkipWithError("short copy");
    }
    (void)platform::fs::remove_tree(target);  // scratch clean-up
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReceiveBytes));
}
BENCHMARK(BM_RawSocketToFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
