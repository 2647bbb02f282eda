// The command host's archive file through the daemon test peer: saving 2,000
// assets of about 10 KB each (one archive-entry request per asset) and
// installing them again, beside the raw round trip of the same requests and
// replies over the link without the archive work.
#include <benchmark/benchmark.h>

#include <cctype>
#include <string>
#include <vector>

#include "assetdb/daemon_link.h"
#include "assetdb/vad_request.h"
#include "foundation/data/results_log.h"
#include "foundation/data/user_data_paths.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "util/host_archive.h"

namespace {

constexpr int kAssets = 2000;
constexpr int kFileBytes = 10000;
constexpr int32_t kStamp = 4242;
// kAssetArchive is the request code that the raw round trips send.
constexpr int32_t kAssetArchive = 48;

struct Peer {
    // Any setup step that fails returns with ready still false, and every benchmark then skips.
    Peer() {
        if (platform::fs::make_temp_directory("velmar-bench-host", folder) != 0)
            return;
        // The peer's --userdata argument is the lower-cased path, while the folder made on disk is
        // spelled UserData.
        std::string key = folder + "/install/userdata";
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (platform::fs::make_directory(folder + "/install/UserData/editing", true) != 0)
            return;
        const std::string script = folder + "/script.json";
        // The script gives the peer the file size for each archive entry and the asset root it
        // serves.
        const std::string text = "{\"archive_file_bytes\": " + std::to_string(kFileBytes) +
                                 ", \"asset_root\": \"" + folder + "/install/UserData/editing\"}";
        const int fd = platform::fs::open(
            script, platform::fs::kWrite | platform::fs::kCreate | platform::fs::kTruncate);
        if (fd >= 0) {
            const bool written =
                platform::fs::write(fd, text.data(), text.size()) == int64_t(text.size());
            if (platform::fs::close(fd) != 0 || !written)
                return;
        }
        platform::ProcessStartOptions options;
        options.captureOutput = true;
        options.searchPath = true;
        if (!platform::StartProcess(
                {"python3", std::string(VELMAR_TEST_DATA) + "/../peers/vad_peer.py", "--userdata",
                 key, "--record", "/dev/null", "--script", script},
                options, process))
            return;
        std::string line;
        char c;
        // The first output line is read byte by byte, up to a newline or the end of output.
        while (process.ReadOutput(&c, 1) == 1 && c != '\n')
            line += c;
        // The install path is stored before the database is opened.
        StoreInstallPath(Nimb::File::Path((folder + "/install").c_str()));
        VADOpenOptions open;
        open.flags[2] = open.flags[3] = 0;
        // ready needs both the peer's line starting with "READY " and a successful open.
        ready = line.rfind("READY ", 0) == 0 && VADOpenDatabase(open);
        for (int i = 0; i < kAssets; ++i) {
            // The kuids run from 500:10000 to 500:11999 and match the folders named 500-10000 and
            // so on.
            kuids.emplace_back(500, 10000 + i, 0);
            // The assets are local: the install replaces folders that exist.
            if (platform::fs::make_directory(
                    folder + "/install/UserData/editing/500-" + std::to_string(10000 + i), true) !=
                0)
                ready = false;
        }
        archive = folder + "/assets.crak";
    }
    ~Peer() {
        // The database is closed before the peer process is killed.
        VADCloseDatabase();
        process.Kill();
        process.Wait(5000);
        (void)platform::fs::remove_tree(folder);  // scratch clean-up
    }
    std::string folder;
    std::string archive;
    platform::Process process;
    std::vector<KUID> kuids;
    bool ready = false;
};

Peer& ThePeer() {
    // The peer starts on first use and is shared by all three benchmarks.
    static Peer peer;
    return peer;
}

// Seconds per asset, shown beside the time of the whole run.
void PerAsset(benchmark::State& state) {
    // An iteration-invariant rate is multiplied by the iteration count and divided by the time,
    // and kInvert turns it into seconds per asset; for example, 2 passes of 2,000 assets in 10 s
    // is 400 assets/s, shown as 0.0025.
    state.counters["s_per_asset"] = benchmark::Counter(
        kAssets, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The baseline: the same archive-entry requests and replies, nothing done with them.
void BM_RawEntryRoundTrips(benchmark::State& state) {
    Peer& peer = ThePeer();
    if (!peer.ready) {
        state.SkipWithError("no peer");
        return;
    }
    for (auto _ : state) {
        for (const KUID& kuid : peer.kuids) {
            // Each request gets fresh body and reply buffers.
            VADBody body, reply;
            kuid.WriteToStream(body);
            body.WriteInt32(0);
            if (!VADRequest(kAssetArchive, body, reply)) {
                state.SkipWithError("request failed");
                return;
            }
            // The reply's length is kept live so the round trip is not optimised away.
            benchmark::DoNotOptimize(reply.GetDynamicBuffer()->GetLength());
        }
    }
    PerAsset(state);
}

void BM_ArchiveSave(benchmark::State& state) {
    Peer& peer = ThePeer();
    if (!peer.ready) {
        state.SkipWithError("no peer");
        return;
    }
    for (auto _ : state) {
        // A fresh log each pass keeps messages from building up across passes.
        ResultsLog log;
        if (!CommandHostWriteArchive(kStamp, peer.archive, peer.kuids, log)) {
            state.SkipWithError("save failed");
            return;
        }
    }
    PerAsset(state);
}

void BM_ArchiveInstall(benchmark::State& state) {
    Peer& peer = ThePeer();
    if (!peer.ready) {
        state.SkipWithError("no peer");
        return;
    }
    {
        // The archive is written once before timing, so every install pass reads the same file.
        ResultsLog log;
        if (!CommandHostWriteArchive(kStamp, peer.archive, peer.kuids, log)) {
            state.SkipWithError("save failed");
            return;
        }
    }
    for (auto _ : state) {
        ResultsLog log;
        // The install counts as failed unless it leaves the list empty, so each pass starts from a
        // fresh copy of all the kuids.
        std::vector<KUID> left = peer.kuids;
        if (!CommandHostInstallArchive(kStamp, left, peer.archive, log) || !left.empty()) {
            // The first logged message, if there is one, explains the failure.
            const std::string why =
                log.GetMessageCount() ? log.GetMessage(0).text.Text() : "no message";
            state.SkipWithError(("install failed: " + why).c_str());
            return;
        }
    }
    PerAsset(state);
}

// Real time is measured because the peer process does its share of the work outside this process's
// CPU time.
BENCHMARK(BM_RawEntryRoundTrips)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveSave)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveInstall)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
