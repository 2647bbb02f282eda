// Arrays, intrusive lists, safe pointers and the Utils buffers and allocators.
#include "foundation/containers/block_memory.h"
#include "foundation/containers/byte_buffer.h"
#include "foundation/containers/frame_memory.h"
#include "foundation/containers/hash_table.h"
#include "foundation/containers/intrusive_list.h"
#include "foundation/containers/pod_array.h"
#include "foundation/containers/pointer_list.h"
#include "foundation/containers/safe_pointer.h"
#include "foundation/cx/cx_array.h"
#include "foundation/cx/cx_core.h"
#include "foundation/cx/release_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

// Reserve rounds the capacity up to a multiple of 128: 129 gives 256, 1 gives 128, and 0 allocates
// nothing.
TEST(PodArray, ReserveRoundsToMultiplesOf128) {
    struct Case {
        int before;  // pushed first
        int reserve;
        int capacity;
    } cases[] = {{0, 128, 128}, {0, 129, 256},   {0, 1, 128},
                 {0, 0, 0},     {200, 100, 256}, {200, 257, 384}};
    // With 200 items pushed the capacity is already 256, so reserving 100 keeps it and reserving
    // 257 rounds to 384; the items survive in both cases.
    for (const auto& c : cases) {
        PodArray<int> a;
        for (int i = 0; i < c.before; ++i)
            a.PushBack(i);
        a.Reserve(c.reserve);
        EXPECT_EQ(a.Capacity(), c.capacity) << c.before << "/" << c.reserve;
        for (int i = 0; i < c.before; ++i)
            ASSERT_EQ(a[i], i);
    }
    // A char array's first push also takes 128. Destroy frees the data, leaving a null pointer and
    // a count of 0.
    PodArray<char> text;
    text.PushBackChar('x');
    EXPECT_EQ(text.Capacity(), 128);
    text.Destroy();
    EXPECT_EQ(text.Count(), 0);
    EXPECT_EQ(text.Data(), nullptr);
}

// The default step is 128, so pushing the 129th pointer grows the capacity to 256.
TEST(CXArray, GrowsByItsStepAndRemovesInOrder) {
    CXArray a;
    int items[200];
    for (int i = 0; i < 128; ++i)
        a.PushBack(&items[i]);
    EXPECT_EQ(a.Capacity(), 128);
    a.PushBack(&items[128]);
    EXPECT_EQ(a.Capacity(), 256);
    // Remove shifts later items down, so a[1] becomes items[2] and the last of the 128 is
    // items[128]; an absent pointer is ignored.
    a.Remove(&items[1]);
    a.Remove(&items[199]);  // absent: nothing
    EXPECT_EQ(a.Count(), 128);
    EXPECT_EQ(a[1], &items[2]);
    EXPECT_EQ(a[127], &items[128]);

    // A step of 5 gives capacity 10 after six pushes, and SetCapacity(6) keeps all six.
    CXArray small(5);
    for (int i = 0; i < 6; ++i)
        small.PushBack(&items[i]);
    EXPECT_EQ(small.Capacity(), 10);
    small.SetCapacity(6);
    EXPECT_EQ(small[5], &items[5]);
}

// Unlinks the first, middle and last node in turn. Each unlinked node has its owner and prev
// cleared, and the list's first and last links skip it.
TEST(IntrusiveList, UnlinkFromEveryPosition) {
    for (int victim = 0; victim < 3; ++victim) {
        IntrusiveList list;
        IntrusiveListNode n[3];
        for (auto& node : n)
            list.PushBack(&node);
        IntrusiveListUnlink(&n[victim]);
        EXPECT_EQ(n[victim].owner, nullptr);
        EXPECT_EQ(n[victim].prev, nullptr);
        std::vector<IntrusiveListNode*> order;
        for (auto* p = list.first; p; p = p->next)
            order.push_back(p);
        std::vector<IntrusiveListNode*> want;
        for (int i = 0; i < 3; ++i)
            if (i != victim)
                want.push_back(&n[i]);
        EXPECT_EQ(order, want) << victim;
        EXPECT_EQ(list.last, want.back());
        IntrusiveListUnlink(&n[victim]);  // not in a list: nothing
    }
}

// Destroying t at the end of the block nulls every pointer still linked to it; c was reset to null
// before that, so only a and b were linked.
TEST(SafePointer, TargetDestructionNullsEveryPointer) {
    struct Target : SafePointerTarget<Target> {
        int value = 7;
    };
    SafePointer<Target> a, b, c;
    {
        Target t;
        a = &t;
        b = a;
        c = &t;
        c = nullptr;
        EXPECT_EQ(b->value, 7);
        // True while a and b still point at t.
        EXPECT_TRUE(t.HasSafePointers());
    }
    EXPECT_EQ(a.Get(), nullptr);
    EXPECT_EQ(b.Get(), nullptr);
    Target other;
    a = &other;  // a detached pointer links again
    EXPECT_EQ(a.Get(), &other);
}

