// The foundation containers and allocators against their std:: counterparts.
// The plain and pointer arrays grow by a fixed step, so their cost per item
// rises with the size: both a typical and a large size are measured.
#include "foundation/containers/avl_tree.h"
#include "foundation/containers/block_memory.h"
#include "foundation/containers/chunked_list.h"
#include "foundation/containers/frame_memory.h"
#include "foundation/containers/hash_table.h"
#include "foundation/containers/pod_array.h"
#include "foundation/cx/cx_array.h"
#include "foundation/cx/cx_string.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kItems = 100000;

// Each iteration builds a new list, so growth and destruction are timed along with the pushes. The
// sum of 0 to 99,999 is 4,999,950,000, which does not fit in 32 bits, so the sum is an int64_t.
void BM_ChunkedList_PushIterate(benchmark::State& state) {
    for (auto _ : state) {
        ChunkedList<int32_t> list;
        for (int i = 0; i < kItems; ++i)
            list.PushBack(i);
        int64_t sum = 0;
        for (auto it = list.Begin(); !it.IsEnd(); it.Next())
            sum += *it;
        // Passing the sum to DoNotOptimize stops the compiler from dropping the iteration loop as
        // dead code.
        benchmark::DoNotOptimize(sum);
    }
    // Items count pushed elements, so the rate compares directly with the std::deque run, which
    // pushes the same 100,000 values.
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_StdDeque_PushIterate(benchmark::State& state) {
    for (auto _ : state) {
        std::deque<int32_t> list;
        for (int i = 0; i < kItems; ++i)
            list.push_back(i);
        int64_t sum = 0;
        for (int v : list)
            sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// The holder-list pattern: find one value, erase it (order not kept), insert another.
void BM_ChunkedList_HolderChurn(benchmark::State& state) {
    // Setup runs outside the timed loop, so only the churn is measured. The list always holds the
    // 64 values next-64 to next-1. On the first round, next=64, so 0 is found and erased, 64 is
    // inserted, and next becomes 65.
    ChunkedList<uint32_t, 4> list;
    for (uint32_t i = 0; i < 64; ++i)
        list.Insert(i);
    uint32_t next = 64;
    for (auto _ : state) {
        // The value next-64 was inserted 64 rounds earlier and has not been erased yet, so Find
        // always has a match.
        list.Erase(list.Find(next - 64));
        list.Insert(next++);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StdVector_HolderChurn(benchmark::State& state) {
    std::vector<uint32_t> list;
    for (uint32_t i = 0; i < 64; ++i)
        list.push_back(i);
    uint32_t next = 64;
    for (auto _ : state) {
        // Because of the 64-value window kept by the loop, the find always succeeds and `it` is
        // never end().
        auto it = std::find(list.begin(), list.end(), next - 64);
        *it = list.back();
        list.pop_back();
        // The size stays at 64, so after setup the vector never grows again.
        list.push_back(next++);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PodArray_PushBack(benchmark::State& state) {
    // n is either 1000 or kItems; each value comes from one Arg on the registration line and runs
    // as its own benchmark.
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // A new array each iteration means every growth step from empty is timed.
        PodArray<int32_t> a;
        for (int i = 0; i < n; ++i)
            a.PushBack(i);
        benchmark::DoNotOptimize(a.Data());
    }
    // Items are scaled by n, so both sizes report a cost per element.
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdVector_PushBack(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<int32_t> a;
        for (int i = 0; i < n; ++i)
            a.push_back(i);
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_CXArray_PushBack(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        CXArray a;
        // Integers are cast through intptr_t to get distinct pointer values; this code never
        // dereferences them.
        for (int i = 0; i < n; ++i)
            a.PushBack(reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        benchmark::DoNotOptimize(a.Count());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdVectorPtr_PushBack(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<void*> a;
        for (int i = 0; i < n; ++i)
            a.push_back(reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_BlockMemory_AllocFree(benchmark::State& state) {
    Utils::BlockMemory pool;
    // The pool is set up once, outside timing, and reused by every iteration.
    pool.Init(256, 48, 256);
    // All 4096 blocks are held before any is freed, so the pool must supply that many live blocks
    // at once.
    std::vector<void*> held(4096);
    for (auto _ : state) {
        for (auto& p : held)
            p = pool.Alloc();
        for (auto* p : held)
            pool.Free(p);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(held.size()));
}

void BM_StdAllocator_AllocFree(benchmark::State& state) {
    std::allocator<char> alloc;
    std::vector<char*> held(4096);
    for (auto _ : state) {
        for (auto& p : held)
            p = alloc.allocate(48);
        for (auto* p : held)
            alloc.deallocate(p, 48);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(held.size()));
}

void BM_FrameMemory_Alloc(benchmark::State& state) {
    for (auto _ : state) {
        // No block is freed one by one. Each iteration's 4096 allocations end when mem goes out of
        // scope, and that falls inside the timing.
        Utils::FrameMemory mem;
        for (int i = 0; i < 4096; ++i)
            benchmark::DoNotOptimize(mem.Alloc(24, 8));
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}

void BM_StdNew_Alloc(benchmark::State& state) {
    // unique_ptr<char[]> releases with delete[], which matches new char[]. The 4096 slots are
    // reused across iterations.
    std::vector<std::unique_ptr<char[]>> held(4096);
    for (auto _ : state) {
        for (auto& p : held)
            p.reset(new char[24]);
        // Emptying every slot here means the next iteration's reset calls only allocate and never
        // also free an old block.
        for (auto& p : held)
            p.reset();
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}

struct IntNode : Utils::IHashNode {
    int key = 0;
    // The unsigned multiply wraps modulo 2^32, which is well defined.
    unsigned Hash() const override { return static_cast<unsigned>(key) * 2654435761u; }
    int Compare(const IHashNode& o) const override {
        // The cast assumes the other node is an IntNode; this file only inserts and probes with
        // IntNode.
        int other = static_cast<const IntNode&>(o).key;
        // Three-way compare: 3 against 5 gives -1, 5 against 3 gives true, which converts to 1,
        // and equal keys give 0.
        return key < other ? -1 : key > other;
    }
};

struct AvlKey : Utils::GSIAVLNode {
    int key = 0;
    int Compare(const GSIAVLNode& o) const override {
        int other = static_cast<const AvlKey&>(o).key;
        return key < other ? -1 : key > other;
    }
};

// The seed is fixed at 3, so every run and both sides of each pair see the same order. The keys
// are distinct, so no duplicate is ever inserted.
std::vector<int> Shuffled() {
    std::vector<int> keys(kItems);
    for (int i = 0; i < kItems; ++i)
        keys[i] = i;
    std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
    return keys;
}

void BM_HashTable_InsertFind(benchmark::State& state) {
    auto keys = Shuffled();
    // The nodes are allocated once. The table stores pointers into this vector, so it must outlive
    // each table, and it does.
    std::vector<IntNode> nodes(kItems);
    for (auto _ : state) {
        // 65521 is the same figure passed to reserve in the std counterpart.
        Utils::HashTable table(65521);
        for (int i = 0; i < kItems; ++i) {
            nodes[i].key = keys[i];
            table.Insert(&nodes[i]);
        }
        Utils::HashTable::Iterator it;
        IntNode probe;
        int found = 0;
        for (int k : keys) {
            probe.key = k;
            // Find's return values are summed only to keep the lookups observable; `it` is not
            // read.
            found += table.Find(probe, &it);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_StdUnorderedSet_InsertFind(benchmark::State& state) {
    auto keys = Shuffled();
    for (auto _ : state) {
        std::unordered_set<int> table;
        table.reserve(65521);
        for (int k : keys)
            table.insert(k);
        int found = 0;
        for (int k : keys)
            found += static_cast<int>(table.count(k));
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_AvlTree_InsertIterateRemove(benchmark::State& state) {
    auto keys = Shuffled();
    std::vector<AvlKey> nodes(kItems);
    for (auto _ : state) {
        Utils::GSIAVLTree tree;
        for (int i = 0; i < kItems; ++i) {
            nodes[i].key = keys[i];
            tree.Insert(&nodes[i]);
        }
        int64_t sum = 0;
        Utils::GSIAVLTree::Iterator it;
        // The loop runs while Begin or Next returns nonzero.
        for (int more = it.Begin(tree); more; more = it.Next())
            sum += static_cast<AvlKey*>(it.Current())->key;
        AvlKey probe;
        for (int k : keys) {
            probe.key = k;
            // Removal is by value through a probe, in the shuffled order, and each key is removed
            // exactly once.
            tree.Remove(probe);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_StdSet_InsertIterateRemove(benchmark::State& state) {
    auto keys = Shuffled();
    for (auto _ : state) {
        std::set<int> tree;
        for (int k : keys)
            tree.insert(k);
        int64_t sum = 0;
        for (int k : tree)
            sum += k;
        for (int k : keys)
            tree.erase(k);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_CXString_CopyAppend(benchmark::State& state) {
    // The 32-byte base is built outside the loop, so only the copy and the append to 35 bytes are
    // timed.
    CXString base("scripts/locomotive/engine-config");
    for (auto _ : state) {
        CXString copy(base);
        copy.AppendBytes(".gs", 3);
        benchmark::DoNotOptimize(copy.Text());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StdString_CopyAppend(benchmark::State& state) {
    std::string base("scripts/locomotive/engine-config");
    for (auto _ : state) {
        std::string copy(base);
        copy.append(".gs", 3);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ChunkedList_PushIterate);
BENCHMARK(BM_StdDeque_PushIterate);
BENCHMARK(BM_ChunkedList_HolderChurn);
BENCHMARK(BM_StdVector_HolderChurn);
// Each growth benchmark is registered with Args 1000 and kItems, and each pair sits next to its
// std counterpart.
BENCHMARK(BM_PodArray_PushBack)->Arg(1000)->Arg(kItems);
BENCHMARK(BM_StdVector_PushBack)->Arg(1000)->Arg(kItems);
BENCHMARK(BM_CXArray_PushBack)->Arg(1000)->Arg(kItems);
BENCHMARK(BM_StdVectorPtr_PushBack)->Arg(1000)->Arg(kItems);
BENCHMARK(BM_BlockMemory_AllocFree);
BENCHMARK(BM_StdAllocator_AllocFree);
BENCHMARK(BM_FrameMemory_Alloc);
BENCHMARK(BM_StdNew_Alloc);
BENCHMARK(BM_HashTable_InsertFind);
BENCHMARK(BM_StdUnorderedSet_InsertFind);
BENCHMARK(BM_AvlTree_InsertIterateRemove);
BENCHMARK(BM_StdSet_InsertIterateRemove);
BENCHMARK(BM_CXString_CopyAppend);
BENCHMARK(BM_StdString_CopyAppend);
