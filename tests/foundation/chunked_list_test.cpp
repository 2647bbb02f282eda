// ChunkedList block ring, erase and insert order, iteration; the hash set on it.
#include "foundation/containers/chunked_list.h"
#include "engine/kernel/pstring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using IntList = ChunkedList<int32_t, 13>;
using Holders = ChunkedList<uint32_t, 4>;

// Collects the items through the list's own iterator, converted to int for comparison.
template <typename List>
std::vector<int> Items(const List& list) {
    std::vector<int> v;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next())
        v.push_back(static_cast<int>(*it));
    return v;
}

// Blocks form a ring in which the last block's next returns to FirstBlock, so the walk stops
// there; a list with no block gives an empty vector.
template <typename List>
std::vector<int> BlockCounts(const List& list) {
    std::vector<int> v;
    if (auto* b = list.FirstBlock()) {
        do {
            v.push_back(b->count);
            b = b->next;
        } while (b != list.FirstBlock());
    }
    return v;
}

template <typename List>
void Fill(List& list, int n, int from = 0) {
    for (int i = 0; i < n; ++i)
        list.PushBack(from + i);
}

}  // namespace

TEST(ChunkedList, PushBackFillsBlocksOfThirteen) {
    IntList list;
    EXPECT_TRUE(list.Begin().IsEnd());
    EXPECT_EQ(list.At(0), nullptr);
    // PushBack returns the item's index inside its block, so the first 13 items return 0 to 12.
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(list.PushBack(i), i);
    EXPECT_EQ(BlockCounts(list), std::vector<int>{13});
    EXPECT_EQ(list.PushBack(13), 0);  // the 14th item starts a second block
    EXPECT_EQ(BlockCounts(list), (std::vector<int>{13, 1}));
    EXPECT_EQ(list.Count(), 14);
    EXPECT_EQ(*list.At(13), 13);
    EXPECT_EQ(list.At(14), nullptr);
    // Apart from the two link pointers, 4 bytes of count plus 13 four-byte items make 56, so the
    // block carries no padding.
    EXPECT_EQ(sizeof(IntList::Block) - 2 * sizeof(void*), 56u);  // count + 13 items
}

// Erase fills the hole with the last item of the same block. Erasing 0 from 0 1 2 moves 2 into
// slot 0, giving 2 1, and the result points at the moved 2.
TEST(ChunkedList, EraseMovesTheBlocksLastItem) {
    struct Case {
        const char* name;
        int fill;                 // items pushed, 0..fill-1
        int erase;                // index erased
        std::vector<int> after;   // items in order
        int next;                 // item the result points at, -1 for the end
        std::vector<int> blocks;  // block counts afterwards
    } cases[] = {
        {"first of three", 3, 0, {2, 1}, 2, {2}},
        {"last of three", 3, 2, {0, 1}, -1, {2}},
        {"only item", 1, 0, {}, -1, {}},
        {"only item of second and last block",
         14,
         13,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         -1,
         {13}},
        {"last item of a full last block",
         26,
         25,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
         -1,
         {13, 12}},
        {"last item of the first block",
         14,
         12,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13},
         13,
         {12, 1}},
    };
    // When the erased item is the last in its block, nothing moves and the result goes to the next
    // block's first item, as erasing 12 of 14 shows; a block left empty is freed.
    for (const auto& c : cases) {
        IntList list;
        Fill(list, c.fill);
        auto it = list.Begin();
        // Advance from Begin reaches the index to erase.
        it.Advance(c.erase);
        auto next = list.Erase(it);
        EXPECT_EQ(Items(list), c.after) << c.name;
        EXPECT_EQ(next.IsEnd() ? -1 : *next, c.next) << c.name;
        EXPECT_EQ(BlockCounts(list), c.blocks) << c.name;
    }
}

// EraseAt keeps the order, so erasing the first of 0 1 2 leaves 1 2.
TEST(ChunkedList, EraseAtKeepsOrderAndFreesEmptyFirstBlock) {
    IntList list;
    Fill(list, 3);
    auto next = list.EraseAt(list.Begin());
    EXPECT_EQ(Items(list), (std::vector<int>{1, 2}));
    EXPECT_EQ(*next, 1);

    // Emptying the first of two blocks makes the second block first.
    IntList two;
    Fill(two, 14);
    // Twelve erases leave 12 alone in the first block beside a full second block; the thirteenth
    // erase empties the first block.
    for (int i = 0; i < 12; ++i)
        two.EraseAt(two.Begin());
    auto after = two.EraseAt(two.Begin());
    EXPECT_EQ(Items(two), std::vector<int>{13});
    ASSERT_FALSE(after.IsEnd());
    EXPECT_EQ(*after, 13);
    after.Next();
    EXPECT_TRUE(after.IsEnd());
    EXPECT_EQ(BlockCounts(two), std::vector<int>{1});
}

