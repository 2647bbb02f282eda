// Tests of the small-block allocator and the packed heap.
#include "engine/kernel/alloc.h"
#include "engine/kernel/packed_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <thread>
#include <vector>

using Nimb::Alloc;
using Nimb::PackedHeap;
using Nimb::PackedHeapMP;

TEST(Alloc, ClassesAndHeaderWords) {
    // The rows fit class = (n + 3) / 8 + 1. For example, 12 gives 15 / 8 + 1 = 2, 13 gives 3, and
    // 1013 gives 127 + 1 = 128. A request of 0 shares class 1 with 1 to 4 bytes.
    const struct {
        std::size_t n;
        std::size_t cls;
    } rows[] = {{0, 1},  {1, 1},      {4, 1},      {5, 2},     {12, 2},
                {13, 3}, {1012, 127}, {1013, 128}, {5000, 626}};
    for (const auto& r : rows) {
        EXPECT_EQ(Alloc::ClassOf(r.n), r.cls) << r.n;
        void* p = Alloc::New(r.n);
        // Each block carries its class's header word just before the data, and the data is 16-byte
        // aligned. Writing all n bytes checks the block is really that large.
        EXPECT_EQ(Alloc::Header(p), Alloc::HeaderWord(static_cast<std::uint32_t>(r.cls))) << r.n;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << r.n;
        std::memset(p, 0xAB, r.n);
        Alloc::Delete(p);
    }
    // The header word is the class shifted left 9, ORed with the class XOR 0x155; for class 1 that
    // is 0x154.
    EXPECT_EQ(Alloc::HeaderWord(1), (1u << 9) | 0x154u);
    EXPECT_EQ(Alloc::HeaderWord(127), (127u << 9) | (127u ^ 0x155u));
    Alloc::Delete(nullptr);
}

TEST(Alloc, FreeListMaximaAndReuse) {
    const struct {
        unsigned cls, max;
    } rows[] = {{0, 1}, {1, 1025}, {2, 8192}, {3, 5461}, {4, 4096}, {5, 205}, {127, 9}};
    for (const auto& r : rows)
        EXPECT_EQ(Alloc::MaxFree(r.cls), r.max) << r.cls;

    // Class 5 (requests of 29 to 36 bytes): the list fills to 205, then
    // further deletes go back to the C runtime.
    std::vector<void*> blocks;
    // Adding the current free count means any blocks already listed are taken first. Then 225 more
    // are allocated, so deleting them all fills the list to its maximum of 205 and sends at least
    // 20 back to the C runtime.
    for (unsigned i = 0; i < 205 + 20 + Alloc::FreeCount(5); ++i)
        blocks.push_back(Alloc::New(36));
    for (void* p : blocks)
        Alloc::Delete(p);
    EXPECT_EQ(Alloc::FreeCount(5), 205u);

    const auto before = Alloc::GetStats();
    // 30 bytes is also class 5 ((30 + 3) / 8 + 1 = 5), so it is served from the list: one hit, and
    // the count drops from 205 to 204.
    void* p = Alloc::New(30);
    EXPECT_EQ(Alloc::GetStats().hits, before.hits + 1);
    EXPECT_EQ(Alloc::FreeCount(5), 204u);
    Alloc::Delete(p);

    const auto large = Alloc::GetStats().large;
    // 1013 bytes is class 128, past the last listed class 127, so it is counted as large.
    Alloc::Delete(Alloc::New(1013));
    EXPECT_EQ(Alloc::GetStats().large, large + 1);
}

TEST(PackedHeap, SizesAndLimits) {
    PackedHeap heap("test");
    // Sizes round up to a multiple of 8 with a floor of 16: 1 takes 16 and 17 takes 24.
    void* a = heap.Alloc(1);
    EXPECT_EQ(PackedHeap::SlotSize(a), 16u);
    void* b = heap.Alloc(17);
    EXPECT_EQ(PackedHeap::SlotSize(b), 24u);
    // Slots follow one another behind their size words.
    EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a),
              16 + static_cast<long>(PackedHeap::SlotHeader));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 8, 0u);
    // Oversized requests throw bad_alloc rather than returning null.
    EXPECT_THROW(heap.Alloc(1048561), std::bad_alloc);
    EXPECT_THROW(heap.Alloc(std::size_t{1} << 40), std::bad_alloc);
    // A slot that fills a block's whole room cannot share the block holding a and b, so a second
    // block is made.
    void* big = heap.Alloc(PackedHeap::BlockRoom - PackedHeap::SlotHeader);
    EXPECT_EQ(heap.BlockCount(), 2u);
    heap.Free(big);
    heap.Free(a);
    heap.Free(b);
}

TEST(PackedHeap, FreedSlotOfSameSizeIsReused) {
    PackedHeap heap("reuse");
    // keep stops a from being first in the block, and other follows a, so freeing a leaves a gap
    // in the middle.
    void* keep = heap.Alloc(40);
    void* a = heap.Alloc(40);
    void* other = heap.Alloc(64);
    heap.Free(a);
    EXPECT_EQ(heap.Alloc(40), a);
    heap.Free(a);
    // A different size does not take the slot.
    void* c = heap.Alloc(48);
    EXPECT_NE(c, a);
    // Frees of foreign, misaligned or already freed pointers are ignored.
    int local = 0;
    heap.Free(&local);
    heap.Free(static_cast<char*>(other) + 4);
    // a is already on the free list from the earlier free, so this second free must not list it
    // twice. That is shown by the next two allocations: only the first returns a.
    heap.Free(a);
    EXPECT_EQ(heap.Alloc(40), a);
    EXPECT_NE(heap.Alloc(40), a);
    heap.Free(keep);
    heap.Free(other);
    heap.Free(c);
}

