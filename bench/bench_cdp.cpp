// Content-package benchmark: packing a folder of asset files into a .cdp
// (LZSS per file, written one entry at a time) and unpacking it (read one
// entry at a time), against tar with gzip -6 on the same folder, with the
// peak resident memory of each. Size: VELMAR_BENCH_CDP_MB megabytes in 2,000
// files (default 500) of generated content, or, with VELMAR_BENCH_CDP_SOURCE
// naming a folder, up to that many megabytes of the real files found below it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/lzss.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "tags/cdp_archive.h"
#include "tags/cdp_export.h"
#include "tags/cdp_stream.h"

namespace fs = platform::fs;

namespace {

constexpr int kFiles = 2000;
constexpr int kAssets = 10;

struct Fixture {
    std::string root;
    std::string source;  // source/asset<N>/...
    uint64_t bytes = 0;

    Fixture() {
        const char* mb = std::getenv("VELMAR_BENCH_CDP_MB");
        // The megabyte count is parsed with atoi and shifted by 20 into bytes; the default of 500
        // gives 524,288,000 bytes, and a non-numeric value gives 0.
        const uint64_t total = uint64_t(mb ? std::atoi(mb) : 500) << 20;
        // Every setup failure aborts, because no benchmark can run without the folder.
        if (fs::make_temp_directory("bench_cdp", root) != 0)
            std::abort();
        source = root + "/source";
        // When a real folder is named, only its files are used and the generated content is
        // skipped.
        if (const char* real = std::getenv("VELMAR_BENCH_CDP_SOURCE")) {
            CopyRealFiles(real, total);
            return;
        }
        // Text-like content from a small vocabulary with some binary noise:
        // compresses about as well as real configuration, mesh and image data.
        const char* words[] = {"mesh",     "texture",  "kuid",      "bogey",   "track",
                               "0.000000", "1.250000", "scenery",   "default", "attachment",
                               "a.light",  "position", "-3.141593", "name",    "\"x\""};
        // The fixed seed makes every run generate the same bytes.
        uint32_t seed = 17;
        // Each call advances the state and returns it; the code uses only its upper bits.
        auto next = [&] { return seed = seed * 1103515245u + 12345u; };
        for (int a = 0; a < kAssets; ++a) {
            const std::string asset = source + "/asset" + std::to_string(a);
            if (fs::make_directory(asset + "/art", true) != 0)
                std::abort();
            std::string config = "kuid <kuid:500:" + std::to_string(a) + ">\nkind \"scenery\"\n";
            Write(asset + "/config.txt", config);
            for (int f = 0; f < kFiles / kAssets - 1; ++f) {
                std::string body;
                // Each file gets total / 2000 bytes; with the default that is 262,144 bytes.
                const uint64_t size = total / kFiles;
                body.reserve(size);
                while (body.size() < size) {
                    // When the top byte of the state is below 40, which happens in about 40 of 256
                    // draws, a run of 64 noise bytes is written instead of a word.
                    if ((next() >> 24) < 40) {
                        for (int k = 0; k < 64; ++k)
                            body.push_back(char(next() >> 24));
                    } else {
                        // This picks one of the 15 words.
                        body += words[(next() >> 16) % 15];
                        // About 30 in 256 separators are newlines; the rest are spaces.
                        body.push_back((next() >> 24) < 30 ? '\n' : ' ');
                    }
                }
                // The last word or noise run can overshoot, so the body is cut back to exactly
                // size bytes.
                body.resize(size);
                // Odd f goes under art/, and f divisible by 3 ends in .texture; for example, f = 3
                // gives "/art/f3.texture" and f = 4 gives "/f4.im".
                Write(asset + (f % 2 ? "/art/f" : "/f") + std::to_string(f) +
                          (f % 3 ? ".im" : ".texture"),
                      body);
                // bytes counts only the content files, not the config files.
                bytes += size;
            }
        }
    }
    ~Fixture() { (void)fs::remove_tree(root); }  // scratch clean-up