// PushFront returns its node, which Remove takes directly; Clear then leaves no first node.
TEST(UtilsList, ClearFreesNodesAndRelinksTheSentinel) {
    Utils::List list;
    int x = 1, y = 2;
    list.PushBack(&x);
    auto* n = list.PushFront(&y);
    EXPECT_EQ(list.First()->item, &y);
    list.Remove(n);
    EXPECT_EQ(list.Count(), 1);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.First(), nullptr);
}

// Init(16) gives a 4-byte-aligned block. Five 4-byte writes make 20 bytes, so the buffer grows
// once, by a step of 16.
TEST(ByteBuffer, GrowthReadsAndFlags) {
    Utils::ByteBuffer buf;
    ASSERT_TRUE(buf.Init(16));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buf.Data()) % 4, 0u);
    for (int i = 0; i < 5; ++i)
        buf.WriteInt32(i * 1000);
    EXPECT_EQ(buf.Length(), 20);
    EXPECT_EQ(buf.Capacity(), 16 + 16);  // grew at 16 to 16 + step
    buf.SetPosition(0);
    for (int i = 0; i < 5; ++i) {
        int32_t v = -1;
        buf.ReadInt32(&v);
        EXPECT_EQ(v, i * 1000);
    }
    EXPECT_EQ(buf.Flags(), 0u);

    // A read that would pass the length fails whole: the position and the output stay as they
    // were, and only the flag is set.
    buf.SetPosition(17);  // three bytes left
    int32_t v = 99;
    buf.ReadInt32(&v);
    EXPECT_EQ(buf.Flags(), Utils::ByteBuffer::kReadPastEnd);
    EXPECT_EQ(buf.Position(), 17);
    EXPECT_EQ(v, 99);

    // Reset clears both the flags and the length.
    buf.Reset();
    EXPECT_EQ(buf.Flags(), 0u);
    EXPECT_EQ(buf.Length(), 0);

    // Writing with no data block sets kAllocFailed and moves nothing.
    Utils::ByteBuffer none;  // never initialised: no data
    none.WriteInt32(1);
    EXPECT_EQ(none.Flags(), Utils::ByteBuffer::kAllocFailed);
    EXPECT_EQ(none.Position(), 0);
}

// Without Init the blocks hold 2048 bytes: a larger request returns nullptr, and a request of
// exactly 2048 fills the first block.
TEST(FrameMemory, BumpsAlignsAndMovesToNewBlocks) {
    Utils::FrameMemory mem;
    EXPECT_EQ(mem.Alloc(2049, 1), nullptr);
    EXPECT_NE(mem.Alloc(2048, 1), nullptr);
    EXPECT_EQ(mem.BlockCount(), 1);
    char* p = static_cast<char*>(mem.Alloc(10, 8));  // does not fit: a new block
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_EQ(mem.BlockCount(), 2);
    char* odd = static_cast<char*>(mem.Alloc(3, 12));  // any alignment, not only powers of two
    EXPECT_EQ(reinterpret_cast<uintptr_t>(odd) % 12, 0u);
    char* q = static_cast<char*>(mem.Alloc(4, 16));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
    // Allocations within one block move forward, so q lies past the 10 bytes of p.
    EXPECT_GE(q, p + 10);
    char* s = mem.StrDup("name");
    EXPECT_STREQ(s, "name");
    EXPECT_EQ(mem.StrDup(nullptr), nullptr);
    // Five allocations succeeded: 2048, 10, 3 and 4 bytes plus the copy of "name"; the refused
    // 2049 and the StrDup of null do not count.
    EXPECT_EQ(mem.Allocations(), 5u);
    // FreeAll leaves no blocks, so allocations return nullptr until Init is called.
    mem.FreeAll();
    EXPECT_EQ(mem.Alloc(1, 1), nullptr);
    mem.Init(64);
    EXPECT_NE(mem.Alloc(1, 1), nullptr);
}

// Init(4, 10, 40) yields 12-byte elements and 64 elements per chunk, tracked by two 32-bit bitmap
// words in which a set bit marks a free element.
TEST(BlockMemory, InitRoundsAndBitmapsHandOutInOrder) {
    Utils::BlockMemory pool;
    ASSERT_TRUE(pool.Init(4, 10, 40));
    EXPECT_EQ(pool.ElementSize(), 12);
    EXPECT_EQ(pool.ElementsPerChunk(), 64);

    // The last bitmap word is used first, its lowest-numbered element first.
    auto* first = static_cast<uint8_t*>(pool.Alloc());
    const auto* chunk = pool.ChunkAt(0);
    // Element 32, the first of word 1, sits 32 × 12 = 384 bytes into the chunk, and taking it
    // clears the top bit of that word.
    EXPECT_EQ(first, chunk->first + 32 * 12);
    EXPECT_EQ(chunk->bitmap[1], 0x7FFFFFFFu);
    auto* second = static_cast<uint8_t*>(pool.Alloc());
    EXPECT_EQ(second, chunk->first + 33 * 12);

    int dummy;
    // Free refuses a pointer outside every chunk and a place that is already free.
    EXPECT_FALSE(pool.Free(&dummy));  // outside every chunk
    EXPECT_TRUE(pool.Free(second));
    EXPECT_FALSE(pool.Free(second));  // already free
    EXPECT_EQ(pool.InUse(), 1);
    EXPECT_EQ(pool.Alloc(), second);  // freed places come back
}

