// Texture compression back-ends on 32 pictures of 1024 x 1024, measured in
// the same run against the command-line tools of the same libraries on the
// same pictures: DXT1 and DXT5 (with mips) against "nvcompress -bc1"/"-bc3"
// of libnvtt-bin, ETC1 (one level) against "etc1tool --encode"; our ATC kit
// and PVRTC encoder in megapixels per second. The tools' times include
// starting a process, reading the picture file and writing their output,
// which ours do not; nvcompress filters mips with a box filter at normal
// quality, ours with Kaiser at production quality, and the library called
// directly at the tool's settings tells the two costs apart. One at a time,
// times are processor seconds (ours: this process, the tools: the children),
// so that other work on the machine counts less; "MP/s" is megapixels per
// processor second. DXT also runs as the folder conversion runs it, on four
// workers at once, against "xargs -P 4" over nvcompress, in wall seconds.
// Also checks that DXT output is the same on one thread and on four.
#include <benchmark/benchmark.h>

#include <nvtt/nvtt.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "texture/bitmap_file.h"
#include "texture/texture_compress.h"
#include "tools/pvrtc_encoder.h"

namespace {

constexpr uint32_t kPictures = 32;
constexpr uint32_t kSide = 1024;
constexpr double kMegapixels = double(kPictures) * kSide * kSide / 1e6;
// The folder conversion's worker pool starts with four workers.
constexpr uint32_t kWorkers = 4;

// Picture i: gradients and waves that move with i, some noise, and alpha.
std::unique_ptr<Nimb::Bitmap> MakePicture(uint32_t i) {
    auto b = Nimb::Bitmap::Create(kSide, kSide, Nimb::kPixelBGRA32);
    uint32_t seed = 12345 + i * 7919;
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; ++x) {
            seed = seed * 1664525 + 1013904223;
            const int noise = int(seed >> 28) - 8;
            uint8_t* p = b->Row(y) + x * 4;
            p[0] = uint8_t((x + i * 13) & 255);
            p[1] =
                uint8_t(std::clamp(int(128 + 90 * std::sin((x + y) * 0.01 + i)) + noise, 0, 255));
            p[2] = uint8_t(((y * 3 + i * 29) ^ (x / 64 * 16)) & 255);
            p[3] = uint8_t(128 + 127 * std::cos(x * 0.02 + y * 0.005 + i));
        }
    }
    return b;
}

void Put32Be(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

void PngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    Put32Be(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    Put32Be(out, uint32_t(crc32(0, &out[start], uInt(out.size() - start))));
}

// An RGB PNG of the picture, for etc1tool, which reads only PNG.
std::vector<uint8_t> EncodePng(const Nimb::Bitmap& b) {
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < b.Height(); ++y) {
        raw.push_back(0);  // no filter
        for (uint32_t x = 0; x < b.Width(); ++x) {
            const uint8_t* p = b.Row(y) + x * 4;
            raw.insert(raw.end(), {p[2], p[1], p[0]});
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 1) != Z_OK)
        return {};
    packed.resize(packedSize);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    Put32Be(header, b.Width());
    Put32Be(header, b.Height());
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB
    PngChunk(out, "IHDR", header);
    PngChunk(out, "IDAT", packed);
    PngChunk(out, "IEND", {});
    return out;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = platform::fs::create_fresh(path);
    if (fd < 0)
        return false;
    const bool ok = platform::fs::write(fd, bytes.data(), bytes.size()) == int64_t(bytes.size());
    return platform::fs::close(fd) == 0 && ok;
}

// The pictures in memory and as files in a temporary folder, removed at exit.
struct Pictures {
    Pictures() {
        ok = platform::fs::make_temp_directory("bench-texture", folder) == 0;
        for (uint32_t i = 0; i < kPictures && ok; ++i) {
            bitmaps.push_back(MakePicture(i));
            tga.push_back(folder + "/p" + std::to_string(i) + ".tga");
            png.push_back(folder + "/p" + std::to_string(i) + ".png");
            ok = WriteFile(tga.back(), texture_files::EncodeTga(*bitmaps.back())) &&
                 WriteFile(png.back(), EncodePng(*bitmaps.back()));
        }
    }
    ~Pictures() {
        if (!folder.empty())
            (void)platform::fs::remove_tree(folder);
    }
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

