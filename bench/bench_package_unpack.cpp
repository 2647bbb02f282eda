// The patch package unpacker on a package of 5,000 files (1 GiB in all)
// against `tar -xzf` of the same files in a gzip archive made at the same
// (default) compression level: both are bound by inflating and writing.
// VELMAR_BENCH_UNPACK_MIB sets a smaller total for a quick run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "patcher/app/package_unpacker.h"
#include "patcher/support/chunked_stream.h"
#include "patcher/support/file_buffer.h"
#include "platform/codepage.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 5000;
// Files are spread over the 50 folders by i % kFolders.
constexpr int kFolders = 50;

// Runs argv, looking it up on the search path, and waits for it to finish. Returns the exit code
// if the process exited normally, and -1 if it could not start or did not exit normally.
int Run(const std::vector<std::string>& argv) {
    platform::Process process;
    platform::ProcessStartOptions options;
    options.searchPath = true;
    if (!platform::StartProcess(argv, options, process))
        return -1;
    platform::ProcessStatus status;
    process.Wait(-1, &status);
    return status.exited ? status.code : -1;
}

// Text-like bytes: words from a small vocabulary, so that deflate works as
// on game data rather than on noise or on runs.
std::string Content(uint32_t seed, size_t size) {
    static const char* const kWords[] = {"kuid",   "mesh",  "texture", "asset", "config",
                                         "script", "track", "signal",  "road",  "name",
                                         "0",      "1",     "255",     "true",  "\n"};
    std::string s;
    s.reserve(size + 16);
    while (s.size() < size) {
        // A linear congruential step; bits 16 and up choose one of the 15 words.
        seed = seed * 1664525u + 1013904223u;
        s += kWords[(seed >> 16) % 15];
        s += ' ';
    }
    // Words are appended until the size is reached. The overshoot is at most 7 bytes (a 7-letter
    // word plus a space, begun one byte short), which reserve(size + 16) covers; resize then cuts
    // the tail.
    s.resize(size);
    return s;
}

// Appends the chunked compressed stream of raw to the package.
void AppendStream(BorinDataBufferFile& package, std::string raw) {
    // The source wraps the string's bytes, and their compressed stream is appended to the package.
    // Any failure aborts the whole run.
    BorinDataBufferMemoryStatic source(raw.data(), static_cast<uint32_t>(raw.size()));
    if (BorinUtil::CompressData(package, source) != BORINRESULT_OK)
        std::abort();
}

void AppendHeader(BorinDataBufferFile& package, const std::string& name, bool isFile) {
    // The first 4 bytes hold the name's character count, least significant byte first.
    std::string raw(4, '\0');
    uint32_t units = static_cast<uint32_t>(name.size());
    for (int i = 0; i < 4; ++i)
        raw[i] = static_cast<char>((units >> (8 * i)) & 0xFF);
    for (char c : name)
        raw += std::string{c, '\0'};
    // The last byte is 1 for a file and 0 for a folder. For "data\d3" the entry is a count of 7,
    // 14 name bytes and a flag of 0, which is 19 bytes before compression.
    raw += static_cast<char>(isFile ? 1 : 0);
    AppendStream(package, raw);
}

struct Fixture {
    std::string root, tree, package, archive;
    uint64_t bytes = 0;

