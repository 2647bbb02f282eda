// The debug allocator against plain malloc: allocate/free pairs on 1 and 4
// threads, with a shallow stack and with a full 18-frame stack walk, and in
// batches that keep 1,000 blocks live.
#include "patcher/support/debug_alloc.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

DebugAllocator& Allocator() {
    static DebugAllocator* a = new DebugAllocator;
    return *a;
}

void PlainPair() {
    void* p = std::malloc(32);
    benchmark::DoNotOptimize(p);
    std::free(p);
}

void DebugPair() {
    void* p = Allocator().Allocate(32);
    benchmark::DoNotOptimize(p);
    Allocator().Free(p);
}

// Nested frames with frame pointers, so the walk reaches its 18-frame limit.
__attribute__((noinline, optimize("no-omit-frame-pointer"))) void Deep(int depth, void (*pair)()) {
    if (depth == 0)
        pair();
    else
        Deep(depth - 1, pair);
    benchmark::ClobberMemory();
}

void BM_MallocPair(benchmark::State& state) {
    for (auto _ : state)
        PlainPair();
}

void BM_DebugPair(benchmark::State& state) {
    for (auto _ : state)
        DebugPair();
}

void BM_MallocPairDeep(benchmark::State& state) {
    for (auto _ : state)
        Deep(20, PlainPair);
}

void BM_DebugPairDeep(benchmark::State& state) {
    for (auto _ : state)
        Deep(20, DebugPair);
}

template <bool Debug>
void BM_Batch(benchmark::State& state) {
    std::vector<void*> blocks(1000);
    for (auto _ : state) {
        for (void*& p : blocks)
            p = Debug ? Allocator().Allocate(48) : std::malloc(48);
        for (void* p : blocks)
            Debug ? Allocator().Free(p) : std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

}  // namespace

BENCHMARK(BM_MallocPair)->Iterations(1000000)->Threads(1)->Threads(4);
BENCHMARK(BM_DebugPair)->Iterations(1000000)->Threads(1)->Threads(4);
BENCHMARK(BM_MallocPairDeep)->Iterations(1000000)->Threads(1)->Threads(4);
BENCHMARK(BM_DebugPairDeep)->Iterations(1000000)->Threads(1)->Threads(4);
BENCHMARK(BM_Batch<false>)->Iterations(1000)->Threads(1)->Threads(4);
BENCHMARK(BM_Batch<true>)->Iterations(1000)->Threads(1)->Threads(4);