    std::vector<std::unique_ptr<Nimb::Bitmap>> bitmaps;
    std::vector<std::string> tga, png;
    std::string folder;
    bool ok = true;
};

const Pictures& GetPictures() {
    static const Pictures pictures;
    return pictures;
}

bool Run(const std::vector<std::string>& args) {
    platform::Process process;
    platform::ProcessStatus status;
    return platform::StartProcess(args, {}, process) && process.Wait(-1, &status) &&
           status.exited && status.code == 0;
}

// Megapixels per processor second; the library's own rates divide by the
// main thread's time, which leaves out the threads the work runs on.
void Rate(benchmark::State& state, double seconds) {
    state.counters["MP/s"] = seconds > 0 ? kMegapixels * double(state.iterations()) / seconds : 0;
}

// Processor seconds of this process and its waited-for children together.
double CpuSeconds() { return platform::ProcessCpuSeconds() + platform::ChildrenCpuSeconds(); }

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Compresses one picture with the library called directly, at nvcompress's
// settings (normal quality, box mips).
struct CountingOutput : nvtt::OutputHandler {
    void beginImage(int, int, int, int, int, int) override {}
    bool writeData(const void*, int size) override {
        bytes += size_t(size);
        return true;
    }
    size_t bytes = 0;
};

bool LibraryAtToolSettings(const Nimb::Bitmap& picture, int format) {
    nvtt::InputOptions input;
    input.setTextureLayout(nvtt::TextureType_2D, int(kSide), int(kSide), 1);
    input.setMipmapData(picture.Data(), int(kSide), int(kSide));
    input.setMipmapGeneration(true, -1);
    input.setMipmapFilter(nvtt::MipmapFilter_Box);
    nvtt::CompressionOptions compression;
    compression.setFormat(format == 10 ? nvtt::Format_DXT1 : nvtt::Format_DXT5);
    compression.setQuality(nvtt::Quality_Normal);
    CountingOutput output;
    nvtt::OutputOptions out;
    out.setOutputHandler(&output);
    out.setOutputHeader(false);
    return nvtt::Compressor().process(input, compression, out) && output.bytes > 0;
}

// DXT one picture at a time, ours against "nvcompress -bc1"/"-bc3", picture by
// picture in turn so that a change of load on the machine meets both alike:
// "ours_s" and "tool_s" are processor seconds over the 32 pictures, "speed"
// is tool_s / ours_s (the goal's measure); "lib_s" is the library called
// directly at the tool's settings, which tells the settings' cost (ours_s /
// lib_s) apart from the tool's process and file overhead (tool_s / lib_s).
// "speed_median" and "settings_median" are the medians over the pictures of
// tool / ours and lib / ours, which a burst of load on one picture moves less.
void BM_Dxt_OneAtATime(benchmark::State& state) {
    const Pictures& p = GetPictures();
    if (!p.ok) {
        state.SkipWithError("pictures not written");
        return;
    }
    const int format = int(state.range(0));
    const std::string flag = format == 10 ? "-bc1" : "-bc3";
    double ours = 0, tool = 0, library = 0;
    std::vector<double> speeds, settings;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kPictures; ++i) {
            double start = CpuSeconds();
            auto copy = p.bitmaps[i]->ConvertedCopy(Nimb::kPixelBGRA32);
            TextureCompress compress;
            if (!copy || !compress.Compress(*copy, TextureFormatList("dxtc"), format, format != 10,
                                            false, false, true)) {
                state.SkipWithError("compression failed");
                return;
            }
            benchmark::DoNotOptimize(compress.MipCount());
            const double own = CpuSeconds() - start;
            start = CpuSeconds();
            if (!Run({"/usr/bin/nvcompress", flag, p.tga[i], p.folder + "/out.dds"})) {
                state.SkipWithError("nvcompress failed");
                return;
            }
            const double theirs = CpuSeconds() - start;
            start = CpuSeconds();
            if (!LibraryAtToolSettings(*p.bitmaps[i], format)) {
                state.SkipWithError("compression failed");
                return;
            }
            const double lib = CpuSeconds() - start;
            ours += own;
            tool += theirs;
            library += lib;
            speeds.push_back(own > 0 ? theirs / own : 0);
            settings.push_back(own > 0 ? lib / own : 0);
        }
        state.SetIterationTime(ours + tool + library);
    }
    state.counters["ours_s"] = ours;
    state.counters["tool_s"] = tool;
    state.counters["lib_s"] = library;
    state.counters["speed"] = ours > 0 ? tool / ours : 0;
    state.counters["speed_median"] = Median(speeds);
    state.counters["settings_median"] = Median(settings);
}
BENCHMARK(BM_Dxt_OneAtATime)
    ->Arg(10)
    ->Arg(12)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