    Fixture() {
        // The total is 1 GiB unless VELMAR_BENCH_UNPACK_MIB gives a number of MiB, which is
        // shifted left by 20 to get bytes.
        uint64_t total = uint64_t{1} << 30;
        if (auto mib = platform::GetEnvironment("VELMAR_BENCH_UNPACK_MIB"); mib && !mib->empty())
            total = std::strtoull(mib->c_str(), nullptr, 10) << 20;
        if (platform::fs::make_temp_directory("velmar-bench-unpack-", root) != 0)
            std::abort();
        tree = root + "/tree";
        package = root + "/package.pkg";
        archive = root + "/archive.tar.gz";
        BorinDataBufferFile out(platform::Utf8ToUtf16(package), BorinDataBufferFile::AccessCreate);
        const uint32_t version = 2;
        // The package opens with a 4-byte version, written uncompressed, before any entry.
        if (!out.IsOpen() || out.Write(&version, 4) != BORINRESULT_OK)
            std::abort();
        for (int d = 0; d < kFolders; ++d) {
            stdfs::create_directories(tree + "/data/d" + std::to_string(d));
            // All folder entries come before any file entry.
            AppendHeader(out, "data\\d" + std::to_string(d), false);
        }
        // each is the mean size. File i gets each / 2 plus i * 7919 mod each, which lies in [each
        // / 2, 3 * each / 2). At 1 GiB, each is 214,748, and file 1 gets 107,374 + 7,919 = 115,293
        // bytes.
        const size_t each = static_cast<size_t>(total / kFiles);
        for (int i = 0; i < kFiles; ++i) {
            // Sizes vary around the mean; the total stays as asked.
            size_t size = each / 2 + (static_cast<size_t>(i) * 7919 % each);
            std::string name =
                "data/d" + std::to_string(i % kFolders) + "/f" + std::to_string(i) + ".bin";
            std::string content = Content(static_cast<uint32_t>(i), size);
            std::ofstream(tree + "/" + name, std::ios::binary) << content;
            // Paths on disk use '/', while names in the package use '\'.
            std::string packed = name;
            for (char& c : packed)
                if (c == '/')
                    c = '\\';
            AppendHeader(out, packed, true);
            // Each file is stored as a header stream followed by its content stream.
            AppendStream(out, content);
            bytes += size;
        }
        if (out.Close() != BORINRESULT_OK)
            std::abort();
        // The archive is made by the system tar from the same tree, with data as its only
        // top-level entry.
        if (Run({"tar", "-czf", archive, "-C", tree, "data"}) != 0)
            std::abort();
    }
    ~Fixture() { (void)platform::fs::remove_tree(root); }  // scratch clean-up
};

const Fixture& GetFixture() {
    // Built on the first call, before the timing loop starts, and reused by every iteration.
    static Fixture fixture;
    return fixture;
}

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

void BM_UnpackAgainstTar(benchmark::State& state) {
    const Fixture& f = GetFixture();
    double unpack = 0, tar = 0;
    for (auto _ : state) {
        const std::string out = f.root + "/out";
        // The output folder is emptied and recreated, so each side writes into an empty folder.
        stdfs::remove_all(out);
        stdfs::create_directories(out);
        // Each side starts with no dirty pages of the other waiting to be written.
        Run({"sync"});
        auto t0 = Clock::now();
        // Only the unpack call lies between t0 and u.
        if (!UnpackPatchPackage(platform::Utf8ToUtf16(f.package), platform::Utf8ToUtf16(out)))
            state.SkipWithError("unpack failed");
        double u = Seconds(t0);
        stdfs::remove_all(out);
        stdfs::create_directories(out);
        Run({"sync"});
        t0 = Clock::now();
        if (Run({"tar", "-xzf", f.archive, "-C", out}) != 0)
            state.SkipWithError("tar failed");
        double t = Seconds(t0);
        // Manual time reports the unpacker alone; tar's time goes only into the counters.
        state.SetIterationTime(u);
        unpack += u;
        tar += t;
    }
    stdfs::remove_all(f.root + "/out");
    state.counters["unpack_s"] = unpack / double(state.iterations());
    state.counters["tar_s"] = tar / double(state.iterations());
    // ratio divides the totals, which equals the ratio of the two means over the same iterations.
    state.counters["ratio"] = unpack / tar;
    // MiB counts only the file contents, without folder entries or headers.
    state.counters["MiB"] = double(f.bytes) / 1048576.0;
}

}  // namespace

// Three fixed iterations, since each one writes the whole data set twice.
BENCHMARK(BM_UnpackAgainstTar)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
