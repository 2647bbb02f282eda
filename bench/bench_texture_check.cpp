// The asset checker's texture checks on 100 descriptions, each naming its own
// 2048 x 2048 PNG primary image, against decoding the same 100 images once
// with the engine's image loader in the same run. The checks read the header
// for the power-of-two test and decode rows only until the first pixel that
// differs; a uniform image (the last case) has to be decoded in full.
#include <benchmark/benchmark.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/image_file.h"
#include "platform/file_system.h"
#include "validation/container.h"
#include "validation/data_manager.h"

namespace {

constexpr int kImages = 100;
constexpr uint32_t kSide = 2048;

// Encodes a 2048 x 2048 RGB PNG. Varied pixels take x, y and x ^ y cut to 8 bits, so neighbours
// differ; a uniform image is (90, 90, 90) everywhere.
std::vector<uint8_t> Png(bool uniform) {
    std::vector<uint8_t> pixels(size_t(kSide) * kSide * 3);
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            uint8_t* p = &pixels[(size_t(y) * kSide + x) * 3];
            p[0] = uniform ? 90 : uint8_t(x);
            p[1] = uniform ? 90 : uint8_t(y);
            p[2] = uniform ? 90 : uint8_t(x ^ y);
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first call, with no buffer, only reports the size needed; the second writes into a
    // buffer of that size.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        std::abort();
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
        std::abort();
    // Trims to the size the second call actually wrote.
    out.resize(size);
    return out;
}

// Two asset folders of kImages descriptions and images, made once.
struct Fixture {
    Fixture() {
        if (platform::fs::make_temp_directory("bench-texture-check-", root) != 0)
            std::abort();
        // Each folder's PNG is encoded once and written as all 100 of its images.
        for (const bool uniform : {false, true}) {
            const std::string folder = root + (uniform ? "/uniform/" : "/varied/");
            if (platform::fs::make_directory(folder, true) != 0)
                std::abort();
            const std::vector<uint8_t> png = Png(uniform);
            for (int i = 0; i < kImages; ++i) {
                const std::string name = "t" + std::to_string(i);
                // Each description names only its own image, as tN.png.
                std::ofstream(folder + name + ".texture.txt") << "Primary=" << name << ".png\r\n";
                std::ofstream image(folder + name + ".png", std::ios::binary);
                image.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
                if (!image)
                    std::abort();
            }
        }
        // Created after the files are written and destroyed before they are removed.
        VETLib::DataManager::Create();
    }
    ~Fixture() {
        VETLib::DataManager::Destroy();
        (void)platform::fs::remove_tree(root);
    }
    std::string root;
};

Fixture& Files() {
    static Fixture fixture;
    return fixture;
}

// A fresh Container each round; the shared error list is cleared so it does not grow from round to
// round.
void CheckFolder(benchmark::State& state, const char* folder) {
    const std::string path = Files().root + folder;
    for (auto _ : state) {
        VETLib::Container container;
        benchmark::DoNotOptimize(container.CheckTextures(path, path));
        VETLib::DataManager::Instance().Errors().Clear();
    }
    state.counters["images"] = kImages;
}

void BM_CheckTextures(benchmark::State& state) { CheckFolder(state, "/varied/"); }
BENCHMARK(BM_CheckTextures)->Unit(benchmark::kMillisecond);

// The baseline decodes every pixel of the 100 varied images in each round, aborting if an image
// fails to load.
void BM_DecodeAllOnce(benchmark::State& state) {
    const std::string path = Files().root + "/varied/";
    for (auto _ : state)
        for (int i = 0; i < kImages; ++i) {
            const std::string file = path + "t" + std::to_string(i) + ".png";
            auto bitmap = Nimb::LoadImageFile(file.c_str(), nullptr);
            if (!bitmap)
                std::abort();
            benchmark::DoNotOptimize(bitmap->Data());
        }
    state.counters["images"] = kImages;
}
BENCHMARK(BM_DecodeAllOnce)->Unit(benchmark::kMillisecond);

void BM_CheckTexturesUniform(benchmark::State& state) { CheckFolder(state, "/uniform/"); }
BENCHMARK(BM_CheckTexturesUniform)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
