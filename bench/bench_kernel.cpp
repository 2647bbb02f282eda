// Benchmarks of the kernel's string pool and allocators against the plain
// C runtime and standard containers.
#include "engine/kernel/alloc.h"
#include "engine/kernel/ansi_string.h"
#include "engine/kernel/packed_heap.h"
#include "engine/kernel/pstring.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Names are distinct for distinct i: i=2 gives "asset-tag-name-15838", and the largest product,
// 1999*7919 = 15,830,081, fits in an int.
std::vector<std::string> Names(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i)
        v.push_back("asset-tag-name-" + std::to_string(i * 7919));
    return v;
}

void BM_PStringInternHit(benchmark::State& state) {
    const auto names = Names(2000);
    // keep holds a PString for every name for the whole run, so each name timed below has already
    // been built once and is still alive.
    std::vector<Nimb::PString> keep;
    for (const auto& n : names)
        keep.emplace_back(n.c_str());
    std::size_t i = 0;
    for (auto _ : state) {
        // i++ % 2000 cycles through all the names in turn.
        Nimb::PString s(names[i++ % names.size()].c_str());
        benchmark::DoNotOptimize(s.Node());
    }
}
BENCHMARK(BM_PStringInternHit);

// Reference: looking the same names up in a standard hash set.
void BM_UnorderedSetLookup(benchmark::State& state) {
    const auto names = Names(2000);
    std::unordered_set<std::string> set(names.begin(), names.end());
    std::size_t i = 0;
    for (auto _ : state) {
        // This is the same cycling lookup against a set built from the same 2000 names.
        auto it = set.find(names[i++ % names.size()]);
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(BM_UnorderedSetLookup);

void BM_PStringCompare(benchmark::State& state) {
    // a and b are built from equal text outside the loop, so only the comparison is timed.
    Nimb::PString a("asset-tag-name-equal"), b("asset-tag-name-equal");
    for (auto _ : state)
        benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_PStringCompare);

void BM_AllocNewDelete(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        // Each block is freed right after allocation, so at most one is live at a time. The sizes
        // 16, 200 and 2000 come from the Args.
        void* p = Nimb::Alloc::New(n);
        benchmark::DoNotOptimize(p);
        Nimb::Alloc::Delete(p);
    }
}
BENCHMARK(BM_AllocNewDelete)->Arg(16)->Arg(200)->Arg(2000);

void BM_MallocFree(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(n);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(200)->Arg(2000);

void BM_PackedHeapMPAllocFree(benchmark::State& state) {
    Nimb::PackedHeapMP heap("bench");
    // 256 blocks of 24 bytes are all live before any is freed, the same pattern as the malloc run
    // below.
    std::vector<void*> live(256);
    for (auto _ : state) {
        for (auto& p : live)
            p = heap.Alloc(24);
        for (void* p : live)
            heap.Free(p);
    }
    // One item per allocate/free pair, 256 per iteration.
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_PackedHeapMPAllocFree);

void BM_MallocFree256(benchmark::State& state) {
    std::vector<void*> live(256);
    for (auto _ : state) {
        for (auto& p : live)
            p = std::malloc(24);
        for (void* p : live)
            std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_MallocFree256);

void BM_AnsiStringCopy(benchmark::State& state) {
    Nimb::AnsiString s("a shared text that copies by reference");
    for (auto _ : state) {
        // The copy is destroyed at the end of each iteration, so both the copy and its destruction
        // are timed.
        Nimb::AnsiString c = s;
        benchmark::DoNotOptimize(c.Text());
    }
}
BENCHMARK(BM_AnsiStringCopy);

void BM_StdStringCopy(benchmark::State& state) {
    std::string s("a shared text that copies by reference");
    for (auto _ : state) {
        std::string c = s;
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(BM_StdStringCopy);

}  // namespace
