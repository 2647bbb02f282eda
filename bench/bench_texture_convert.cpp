// Folder texture conversion of 48 descriptions (32 pictures of 1024 x 1024,
// 16 of 2048 x 2048, every other one with graded alpha) for the default list
// "Velmar;DXTC", measured in the same run against nvcompress (libnvtt-bin) on
// the same pictures: one at a time, and through "xargs -P" with as many jobs
// as our conversion used worker threads. Reports wall seconds, processor
// seconds (ours: this process; the tools: the children) and our peak resident
// memory (pictures written one at a time beforehand). nvcompress filters mips with a box filter
// at normal quality, ours with Kaiser at production quality; our workers call
// NVIDIA Texture Tools at once.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/install_paths.h"
#include "foundation/data/results_log.h"
#include "foundation/workers/worker_pool.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "texture/bitmap_file.h"
#include "texture/texture_convert.h"

namespace {

constexpr int kDescriptions = 48;

uint32_t Side(int i) { return i < 32 ? 1024 : 2048; }
bool HasAlpha(int i) { return i % 2 == 1; }

std::unique_ptr<Nimb::Bitmap> MakePicture(int i) {
    const uint32_t side = Side(i);
    auto b = Nimb::Bitmap::Create(side, side, Nimb::kPixelBGRA32);
    uint32_t seed = 4242 + uint32_t(i) * 7919;
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            seed = seed * 1664525 + 1013904223;
            uint8_t* p = b->Row(y) + x * 4;
            p[0] = uint8_t((x + uint32_t(i) * 13) & 255);
            p[1] = uint8_t(128 + 90 * std::sin((x + y) * 0.01 + i) + int(seed >> 29));
            p[2] = uint8_t(((y * 3) ^ (x / 64 * 16)) & 255);
            p[3] = HasAlpha(i) ? uint8_t(128 + 127 * std::cos(x * 0.02 + y * 0.005)) : 255;
        }
    }
    return b;
}

struct Tree {
    Tree() {
        ok = platform::fs::make_temp_directory("bench-convert", root) == 0;
        folder = root + "/install/UserData/editing/bench";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(root + "/out");
        std::ofstream list(root + "/list.txt");
        for (int i = 0; i < kDescriptions && ok; ++i) {
            const std::string name = "p" + std::to_string(i);
            const std::vector<uint8_t> tga = texture_files::EncodeTga(*MakePicture(i));
            std::ofstream(folder + "/" + name + ".tga", std::ios::binary)
                .write(reinterpret_cast<const char*>(tga.data()), std::streamsize(tga.size()));
            std::ofstream(folder + "/" + name + ".texture.txt") << "Primary=" << name << ".tga\n";
            images.push_back(folder + "/" + name + ".tga");
            flags.push_back(HasAlpha(i) ? "-bc3" : "-bc1");
            list << flags.back() << ' ' << images.back() << ' ' << root << "/out/" << name
                 << ".dds\n";
        }
        ok = ok && SetInstallPath(Nimb::File::Path((root + "/install").c_str()));
    }
    ~Tree() { (void)platform::fs::remove_tree(root); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    std::string root, folder;
    std::vector<std::string> images, flags;
    bool ok = true;
};

Tree& GetTree() {
    static Tree tree;
    return tree;
}

int g_workersUsed = 4;

bool Run(const std::vector<std::string>& args) {
    platform::Process process;
    platform::ProcessStatus status;
    return platform::StartProcess(args, {}, process) && process.Wait(-1, &status) &&
           status.exited && status.code == 0;
}

double Wall() { return double(platform::ClockCounter()) / double(platform::ClockFrequency()); }

template <class F>
void Measure(benchmark::State& state, bool children, F work) {
    for (auto _ : state) {
        const double wall = Wall();
        const double cpu =
            children ? platform::ChildrenCpuSeconds() : platform::ProcessCpuSeconds();
        if (!work()) {
            state.SkipWithError("conversion failed");
            return;
        }
        const double used = Wall() - wall;
        state.SetIterationTime(used);
        state.counters["cpu_s"] =
            (children ? platform::ChildrenCpuSeconds() : platform::ProcessCpuSeconds()) - cpu;
        // A spawned child is charged the parent's resident set until it
        // executes the tool, so the children's peak says nothing here.
        if (!children)
            state.counters["peak_MB"] = double(platform::PeakResidentKb()) / 1024.0;
    }
}

void BM_CompressTexture_Ours(benchmark::State& state) {
    Tree& tree = GetTree();
    if (!tree.ok) {
        state.SkipWithError("tree not written");
        return;
    }
    InitialiseApplication("bench_texture_convert");
    std::mutex lock;
    std::set<std::thread::id> workers;
    SetTextureConvertOutputHook([&] {
        std::lock_guard<std::mutex> guard(lock);
        workers.insert(std::this_thread::get_id());
    });
    Measure(state, false, [&] {
        ResultsLog log;
        return CompressTextures(Nimb::PString(), tree.folder, TextureFormatList("Velmar;DXTC"),
                                &log) == 2;
    });
    SetTextureConvertOutputHook(nullptr);
    g_workersUsed = int(workers.size());
    state.counters["workers"] = double(workers.size());
}
BENCHMARK(BM_CompressTexture_Ours)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

void BM_Nvcompress_OneAtATime(benchmark::State& state) {
    Tree& tree = GetTree();
    Measure(state, true, [&] {
        for (size_t i = 0; i < tree.images.size(); ++i)
            if (!Run({"/usr/bin/nvcompress", tree.flags[i], tree.images[i],
                      tree.root + "/out/one.dds"}))
                return false;
        return true;
    });
}
BENCHMARK(BM_Nvcompress_OneAtATime)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

void BM_Nvcompress_XargsParallel(benchmark::State& state) {
    Tree& tree = GetTree();
    Measure(state, true, [&] {
        return Run({"/usr/bin/xargs", "-a", tree.root + "/list.txt", "-P",
                    std::to_string(g_workersUsed), "-n", "3", "/usr/bin/nvcompress"});
    });
    state.counters["jobs"] = g_workersUsed;
}
BENCHMARK(BM_Nvcompress_XargsParallel)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