double WallSeconds() {
    return double(platform::ClockCounter()) / double(platform::ClockFrequency());
}

// DXT as the folder conversion runs it: ours on kWorkers threads, each
// taking the next picture as the conversion's workers take descriptions,
// then nvcompress through "xargs -P" with kWorkers jobs. "ours_wall_s" and
// "tool_wall_s" are wall seconds, "speed" is tool / ours, and "ours_cpu_s",
// "tool_cpu_s" the processor seconds beside them.
void BM_Dxt_Parallel(benchmark::State& state) {
    const Pictures& p = GetPictures();
    if (!p.ok) {
        state.SkipWithError("pictures not written");
        return;
    }
    const int format = int(state.range(0));
    const std::string flag = format == 10 ? "-bc1" : "-bc3";
    std::string list;
    for (uint32_t i = 0; i < kPictures; ++i)
        list += flag + " " + p.tga[i] + " " + p.folder + "/out" + std::to_string(i) + ".dds\n";
    const std::string listPath = p.folder + "/list" + flag + ".txt";
    if (!WriteFile(listPath, std::vector<uint8_t>(list.begin(), list.end()))) {
        state.SkipWithError("list not written");
        return;
    }
    for (auto _ : state) {
        double wall = WallSeconds();
        double cpu = CpuSeconds();
        std::atomic<uint32_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> workers;
        for (uint32_t w = 0; w < kWorkers; ++w)
            workers.emplace_back([&] {
                for (uint32_t i = next++; i < kPictures; i = next++) {
                    auto copy = p.bitmaps[i]->ConvertedCopy(Nimb::kPixelBGRA32);
                    TextureCompress compress;
                    if (!copy || !compress.Compress(*copy, TextureFormatList("dxtc"), format,
                                                    format != 10, false, false, true))
                        failed = true;
                }
            });
        for (auto& t : workers)
            t.join();
        const double oursWall = WallSeconds() - wall;
        state.counters["ours_cpu_s"] = CpuSeconds() - cpu;
        wall = WallSeconds();
        cpu = CpuSeconds();
        if (failed || !Run({"/usr/bin/xargs", "-a", listPath, "-P", std::to_string(kWorkers), "-n",
                            "3", "/usr/bin/nvcompress"})) {
            state.SkipWithError("compression failed");
            return;
        }
        const double toolWall = WallSeconds() - wall;
        state.counters["tool_cpu_s"] = CpuSeconds() - cpu;
        state.counters["ours_wall_s"] = oursWall;
        state.counters["tool_wall_s"] = toolWall;
        state.counters["speed"] = oursWall > 0 ? toolWall / oursWall : 0;
        state.SetIterationTime(oursWall + toolWall);
    }
    state.counters["threads"] = kWorkers;
}
BENCHMARK(BM_Dxt_Parallel)
    ->Arg(10)
    ->Arg(12)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

void BM_Etc1_Ours(benchmark::State& state) {
    const Pictures& p = GetPictures();
    if (!p.ok) {
        state.SkipWithError("pictures not written");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const double start = CpuSeconds();
        for (const auto& picture : p.bitmaps) {
            TextureCompress compress;
            if (!compress.CompressEtc1(*picture)) {
                state.SkipWithError("compression failed");
                return;
            }
            benchmark::DoNotOptimize(compress.MipCount());
        }
        const double used = CpuSeconds() - start;
        state.SetIterationTime(used);
        total += used;
    }
    Rate(state, total);
}
BENCHMARK(BM_Etc1_Ours)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