// Init(0, 4, 32) gives 32 elements per chunk, so 192 allocations need 6 chunks.
TEST(BlockMemory, ChunksStaySortedAndSpareChunksAreReleased) {
    Utils::BlockMemory pool;
    ASSERT_TRUE(pool.Init(0, 4, 32));
    std::vector<void*> got;
    for (int i = 0; i < 32 * 6; ++i) {
        void* p = pool.Alloc();
        ASSERT_NE(p, nullptr);
        got.push_back(p);
    }
    EXPECT_EQ(pool.ChunkCount(), 6);
    EXPECT_EQ(std::set<void*>(got.begin(), got.end()).size(), got.size());
    // Chunks stay sorted by their first address.
    for (int i = 1; i < pool.ChunkCount(); ++i)
        EXPECT_LT(pool.ChunkAt(i - 1)->first, pool.ChunkAt(i)->first);
    // Free everything: with threshold 0 empty chunks go while others have room.
    for (void* p : got)
        EXPECT_TRUE(pool.Free(p));
    // After every element is freed, only one chunk remains.
    EXPECT_EQ(pool.InUse(), 0);
    EXPECT_EQ(pool.ChunkCount(), 1);
    pool.Alloc();
    // Reset frees the element taken just before and makes chunk 0 current, with every bit of its
    // first word set.
    pool.Reset();
    EXPECT_EQ(pool.InUse(), 0);
    EXPECT_EQ(pool.ChunkCount(), 1);
    EXPECT_EQ(pool.Current(), pool.ChunkAt(0));
    EXPECT_EQ(pool.ChunkAt(0)->bitmap[0], 0xFFFFFFFFu);
}

namespace {

// The hash is the key itself, and Compare orders keys ascending with -1, 0 or 1.
struct IntNode : Utils::IHashNode {
    int key;
    explicit IntNode(int k) : key(k) {}
    unsigned Hash() const override { return static_cast<unsigned>(key); }
    int Compare(const IHashNode& o) const override {
        int other = static_cast<const IntNode&>(o).key;
        return key < other ? -1 : key > other;
    }
};

}  // namespace

TEST(HashTable, ChainsStaySortedAndDuplicatesAreRefused) {
    // With 3 buckets, keys 7, 1 and 4 land in bucket 1 and 5 in bucket 2, so the chains read 1 4 7
    // and then 5.
    Utils::HashTable table(3);
    IntNode a(7), b(1), c(4), d(5), dup(4);
    for (auto* n : {&a, &b, &c, &d})
        EXPECT_TRUE(table.Insert(n));
    EXPECT_FALSE(table.Insert(&dup));
    EXPECT_EQ(table.Count(), 4);

    std::vector<int> order;
    auto it = table.Begin();
    // Next returns false past the last node, which ends the loop; the iterator then reports bucket
    // -1.
    for (auto* n = it.Current(); n; n = it.Next() ? it.Current() : nullptr)
        order.push_back(static_cast<IntNode*>(n)->key);
    EXPECT_EQ(order, (std::vector<int>{1, 4, 7, 5}));  // bucket 1: 1 4 7; bucket 2: 5
    EXPECT_EQ(it.Bucket(), -1);

    Utils::HashTable::Iterator found;
    // Find fills the iterator with the matching node.
    EXPECT_TRUE(table.Find(IntNode(4), &found));
    EXPECT_EQ(found.Current(), &c);
    EXPECT_FALSE(table.Find(IntNode(10), &found));
    // Clear drops the buckets themselves, so a later Insert fails.
    table.Clear();
    EXPECT_EQ(table.BucketCount(), 0);
    EXPECT_FALSE(table.Insert(&a));
}

TEST(ReleaseHelpers, EmptyTheFieldsTheyRelease) {
    struct Counted : Nimb::ReferenceCount {
        int* deleted;
        explicit Counted(int* d) : deleted(d) {}
        ~Counted() override { ++*deleted; }
    };
    int deleted = 0;
    // With one reference, ReleaseReference deletes the object and nulls the slot; a second call on
    // the null slot does nothing.
    Counted* slot = new Counted(&deleted);
    ReleaseReference(slot);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(slot, nullptr);
    ReleaseReference(slot);  // empty slot: nothing

    void* block = Nimb::Alloc::New(32);
    // FreeIfNotNull frees the block and nulls the pointer, so the second call finds null.
    FreeIfNotNull(block);
    EXPECT_EQ(block, nullptr);
    FreeIfNotNull(block);

    CXString field("held");
    CXString other(field);
    // Releasing the field leaves other as the block's only holder, with a count of 1 again.
    ReleaseCXStringField(field);
    EXPECT_EQ(field.Block(), nullptr);
    EXPECT_EQ(CXRefCounted::CountWord(other.Block()), 258u);
}
