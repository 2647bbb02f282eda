// Throughput of the chunked compressed stream against gzip -6 / gzip -dc and
// of MD5 against md5sum, on one corpus (VELMAR_BENCH_MIB, default 256 MiB)
// gathered from the machine's files and kept in the temporary folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "patcher/support/chunked_stream.h"
#include "patcher/support/file_buffer.h"
#include "patcher/support/md5.h"

namespace {

namespace stdfs = std::filesystem;

// Reads the corpus size in MiB from the environment. Text that does not start with digits parses
// as 0, which gives an empty corpus.
uint64_t CorpusBytes() {
    const char* mib = std::getenv("VELMAR_BENCH_MIB");
    // Converts MiB to bytes by shifting left 20 bits. For example, the default 256 becomes 256 <<
    // 20 = 268435456 bytes.
    return (mib ? std::strtoull(mib, nullptr, 10) : 256) << 20;
}

// Creates the shared scratch folder on every call. Every benchmark here reads or writes its files
// in this folder.
stdfs::path Folder() {
    stdfs::path p = stdfs::temp_directory_path() / "velmar-bench-patcher";
    stdfs::create_directories(p);
    return p;
}

// Real files of this machine (libraries, documentation, data), in a fixed
// order, concatenated to the corpus size: a mix of text and binary.
const stdfs::path& Corpus() {
    // The static lambda runs once per process, so every benchmark measures the same corpus file.
    static const stdfs::path path = [] {
        // The size in MiB is part of the file name, so corpora of different sizes can sit side by
        // side.
        stdfs::path p = Folder() / ("corpus-" + std::to_string(CorpusBytes() >> 20));
        // A file from an earlier run is reused only if its size matches exactly. A file cut short
        // by an interrupted build fails this check and is written again.
        if (stdfs::exists(p) && stdfs::file_size(p) == CorpusBytes())
            return p;
        std::vector<stdfs::path> files;
        for (const char* root : {"/usr/share", "/usr/lib/x86_64-linux-gnu", "/usr/bin"}) {
            std::error_code ec;
            for (auto it = stdfs::recursive_directory_iterator(
                     root, stdfs::directory_options::skip_permission_denied, ec);
                 it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
                // Entries whose status cannot be read set ec and are skipped rather than stopping
                // the walk.
                if (!ec && it->is_regular_file(ec) && !it->is_symlink(ec))
                    files.push_back(it->path());
            }
        }
        // Sorting fixes the concatenation order, so rebuilding on the same machine yields the same
        // bytes.
        std::sort(files.begin(), files.end());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        uint64_t written = 0;
        std::vector<char> buf(1 << 20);
        // The outer loop goes through the file list again whenever one pass does not reach the
        // target size.
        while (written < CorpusBytes()) {
            for (const auto& f : files) {
                std::ifstream in(f, std::ios::binary);
                while (written < CorpusBytes() && in) {
                    // Each read asks for at most the bytes still missing. For example, with 255.5
                    // MiB written toward 256 MiB, only 0.5 MiB is requested, so the corpus ends at
                    // exactly the target size.
                    in.read(buf.data(), static_cast<std::streamsize>(std::min<uint64_t>(
                                            buf.size(), CorpusBytes() - written)));
                    // gcount is used because the final read of a file may return fewer bytes than
                    // requested.
                    out.write(buf.data(), in.gcount());
                    written += static_cast<uint64_t>(in.gcount());
                }
                if (written >= CorpusBytes())
                    break;
            }
        }
        return p;
    }();
    return path;
}

// Widens each byte into one char16_t without decoding UTF-8, which matches the path only when
// every byte is ASCII.
std::u16string Wide(const stdfs::path& p) {
    std::string s = p.string();
    return std::u16string(s.begin(), s.end());
}

// A failed command marks the benchmark as failed, but the timing loop still goes on.
void Shell(benchmark::State& state, const std::string& command) {
    if (std::system(command.c_str()) != 0)
        state.SkipWithError(("failed: " + command).c_str());
}

void BM_CompressData(benchmark::State& state) {
    stdfs::path out = Folder() / "ours.cz";
    for (auto _ : state) {
        // Both files are opened inside the timed loop, so opening and creating files count toward
        // the time, just as they do for the gzip shell command.
        BorinDataBufferFile src(Wide(Corpus()), BorinDataBufferFile::AccessRead);
        BorinDataBufferFile dst(Wide(out), BorinDataBufferFile::AccessCreate);
        if (BorinUtil::CompressData(dst, src) != BORINRESULT_OK)
            state.SkipWithError("CompressData failed");
    }
    // Throughput counts uncompressed input bytes, which makes it comparable with BM_Gzip6.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
    // The ratio is the compressed size divided by the original size, taken from the output of the
    // last iteration.
    state.counters["ratio"] =
        static_cast<double>(stdfs::file_size(out)) / static_cast<double>(CorpusBytes());
}

void BM_Gzip6(benchmark::State& state) {
    stdfs::path out = Folder() / "theirs.gz";
    for (auto _ : state)
        Shell(state, "gzip -6 -c '" + Corpus().string() + "' > '" + out.string() + "'");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
    state.counters["ratio"] =
        static_cast<double>(stdfs::file_size(out)) / static_cast<double>(CorpusBytes());
}

void BM_DecompressData(benchmark::State& state) {
    stdfs::path in = Folder() / "ours.cz";
    // Builds ours.cz if BM_CompressData has not already left one. Close is checked so that the
    // file is complete before it is read.
    if (!stdfs::exists(in)) {
        BorinDataBufferFile src(Wide(Corpus()), BorinDataBufferFile::AccessRead);
        BorinDataBufferFile dst(Wide(in), BorinDataBufferFile::AccessCreate);
        if (BorinUtil::CompressData(dst, src) != BORINRESULT_OK || dst.Close() != BORINRESULT_OK)
            std::abort();
    }
    stdfs::path out = Folder() / "ours.raw";
    for (auto _ : state) {
        BorinDataBufferFile src(Wide(in), BorinDataBufferFile::AccessRead);
        BorinDataBufferFile dst(Wide(out), BorinDataBufferFile::AccessCreate);
        if (BorinUtil::DecompressData(dst, src) != BORINRESULT_OK)
            state.SkipWithError("DecompressData failed");
    }
    // Counted in decompressed bytes, the same measure used by BM_GzipDecompress.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
}

void BM_GzipDecompress(benchmark::State& state) {
    stdfs::path in = Folder() / "theirs.gz";
    if (!stdfs::exists(in))
        Shell(state, "gzip -6 -c '" + Corpus().string() + "' > '" + in.string() + "'");
    stdfs::path out = Folder() / "theirs.raw";
    for (auto _ : state)
        Shell(state, "gzip -dc '" + in.string() + "' > '" + out.string() + "'");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
}

void BM_MD5(benchmark::State& state) {
    for (auto _ : state) {
        // The file is opened again in each iteration, so the open is part of the timing.
        MD5 md5(std::fopen(Corpus().c_str(), "rb"));
        // DoNotOptimize keeps the digest computation from being removed as unused.
        benchmark::DoNotOptimize(md5.hex_digest());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
}

void BM_Md5sum(benchmark::State& state) {
    for (auto _ : state)
        Shell(state, "md5sum '" + Corpus().string() + "' > /dev/null");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
}

}  // namespace

// Whole-file runs: wall time, a few iterations each.
BENCHMARK(BM_CompressData)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Gzip6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_DecompressData)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GzipDecompress)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MD5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Md5sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