TEST(ChunkedList, AdvanceAndRetreatAcrossBlocks) {
    IntList list;
    // Advance crosses block edges in both directions. Moving before the first item, as with 0 by
    // -1 or 12 by -13, ends at the end, the same as moving past the last item.
    Fill(list, 30);  // blocks 13, 13, 4
    struct Case {
        int start, by;
        int want;  // -1 for the end
    } cases[] = {
        {0, 0, 0},   {0, 12, 12},   {0, 13, 13},  {5, 20, 25},  {0, 29, 29},
        {0, 30, -1}, {29, 1, -1},   {29, -29, 0}, {14, -1, 13}, {13, -13, 0},
        {0, -1, -1}, {12, -13, -1}, {25, -20, 5},
    };
    for (const auto& c : cases) {
        auto it = list.Begin();
        it.Advance(c.start);
        it.Advance(c.by);
        EXPECT_EQ(it.IsEnd() ? -1 : *it, c.want) << c.start << " by " << c.by;
    }
    auto it = list.Begin();
    it.Advance(29);
    it.Next();
    EXPECT_TRUE(it.IsEnd());
    it.Next();  // nothing at the end
    EXPECT_TRUE(it.IsEnd());
}

// These blocks hold 4 items. Erasing 2 moves its block's last item, 4, into its place; Insert then
// fills the free place at the end of the first block with 9 instead of appending.
TEST(ChunkedList, HolderInsertRefillsFreedPlacesFirst) {
    Holders holders;
    for (uint32_t id = 1; id <= 8; ++id)
        holders.Insert(id);
    EXPECT_EQ(BlockCounts(holders), (std::vector<int>{4, 4}));
    auto it = holders.Find(2);
    ASSERT_FALSE(it.IsEnd());
    holders.Erase(it);
    EXPECT_EQ(Items(holders), (std::vector<int>{1, 4, 3, 5, 6, 7, 8}));
    holders.Insert(9);
    EXPECT_EQ(Items(holders), (std::vector<int>{1, 4, 3, 9, 5, 6, 7, 8}));
    holders.Insert(10);  // every block full: a third block
    EXPECT_EQ(BlockCounts(holders), (std::vector<int>{4, 4, 1}));
    EXPECT_TRUE(holders.Find(2).IsEnd());
}

// DeleteAll deletes each non-null pointer item and empties the list.
TEST(ChunkedList, DeleteAllDeletesItemsAndSkipsNull) {
    ChunkedList<std::string*> list;
    list.PushBack(new std::string("a"));
    list.PushBack(nullptr);
    list.PushBack(new std::string("b"));
    list.DeleteAll();  // ASan reports a leak if an item is missed
    EXPECT_TRUE(list.IsEmpty());
}

// With 128 items to a block, the 12-byte slots not yet pushed compare equal to a zeroed Id.
TEST(ChunkedList, ItemsOfTwelveBytesStartNull) {
    struct Id {
        int32_t a = 0, b = 0, c = 0;
        bool operator==(const Id&) const = default;
    };
    ChunkedList<Id, 128> ids;
    ids.PushBack({1, 2, 3});
    ids.PushBack({1, 2, 4});
    EXPECT_EQ(ids.FirstBlock()->items[127], Id{});
    auto it = ids.Find({1, 2, 4});
    ASSERT_FALSE(it.IsEnd());
    // The second pushed item sits at index 1 of the first block.
    EXPECT_EQ(it.IndexInBlock(), 1);
    EXPECT_TRUE(ids.Find({1, 2, 5}).IsEnd());
}

// An identity hash over 4 buckets puts 5, 1 and 9 in bucket 1 in insertion order, 2 in bucket 2
// and 7 in bucket 3.
TEST(ChunkedHashSet, EraseAndIterateBucketByBucket) {
    struct Mod {
        unsigned operator()(int v) const { return static_cast<unsigned>(v); }
    };
    ChunkedHashSet<int, Mod> set(4);
    for (int v : {5, 1, 9, 2, 7})
        EXPECT_TRUE(set.Insert(v));
    EXPECT_FALSE(set.Insert(9));
    std::vector<int> order;
    for (auto it = set.Begin(); !it.IsEnd(); it.Next())
        order.push_back(*it);
    EXPECT_EQ(order, (std::vector<int>{5, 1, 9, 2, 7}));  // bucket 1: 5 1 9, bucket 2, bucket 3

    auto it = set.Find(1);
    // Erasing 1 from 5 1 9 leaves 5 9 and returns the 9 that followed it.
    it = set.Erase(it);
    EXPECT_EQ(*it, 9);  // the bucket keeps its order
    // Erasing 9, the last item of its bucket, moves the result on to bucket 2.
    it = set.Erase(it);
    EXPECT_EQ(*it, 2);  // first item of the next non-empty bucket
    // Erasing 7, the only item of the last bucket, returns the end, whose bucket field reads 0.
    it = set.Erase(set.Find(7));
    EXPECT_TRUE(it.IsEnd());
    EXPECT_EQ(it.bucket, 0);
    // Only 5 and 2 remain.
    EXPECT_EQ(set.Count(), 2);
    EXPECT_TRUE(set.Find(9).IsEnd());
}

TEST(ChunkedList, ClearStringsReleasesInternedItems) {
    ChunkedList<Nimb::PString> names;
    for (int i = 0; i < 20; ++i)
        names.PushBack(Nimb::PString(("name-" + std::to_string(i % 5)).c_str()));
    EXPECT_EQ(names.Count(), 20);
    EXPECT_FALSE(names.Find(Nimb::PString("name-3")).IsEnd());
    // ClearStrings releases every interned item and empties the list.
    names.ClearStrings();
    EXPECT_TRUE(names.IsEmpty());
}