void BM_Etc1_Etc1tool(benchmark::State& state) {
    const Pictures& p = GetPictures();
    if (!p.ok) {
        state.SkipWithError("pictures not written");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const double start = CpuSeconds();
        for (uint32_t i = 0; i < kPictures; ++i) {
            if (!Run({"/usr/bin/etc1tool", p.png[i], "--encode", "-o", p.folder + "/out.pkm"})) {
                state.SkipWithError("etc1tool failed");
                return;
            }
        }
        const double used = CpuSeconds() - start;
        state.SetIterationTime(used);
        total += used;
    }
    Rate(state, total);
}
BENCHMARK(BM_Etc1_Etc1tool)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

void BM_Atc_Ours(benchmark::State& state) {
    const Pictures& p = GetPictures();
    if (!p.ok) {
        state.SkipWithError("pictures not written");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const double start = CpuSeconds();
        for (const auto& picture : p.bitmaps) {
            TextureCompress compress;
            if (!compress.CompressAtc(*picture, int(state.range(0)))) {
                state.SkipWithError("compression failed");
                return;
            }
            benchmark::DoNotOptimize(compress.MipCount());
        }
        const double used = CpuSeconds() - start;
        state.SetIterationTime(used);
        total += used;
    }
    Rate(state, total);
}
BENCHMARK(BM_Atc_Ours)
    ->Arg(25)
    ->Arg(26)
    ->Arg(27)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

void BM_Pvrtc_Ours(benchmark::State& state) {
    const Pictures& p = GetPictures();
    if (!p.ok) {
        state.SkipWithError("pictures not written");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const double start = CpuSeconds();
        for (const auto& picture : p.bitmaps) {
            std::vector<uint8_t> out;
            if (!pvrtc::EncodeLevel(*picture, out)) {
                state.SkipWithError("encoding failed");
                return;
            }
            benchmark::DoNotOptimize(out.data());
        }
        const double used = CpuSeconds() - start;
        state.SetIterationTime(used);
        total += used;
    }
    Rate(state, total);
}
BENCHMARK(BM_Pvrtc_Ours)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// DXT output of every picture (at 256 x 256): "same" is 1 when a second
// pass, one at a time, and a pass on kWorkers threads at once gave the bytes
// of the first pass; "repaired" is 1 when the library is the build whose unset
// colour index the back-end repairs.
void BM_Dxt_Determinism(benchmark::State& state) {
    const Pictures& p = GetPictures();
    if (!p.ok) {
        state.SkipWithError("pictures not written");
        return;
    }
    auto run = [&](uint32_t picture, int format) {
        auto copy = p.bitmaps[picture]->ScaledCopy(256, 256);
        TextureCompress compress;
        std::vector<uint8_t> bytes;
        if (copy &&
            compress.Compress(*copy, TextureFormatList("dxtc"), format, true, true, false, true))
            for (uint32_t i = 0; i < compress.MipCount(); ++i)
                bytes.insert(bytes.end(), compress.Mip(i)->Data(),
                             compress.Mip(i)->Data() + compress.Mip(i)->DataSize());
        return bytes;
    };
    bool same = true;
    for (auto _ : state) {
        for (int format : {10, 11, 12}) {
            std::vector<std::vector<uint8_t>> first(kPictures), parallel(kPictures);
            for (uint32_t i = 0; i < kPictures; ++i) {
                first[i] = run(i, format);
                same = same && !first[i].empty() && run(i, format) == first[i];
            }
            std::atomic<uint32_t> next{0};
            std::vector<std::thread> threads;
            for (uint32_t w = 0; w < kWorkers; ++w)
                threads.emplace_back([&] {
                    for (uint32_t i = next++; i < kPictures; i = next++)
                        parallel[i] = run(i, format);
                });
            for (auto& t : threads)
                t.join();
            same = same && parallel == first;
        }
    }
    state.counters["repaired"] = TextureCompress::DxtOutputRepeatable() ? 1 : 0;
    state.counters["same"] = same ? 1 : 0;
    if (!same)
        state.SkipWithError("DXT output differs between runs");
}
BENCHMARK(BM_Dxt_Determinism)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
