// Throughput of the chunked compressed stream against gzip -6 / gzip -dc and
// of MD5 against md5sum, on one generated corpus (VELMAR_BENCH_MIB, default
// 256 MiB) kept in the temporary folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "patcher/support/chunked_stream.h"
#include "patcher/support/file_buffer.h"
#include "patcher/support/md5.h"

namespace {

namespace stdfs = std::filesystem;

uint64_t CorpusBytes() {
    const char* mib = std::getenv("VELMAR_BENCH_MIB");
    return (mib ? std::strtoull(mib, nullptr, 10) : 256) << 20;
}

stdfs::path Folder() {
    stdfs::path p = stdfs::temp_directory_path() / "velmar-bench-patcher";
    stdfs::create_directories(p);
    return p;
}

// Text-like data with repeats and some noise: words from a skewed
// vocabulary, numbers, and now and then a run of random bytes.
const stdfs::path& Corpus() {
    static const stdfs::path path = [] {
        stdfs::path p = Folder() / ("corpus-" + std::to_string(CorpusBytes() >> 20));
        if (stdfs::exists(p) && stdfs::file_size(p) == CorpusBytes())
            return p;
        std::mt19937_64 rng(12345);
        std::vector<std::string> words;
        for (int i = 0; i < 5000; ++i) {
            std::string w;
            for (int k = 3 + static_cast<int>(rng() % 8); k > 0; --k)
                w += static_cast<char>('a' + rng() % 26);
            words.push_back(w);
        }
        std::ofstream out(p, std::ios::binary);
        std::string block;
        uint64_t written = 0;
        while (written < CorpusBytes()) {
            block.clear();
            while (block.size() < (1 << 20)) {
                uint64_t r = rng();
                if (r % 97 == 0) {
                    for (int k = 0; k < 64; ++k)
                        block += static_cast<char>(rng());
                } else if (r % 11 == 0) {
                    block += std::to_string(r % 100000) + ", ";
                } else {
                    size_t idx = static_cast<size_t>((r >> 8) % 5000);
                    idx = idx * idx / 5000;  // skewed towards common words
                    block += words[idx];
                    block += (r % 13 == 0) ? ".\n" : " ";
                }
            }
            size_t n = std::min<uint64_t>(block.size(), CorpusBytes() - written);
            out.write(block.data(), static_cast<std::streamsize>(n));
            written += n;
        }
        return p;
    }();
    return path;
}

std::u16string Wide(const stdfs::path& p) {
    std::string s = p.string();
    return std::u16string(s.begin(), s.end());
}

void Shell(benchmark::State& state, const std::string& command) {
    if (std::system(command.c_str()) != 0)
        state.SkipWithError(("failed: " + command).c_str());
}

void BM_CompressData(benchmark::State& state) {
    stdfs::path out = Folder() / "ours.cz";
    for (auto _ : state) {
        BorinDataBufferFile src(Wide(Corpus()), BorinDataBufferFile::AccessRead);
        BorinDataBufferFile dst(Wide(out), BorinDataBufferFile::AccessCreate);
        if (BorinUtil::CompressData(dst, src) != BORINRESULT_OK)
            state.SkipWithError("CompressData failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
    state.counters["ratio"] = static_cast<double>(stdfs::file_size(out)) / static_cast<double>(CorpusBytes());
}

void BM_Gzip6(benchmark::State& state) {
    stdfs::path out = Folder() / "theirs.gz";
    for (auto _ : state)
        Shell(state, "gzip -6 -c '" + Corpus().string() + "' > '" + out.string() + "'");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
    state.counters["ratio"] = static_cast<double>(stdfs::file_size(out)) / static_cast<double>(CorpusBytes());
}

void BM_DecompressData(benchmark::State& state) {
    stdfs::path in = Folder() / "ours.cz";
    if (!stdfs::exists(in)) {
        BorinDataBufferFile src(Wide(Corpus()), BorinDataBufferFile::AccessRead);
        BorinDataBufferFile dst(Wide(in), BorinDataBufferFile::AccessCreate);
        BorinUtil::CompressData(dst, src);
    }
    stdfs::path out = Folder() / "ours.raw";
    for (auto _ : state) {
        BorinDataBufferFile src(Wide(in), BorinDataBufferFile::AccessRead);
        BorinDataBufferFile dst(Wide(out), BorinDataBufferFile::AccessCreate);
        if (BorinUtil::DecompressData(dst, src) != BORINRESULT_OK)
            state.SkipWithError("DecompressData failed");
    }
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
        MD5 md5(std::fopen(Corpus().c_str(), "rb"));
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
