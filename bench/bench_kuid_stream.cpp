// Benchmarks: KUID parsing and tag forms, TBuffer typed reads and writes,
// each beside a plain std::from_chars / std::to_chars / memcpy baseline.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/data/kuid.h"
#include "foundation/data/tbuffer.h"

namespace {

// Four texts, cycled by the benchmarks below through i++ & 3, which needs exactly four entries.
// They cover the three-number form, the two-number form, an upper-case prefix with a negative
// number, and large values in every field.
const char* const kTexts[] = {"<kuid2:1234:5678:2>", "<kuid:523:100234>", "<KUID:-3:100>",
                              "<kuid2:33554431:2147483647:127>"};

void BM_KUIDParse(benchmark::State& state) {
    // The counter grows without bound, but masking with 3 keeps the index in 0..3, so iterations
    // parse text 0, 1, 2, 3, 0 and so on.
    size_t i = 0;
    for (auto _ : state) {
        KUID k;
        k.Parse(kTexts[i++ & 3], true);
        // Passing the result to DoNotOptimize keeps it live, so the parse is not removed as dead
        // code.
        benchmark::DoNotOptimize(k);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KUIDParse);

// Baseline: the numbers of the same texts with std::from_chars, the prefix
// skipped by a fixed count (no form detection, no checks).
void BM_KUIDParseBaseline(benchmark::State& state) {
    // p is the whole text, skip is the number of prefix characters before the first number, and
    // len is the text's length.
    struct Text {
        const char* p;
        size_t skip, len;
    };
    std::vector<Text> texts;
    for (const char* t : kTexts)
        texts.push_back({t, static_cast<size_t>(t[5] == '2' ? 7 : 6), std::strlen(t)});
    size_t i = 0;
    for (auto _ : state) {
        const Text& t = texts[i++ & 3];
        int32_t f[3] = {0, 0, 0};
        const char* p = t.p + t.skip;
        const char* end = t.p + t.len;
        for (int n = 0; n < 3 && p < end; ++n) {
            // Adding 1 steps over the ':' or '>' after each number. After the second number of
            // "<kuid:523:100234>", p reaches end, so the loop stops with f[2] still 0.
            p = std::from_chars(p, end, f[n]).ptr + 1;
        }
        benchmark::DoNotOptimize(f);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KUIDParseBaseline);

// Four values, cycled by i++ & 3 in the same way as kTexts.
const KUID kKuids[] = {
    {1234, 5678, 2}, {523, 100234, 0}, {-3, 100, 127}, {33554431, 2147483647, 127}};

void BM_KUIDGetTagString(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        auto s = kKuids[i++ & 3].GetTagString();
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KUIDGetTagString);

// Baseline: the three numbers with std::to_chars into a stack buffer.
void BM_KUIDGetTagStringBaseline(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        const KUID& k = kKuids[i++ & 3];
        char b[48];
        // Each number gets a 12-byte window, which is room for the up to 11 characters of any
        // value in int32 range and covers every value in kKuids. Three windows and two separators
        // use at most 38 of the 48 bytes.
        char* p = std::to_chars(b, b + 12, k.userId).ptr;
        *p++ = ':';
        p = std::to_chars(p, p + 12, k.contentId).ptr;
        *p++ = ':';
        p = std::to_chars(p, p + 12, k.version).ptr;
        benchmark::DoNotOptimize(b);
        // Both the buffer and the end pointer are marked as used, so none of the three conversions
        // can be dropped.
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KUIDGetTagStringBaseline);

constexpr int kValues = 4096;

// Builds kValues 4-byte values in host byte order, laid end to end.
std::vector<uint8_t> Int32Bytes() {
    std::vector<uint8_t> bytes(kValues * 4);
    for (int i = 0; i < kValues; ++i) {
        // Multiplying by a fixed constant with unsigned wrap-around gives varied values without a
        // random generator; i = 0 gives 0.
        uint32_t v = static_cast<uint32_t>(i * 2654435761u);
        std::memcpy(bytes.data() + 4 * i, &v, 4);
    }
    return bytes;
}

void BM_TBufferReadInt32(benchmark::State& state) {
    std::vector<uint8_t> bytes = Int32Bytes();
    Nimb::DynamicBuffer db(0, 512);
    // The bytes go into the dynamic buffer once, before timing, so the loop measures only reads.
    db.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), 1);
    TBuffer buf(&db, false);
    for (auto _ : state) {
        // Rewind runs before each pass, so every pass reads the same kValues values from the
        // start.
        buf.Rewind();
        int32_t sum = 0;
        for (int i = 0; i < kValues; ++i) {
            int32_t v;
            buf.ReadInt32(v, 0);
            // Summing every value and handing the sum to DoNotOptimize keeps each read from being
            // skipped.
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_TBufferReadInt32);

void BM_TBufferReadInt32Baseline(benchmark::State& state) {
    std::vector<uint8_t> bytes = Int32Bytes();
    for (auto _ : state) {
        const uint8_t* p = bytes.data();
        // Hiding the pointer from the optimizer stops it from folding the loads into a sum
        // computed once for all iterations.
        benchmark::DoNotOptimize(p);
        int32_t sum = 0;
        for (int i = 0; i < kValues; ++i) {
            int32_t v;
            std::memcpy(&v, p + 4 * i, 4);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_TBufferReadInt32Baseline);

void BM_TBufferReadString(benchmark::State& state) {
    Nimb::DynamicBuffer db(0, 512);
    TBuffer buf(&db, false);
    // The 256 strings, "config-entry-name-0" through "config-entry-name-255", are written once
    // before timing.
    for (int i = 0; i < 256; ++i)
        buf.WriteString("config-entry-name-" + std::to_string(i));
    std::string s;
    for (auto _ : state) {
        buf.Rewind();
        for (int i = 0; i < 256; ++i) {
            buf.ReadString(s);
            benchmark::DoNotOptimize(s.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_TBufferReadString);

void BM_TBufferReadStringBaseline(benchmark::State& state) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 256; ++i) {
        std::string t = "config-entry-name-" + std::to_string(i);
        // Each record is a 4-byte length that counts the terminating zero, then the characters,
        // then the zero. "config-entry-name-0" has 19 characters, so n is 20 and the record takes
        // 24 bytes.
        uint32_t n = static_cast<uint32_t>(t.size() + 1);
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&n),
                     reinterpret_cast<uint8_t*>(&n) + 4);
        bytes.insert(bytes.end(), t.begin(), t.end());
        bytes.push_back(0);
    }
    std::string s;
    for (auto _ : state) {
        const uint8_t* p = bytes.data();
        benchmark::DoNotOptimize(p);
        for (int i = 0; i < 256; ++i) {
            uint32_t n;
            std::memcpy(&n, p, 4);
            // Using n - 1 leaves out the terminating zero. p then moves past the length field and
            // all n bytes to the start of the next record.
            s.assign(reinterpret_cast<const char*>(p + 4), n - 1);
            p += 4 + n;
            benchmark::DoNotOptimize(s.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_TBufferReadStringBaseline);

void BM_TBufferWriteInt32(benchmark::State& state) {
    Nimb::DynamicBuffer db(0, 512);
    TBuffer buf(&db, false);
    for (auto _ : state) {
        // Rewind runs before each pass, so every pass writes the same kValues values from the
        // start.
        buf.Rewind();
        for (int i = 0; i < kValues; ++i)
            buf.WriteInt32(i);
        // ClobberMemory makes the written bytes count as observed, so the stores are kept.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_TBufferWriteInt32);

void BM_TBufferWriteInt32Baseline(benchmark::State& state) {
    std::vector<uint8_t> bytes(kValues * 4);
    for (auto _ : state) {
        uint8_t* p = bytes.data();
        benchmark::DoNotOptimize(p);
        for (int i = 0; i < kValues; ++i)
            std::memcpy(p + 4 * i, &i, 4);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_TBufferWriteInt32Baseline);

}  // namespace