TEST(PackedHeap, EmptyingTwoBlocksKeepsOne) {
    PackedHeap heap("blocks");
    // Two halves plus their size words exceed one block, so each of a, b and c gets its own block.
    const std::size_t n = PackedHeap::BlockRoom / 2;
    void* a = heap.Alloc(n);
    void* b = heap.Alloc(n);
    void* c = heap.Alloc(n);
    ASSERT_EQ(heap.BlockCount(), 3u);
    // The heap keeps one empty block in reserve. When b empties a second block, that block is
    // released: 3 blocks become 2, still with 1 empty.
    heap.Free(a);
    EXPECT_EQ(heap.BlockCount(), 3u);
    EXPECT_EQ(heap.EmptyBlockCount(), 1u);
    heap.Free(b);
    EXPECT_EQ(heap.BlockCount(), 2u);
    EXPECT_EQ(heap.EmptyBlockCount(), 1u);
    // The kept block is reset and carved again from its start.
    void* d = heap.Alloc(16);
    EXPECT_EQ(heap.EmptyBlockCount(), 0u);
    EXPECT_EQ(heap.BlockCount(), 2u);
    heap.Free(d);
    heap.Free(c);
    // Freeing d empties the reserved block again, so emptying c's block releases it, leaving 1.
    EXPECT_EQ(heap.BlockCount(), 1u);
}

TEST(PackedHeap, SlotsEitherSideOfTheListedSizesAreReusedByExactSize) {
    PackedHeap heap("sizes");
    // Free lists are kept apart for sizes up to 4 KiB and beyond.
    const std::size_t sizes[] = {16, 4088, 4096, 4104, 65536};
    std::vector<void*> first;
    for (std::size_t n : sizes)
        first.push_back(heap.Alloc(n));
    for (void* p : first)
        heap.Free(p);
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        EXPECT_EQ(heap.Alloc(sizes[i]), first[i]) << sizes[i];
    // Nothing is left on the lists: new slots are carved.
    for (std::size_t n : sizes) {
        void* p = heap.Alloc(n);
        EXPECT_EQ(std::count(first.begin(), first.end(), p), 0) << n;
        heap.Free(p);
    }
    for (void* p : first)
        heap.Free(p);
    EXPECT_EQ(heap.BlockCount(), 1u);
}

// Many small slots fill several blocks; after all are freed the heap keeps
// one empty block, and filling it again gives sound slots and the same count.
TEST(PackedHeap, AHeapThatEmptiesFillsAgain) {
    PackedHeap heap("refill");
    // Enough 40-byte slots to fill about three blocks. Each slot is stamped with i % 251; the set
    // size and the later read-back show that no two slots overlap.
    const std::size_t count = 3 * PackedHeap::BlockRoom / (40 + PackedHeap::SlotHeader);
    for (int round = 0; round < 3; ++round) {
        std::vector<void*> slots;
        for (std::size_t i = 0; i < count; ++i) {
            void* p = heap.Alloc(40);
            std::memset(p, static_cast<int>(i % 251), 40);
            slots.push_back(p);
        }
        ASSERT_EQ(std::set<void*>(slots.begin(), slots.end()).size(), count);
        EXPECT_GE(heap.BlockCount(), 3u) << round;
        EXPECT_EQ(heap.EmptyBlockCount(), 0u) << round;
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(*static_cast<unsigned char*>(slots[i]), i % 251) << round;
        // All blocks but one are released, and that one is left empty; later rounds must carve it
        // again with the same results.
        for (void* p : slots)
            heap.Free(p);
        EXPECT_EQ(heap.BlockCount(), 1u) << round;
        EXPECT_EQ(heap.EmptyBlockCount(), 1u) << round;
    }
}

TEST(PackedHeap, DestroyingWithLiveAllocationsFlagsALeak) {
    // HeapCount tracks live heaps: it rises by one while clean exists and falls back when it is
    // destroyed.
    const std::size_t heaps = PackedHeap::HeapCount();
    {
        PackedHeap clean("clean");
        EXPECT_EQ(PackedHeap::HeapCount(), heaps + 1);
        clean.Free(clean.Alloc(8));
    }
    EXPECT_EQ(PackedHeap::HeapCount(), heaps);
    {
        PackedHeap leaky("leaky");
        // The slot is never freed, so destroying the heap sets the leak flag. The flag is read
        // through a static accessor, after the heap is gone.
        leaky.Alloc(8);
    }
    EXPECT_TRUE(PackedHeap::LeakDetected());
}

TEST(PackedHeapMP, ThreadsShareOneHeap) {
    PackedHeapMP heap("mp");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads allocate 8 to 40 bytes at once and stamp each slot with their index. Each
        // thread finds its own stamp in every slot it got, so no slot was handed to two threads.
        threads.emplace_back([&heap, t] {
            std::vector<void*> mine;
            for (int i = 0; i < 1000; ++i) {
                void* p = heap.Alloc(8 + (i % 5) * 8);
                std::memset(p, t, 8);
                mine.push_back(p);
            }
            for (void* p : mine)
                ASSERT_EQ(*static_cast<unsigned char*>(p), t);
            for (void* p : mine)
                heap.Free(p);
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(heap.BlockCount(), 1u);
}