    // Regular files below from, in name order, spread over the assets under
    // names the export writes ("f<N>.dat"), until total bytes are taken.
    void CopyRealFiles(const std::string& from, uint64_t total) {
        namespace stdfs = std::filesystem;
        std::vector<std::string> found;
        // Folders the process may not read are skipped instead of ending the walk.
        for (auto it = stdfs::recursive_directory_iterator(
                 from, stdfs::directory_options::skip_permission_denied);
             it != stdfs::recursive_directory_iterator(); ++it) {
            std::error_code ec;
            // is_regular_file follows links, so the symlink test is what drops links to files; an
            // error in either test counts as false.
            if (it->is_regular_file(ec) && !it->is_symlink(ec))
                found.push_back(it->path().string());
        }
        // Sorting makes the same folder give the same selection in every run.
        std::sort(found.begin(), found.end());
        int n = 0;
        for (const std::string& path : found) {
            // The limit is checked before each read, so the last file taken can push bytes past
            // total.
            if (bytes >= total)
                break;
            std::ifstream in(path, std::ios::binary);
            std::string body((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            // A file that could not be read is skipped and takes no asset slot.
            if (!in && !in.eof())
                continue;
            // Files go round-robin over the assets: file n goes to asset n % 10.
            const std::string asset = source + "/asset" + std::to_string(n % kAssets);
            // The first ten files taken create the asset folders and their config.txt, with kuid
            // numbers 0 to 9.
            if (n < kAssets) {
                if (fs::make_directory(asset, true) != 0)
                    std::abort();
                Write(asset + "/config.txt",
                      "kuid <kuid:500:" + std::to_string(n) + ">\nkind \"scenery\"\n");
            }
            Write(asset + "/f" + std::to_string(n) + ".dat", body);
            bytes += body.size();
            ++n;
        }
        // Pack reads asset0 through asset9, so fewer than ten usable files aborts.
        if (n < kAssets)
            std::abort();
    }

    static void Write(const std::string& path, const std::string& bytes) {
        // Any failure to open, write fully or close aborts.
        int fd = fs::open(path, fs::kWrite | fs::kCreate | fs::kTruncate);
        if (fd < 0 || fs::write(fd, bytes.data(), bytes.size()) != int64_t(bytes.size()) ||
            fs::close(fd) != 0)
            std::abort();
    }
    static std::string Read(const std::string& path) {
        std::string out;
        int fd = fs::open(path, fs::kRead);
        if (fd < 0)
            std::abort();
        // The buffer is sized to the file, and anything short of a full read aborts.
        out.resize(size_t(fs::size(fd)));
        if (fs::read(fd, out.data(), out.size()) != int64_t(out.size()))
            std::abort();
        (void)fs::close(fd);  // read only
        return out;
    }
};

Fixture& Data() {
    static Fixture f;
    return f;
}

// A line of /proc/self/status in megabytes ("VmRSS:", "VmHWM:").
double StatusMB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
    return 0;
}

// The process's peak resident memory starts again from what it holds now,
// once the heap has given back what earlier benchmarks freed; returns that
// starting point in megabytes.
double ResetPeakMemory() {
    // Heap pages freed by earlier benchmarks go back to the system first, so the resident size
    // reflects only live memory.
    malloc_trim(0);
    // On Linux, writing 5 to clear_refs resets the peak that VmHWM reports.
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusMB("VmRSS:");
}

// The peak resident memory since the last reset, in megabytes.
double PeakMemoryMB() { return StatusMB("VmHWM:"); }

Soup FolderToFiles(const std::string& folder) {
    Soup files;
    // The container is made before any use, so an empty folder still yields a container.
    files.EnsureContainer();
    std::vector<fs::DirEntry> entries;
    if (fs::list_directory(folder, entries) != 0)
        std::abort();
    for (const auto& e : entries) {
        const std::string path = folder + "/" + e.name;
        if (e.is_directory) {
            Soup sub = FolderToFiles(path);
            // A subfolder becomes a nested tag named after it, holding its files the same way.
            files.Chunk()->AddTag(TagName::Intern(e.name), sub.Chunk());
            continue;
        }
        // The file's bytes and their packed form are dropped before the
        // tag's own copy is made: one file is held twice at most.
        std::vector<uint8_t> tag;
        {
            const std::string bytes = Fixture::Read(path);
            std::vector<uint8_t> packed;
            Nimb::LZSSCompress::CompressBlock(reinterpret_cast<const uint8_t*>(bytes.data()),
                                              bytes.size(), packed);
            // The tag is the original size as 4 bytes, lowest byte first, followed by the packed
            // data; for example, 262,144 is written as 00 00 04 00.
            const uint32_t n = uint32_t(bytes.size());
            tag.resize(4 + packed.size());
            for (int i = 0; i < 4; ++i)
                tag[size_t(i)] = uint8_t(n >> (8 * i));
            std::copy(packed.begin(), packed.end(), tag.begin() + 4);
        }
        files.Chunk()->AddTag(
            TagName::Intern(e.name),
            TDBDataTag::Create(TagRaw, OCSRawData::MakeCopy(uint32_t(tag.size()), tag.data())));
    }
    return files;
}

// One entry in memory at a time: built from its folder, written, dropped.
void Pack(const std::string& target) {
    Fixture& d = Data();
    CDPPackageWriter package;
    // An empty result means success; any error aborts.
    if (!package.Begin(target).IsEmpty())
        std::abort();
    for (int a = 0; a < kAssets; ++a) {
        const std::string folder = d.source + "/asset" + std::to_string(a);
        CDPAsset entry;
        // The entry's own data comes from the asset's config.txt, and config.txt is also packed
        // among the files below.
        entry.GetSoup().LoadFromFile(nullptr, folder + "/config.txt");
        Soup files = FolderToFiles(folder);
        entry.GetSoup().SetNamedSoup(CDPTags::Files, files);
        // The entry records that its files are LZSS-packed, and the unpack passes this on through
        // GetCompression.
        entry.GetSoup().SetNamedString(CDPTags::Compression, CDPTags::LZSS);
        // The checksum is computed after the files are attached.
        entry.UpdateFilesChecksum();
        if (!package.AddAsset(entry).IsEmpty())
            std::abort();
    }
    if (!package.Finish().IsEmpty())
        std::abort();
}

void Unpack(const std::string& package, const std::string& out) {
    CDPPackageReader archive;
    if (!archive.Open(Nimb::PString(), package).IsEmpty())
        std::abort();
    // Entries are fetched and exported one at a time, matching the pack's one-entry-at-a-time
    // memory use.
    for (uint32_t i = 0; i < archive.CountAssets(); ++i) {
        CDPAsset entry = archive.GetAsset(i);
        const std::string folder = out + "/asset" + std::to_string(i);
        if (!ExportFileTree(entry.GetFiles(), Nimb::PString(), folder.c_str(),
                            entry.GetCompression(), nullptr)
                 .IsEmpty())
            std::abort();
    }
}

void RunTar(const std::vector<std::string>& args) {
    platform::Process p;
    platform::ProcessStartOptions options;
    options.searchPath = true;
    // searchPath lets tar be found on the PATH.
    if (!platform::StartProcess(args, options, p))
        std::abort();
    platform::ProcessStatus status;
    p.Wait(-1, &status);
    // A tar that does not exit normally with code 0 aborts the run.
    if (!status.exited || status.code != 0)
        std::abort();
}

uint64_t FileSize(const std::string& path) {
    fs::Stat st;
    // A missing file reports 0 bytes.
    return fs::stat(path, st) == 0 ? st.size : 0;
}

void BM_CDPPack(benchmark::State& state) {
    Fixture& d = Data();
    const std::string target = d.root + "/pack.cdp";
    // The reset happens after the fixture is built, so the peak covers the packing only.
    state.counters["start_RSS_MB"] = ResetPeakMemory();
    for (auto _ : state)
        Pack(target);
    state.counters["peak_RSS_MB"] = PeakMemoryMB();
    // Throughput is counted in source bytes, the same for every method, so the rates compare
    // directly.
    state.SetBytesProcessed(int64_t(state.iterations() * d.bytes));
    // The two sizes give the ratio; for example, 100 packed MB from 500 source MB is one fifth.
    state.counters["packed_MB"] = double(FileSize(target)) / (1 << 20);
    state.counters["source_MB"] = double(d.bytes) / (1 << 20);
}

void BM_CDPUnpack(benchmark::State& state) {
    Fixture& d = Data();
    const std::string package = d.root + "/pack.cdp";
    // When this runs alone, the package is built first, before timing starts.
    if (!fs::exists(package))
        Pack(package);
    state.counters["start_RSS_MB"] = ResetPeakMemory();
    for (auto _ : state) {
        Unpack(package, d.root + "/unpacked");
        // The removal is not timed, and it leaves the next pass an empty target.
        state.PauseTiming();
        if (fs::remove_tree(d.root + "/unpacked") != 0)
            std::abort();
        state.ResumeTiming();
    }
    state.counters["peak_RSS_MB"] = PeakMemoryMB();
    state.SetBytesProcessed(int64_t(state.iterations() * d.bytes));
}

void BM_TarGzipPack(benchmark::State& state) {
    Fixture& d = Data();
    // With -C and ".", the archive holds paths relative to the source folder.
    const std::string target = d.root + "/pack.tgz";
    // tar's -z runs gzip at its default level, 6.
    for (auto _ : state)
        RunTar({"tar", "-czf", target, "-C", d.source, "."});
    state.SetBytesProcessed(int64_t(state.iterations() * d.bytes));
    state.counters["packed_MB"] = double(FileSize(target)) / (1 << 20);
}

void BM_TarGzipUnpack(benchmark::State& state) {
    Fixture& d = Data();
    const std::string package = d.root + "/pack.tgz";
    if (!fs::exists(package))
        RunTar({"tar", "-czf", package, "-C", d.source, "."});
    const std::string out = d.root + "/untarred";
    for (auto _ : state) {
        // tar -x needs its target folder to exist, so it is made again each pass, inside the
        // timing.
        if (fs::make_directory(out, true) != 0)
            std::abort();
        RunTar({"tar", "-xzf", package, "-C", out});
        state.PauseTiming();
        if (fs::remove_tree(out) != 0)
            std::abort();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * d.bytes));
}

// The decoder alone on 32 MB of the same kind of content, from memory to
// memory through slaves as the export uses it.
void BM_LZSSDecode(benchmark::State& state) {
    const char* words[] = {"mesh",  "texture",  "kuid",    "bogey",
                           "track", "0.000000", "scenery", "position"};
    uint32_t seed = 5;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    std::string body;
    // The loop stops once the body reaches 32 << 20 = 33,554,432 bytes; the last addition can go
    // slightly past that.
    while (body.size() < (32u << 20)) {
        if ((next() >> 24) < 40) {
            for (int k = 0; k < 64; ++k)
                body.push_back(char(next() >> 24));
        } else {
            body += words[(next() >> 16) % 8];
            body.push_back(' ');
        }
    }
    // out is exactly the original size, the room the sink gets for the decoded bytes.
    std::vector<uint8_t> packed, out(body.size());
    Nimb::LZSSCompress::CompressBlock(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                                      packed);
    for (auto _ : state) {
        // The memory slaves are made fresh each pass, so reading and writing start at the
        // beginning.
        Nimb::IOSlaveMemory in(packed.data(), packed.size());
        Nimb::IOSlaveMemory sink(out.data(), out.size());
        // A new codec is created and released in every pass, so its setup is timed too.
        auto* codec = new Nimb::LZSSCompress;
        if (!codec->Decompress(&sink, &in, packed.size()))
            std::abort();
        codec->Release();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * body.size()));
}

}  // namespace

// The unpack benchmarks reuse the pack benchmarks' archives and build them only if they are
// missing; the large benchmarks run one pass each.
BENCHMARK(BM_LZSSDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CDPPack)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TarGzipPack)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CDPUnpack)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TarGzipUnpack)->Unit(benchmark::kMillisecond)->Iterations(1);
