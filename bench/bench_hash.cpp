// SHA-512 and CRC-32 against OpenSSL's SHA512 and zlib's crc32 on the same data.
#include "foundation/checksums/crc32.h"
#include "foundation/checksums/sha512.h"

#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// 256 << 20 is 268,435,456 bytes. That is a multiple of 8, so the 8-byte fill below never writes
// past the end.
constexpr size_t kBig = size_t{256} << 20;

const std::vector<uint8_t>& BigBuffer() {
    // The static lambda builds the buffer once, on the first call, outside any timed loop, and the
    // CRC and SHA benchmarks share it.
    static std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(kBig);
        // Seed 42 gives identical bytes on every run.
        std::mt19937_64 gen(42);
        for (size_t i = 0; i < v.size(); i += 8) {
            uint64_t r = gen();
            // memcpy stores the 64-bit value without alignment or aliasing concerns.
            std::memcpy(&v[i], &r, 8);
        }
        return v;
    }();
    return data;
}

// One million short asset and script names, 6 to 40 characters.
const std::vector<std::string>& Names() {
    static std::vector<std::string> names = [] {
        std::vector<std::string> v;
        std::mt19937 gen(7);
        const char* alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_/.";
        for (int i = 0; i < 1000000; ++i) {
            // Lengths run from 6 (remainder 0) to 40 (remainder 34).
            std::string s(6 + gen() % 35, ' ');
            for (auto& c : s)
                c = alphabet[gen() % 64];
            v.push_back(std::move(s));
        }
        return v;
    }();
    return names;
}

void BM_Crc32_256MiB_Ours(benchmark::State& state) {
    const auto& d = BigBuffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc32(d.data(), d.size()));
    // Bytes processed make the report a throughput in bytes per second.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void BM_Crc32_256MiB_Zlib(benchmark::State& state) {
    const auto& d = BigBuffer();
    // crc32_z takes a size_t length, so the whole buffer goes in one call starting from 0.
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32_z(0L, d.data(), d.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void BM_Crc32_1MNames_Ours(benchmark::State& state) {
    const auto& names = Names();
    for (auto _ : state) {
        uint32_t sum = 0;
        // The uint32_t sum wraps modulo 2^32; it only keeps the results observable.
        for (const auto& n : names)
            sum += Crc32(n.data(), n.size());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()));
}

void BM_Crc32_1MNames_Zlib(benchmark::State& state) {
    const auto& names = Names();
    for (auto _ : state) {
        uLong sum = 0;
        for (const auto& n : names)
            sum += crc32(0L, reinterpret_cast<const Bytef*>(n.data()), static_cast<uInt>(n.size()));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()));
}

void BM_Crc32LowerCase_1MNames(benchmark::State& state) {
    const auto& names = Names();
    for (auto _ : state) {
        uint32_t sum = 0;
        for (const auto& n : names)
            sum += Crc32LowerCase(n.c_str());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()));
}

void BM_Sha512_256MiB_Ours(benchmark::State& state) {
    const auto& d = BigBuffer();
    for (auto _ : state) {
        // A new context, initialized each iteration, means each digest covers the buffer exactly
        // once.
        SHA512Context ctx;
        uint8_t digest[64];
        SHA512Init(&ctx);
        SHA512Update(d.size(), &ctx, d.data());
        SHA512Final(&ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void BM_Sha512_256MiB_OpenSsl(benchmark::State& state) {
    const auto& d = BigBuffer();
    for (auto _ : state) {
        uint8_t digest[64];
        // OpenSSL's one-shot SHA512 does init, update and final in one call.
        SHA512(d.data(), d.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

}  // namespace

// The 256 MiB runs are each given a minimum run time of 0.5 s.
BENCHMARK(BM_Crc32_256MiB_Ours)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Crc32_256MiB_Zlib)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Crc32_1MNames_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_1MNames_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32LowerCase_1MNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha512_256MiB_Ours)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Sha512_256MiB_OpenSsl)->Unit(benchmark::kMillisecond)->MinTime(0.5);
