// ChunkedList: a ring of fixed-size blocks of items, used for queues and
// lists. Blocks form a circular doubly linked ring from the first block; a
// block never stays empty. ChunkedHashSet hashes items into such lists.
#pragma once

#include <cassert>
#include <cstdint>
#include <new>
#include <type_traits>

#include "engine/kernel/alloc.h"

// Items are stored by value, N per block. first_->prev is the last block, so PushBack reaches the
// tail in one step.
template <typename T, int N = 13>
class ChunkedList {
public:
    // Only items[0..count) are live. Slots past count are value-initialised when the block is
    // created, and erases reset vacated slots to T{}.
    struct Block {
        Block* next;
        Block* prev;
        int32_t count;
        T items[N];
    };

    // first_ is kept so the walk can tell when it has wrapped around the ring. A null item_ marks
    // the end.
    class Iterator {
    public:
        Iterator() = default;
        // At the block's first item; the end for a null block.
        Iterator(const ChunkedList& list, Block* block)
            : item_(block ? block->items : nullptr), first_(list.first_), block_(block) {}

        bool IsEnd() const { return item_ == nullptr; }
        T& operator*() const { return *item_; }
        T* operator->() const { return item_; }
        T* Item() const { return item_; }
        Block* CurrentBlock() const { return block_; }
        int IndexInBlock() const { return static_cast<int>(item_ - block_->items); }
        bool operator==(const Iterator& o) const { return item_ == o.item_; }

        // Moves to the next block when the current one is used up, and ends on returning to the
        // first block. This relies on no block being empty.
        void Next() {
            if (!item_)
                return;
            if (++item_ == block_->items + block_->count) {
                block_ = block_->next;
                item_ = block_ == first_ ? nullptr : block_->items;
            }
        }

        // Walks forward, subtracting each block's count. For example, with blocks of 13 and 5
        // items, advancing 6 from index 10 gives index 16, which is index 3 of the second block.
        // Running past the last block gives the end.
        void Advance(int n) {
            if (n < 0)
                return Retreat(-n);
            if (!item_)
                return;
            int index = IndexInBlock() + n;
            while (index >= block_->count) {
                index -= block_->count;
                block_ = block_->next;
                if (block_ == first_) {
                    item_ = nullptr;
                    return;
                }
            }
            item_ = block_->items + index;
        }

        // Stepping back before the first block's first item gives the end; it does not wrap.
        void Retreat(int n) {
            if (n < 0)
                return Advance(-n);
            if (!item_)
                return;
            int index = IndexInBlock() - n;
            while (index < 0) {
                if (block_ == first_) {
                    item_ = nullptr;
                    return;
                }
                block_ = block_->prev;
                index += block_->count;
            }
            item_ = block_->items + index;
        }

    private:
        friend class ChunkedList;
        T* item_ = nullptr;
        Block* first_ = nullptr;
        Block* block_ = nullptr;
    };

    ChunkedList() = default;
    ChunkedList(const ChunkedList&) = delete;
    ChunkedList& operator=(const ChunkedList&) = delete;
    // The moved-from list is left empty, so its destructor frees nothing.
    ChunkedList(ChunkedList&& o) noexcept : first_(o.first_) { o.first_ = nullptr; }
    ChunkedList& operator=(ChunkedList&& o) noexcept {
        if (this != &o) {
            FreeAll();
            first_ = o.first_;
            o.first_ = nullptr;
        }
        return *this;
    }
    ~ChunkedList() { FreeAll(); }

    bool IsEmpty() const { return first_ == nullptr; }
    Block* FirstBlock() const { return first_; }

    // Appends; returns the item's index in its block.
    int PushBack(const T& item) {
        // A full last block gets a new block linked before first_, which is the ring's tail.
        Block* last = first_ ? first_->prev : nullptr;
        if (!last)
            last = first_ = NewRing();
        else if (last->count == N)
            last = LinkBefore(first_);
        last->items[last->count] = item;
        // The post-increment returns the slot the item went into.
        return last->count++;
    }

    // Fills the first block with a free place, so that erased places are
    // used again before the list grows.
    void Insert(const T& item) {
        if (!first_) {
            first_ = NewRing();
            first_->items[first_->count++] = item;
            return;
        }
        Block* b = first_;
        // Checks the blocks from the first one and uses the first block with room, putting the
        // item at its end.
        do {
            if (b->count < N) {
                b->items[b->count++] = item;
                return;
            }
            b = b->next;
        } while (b != first_);
        b = LinkBefore(first_);
        b->items[b->count++] = item;
    }

    Iterator Begin() const { return Iterator(*this, first_); }

    // The n-th item in ring order. Returns null when n is past the end or before the start.
    T* At(int n) const {
        Iterator it = Begin();
        it.Advance(n);
        return it.Item();
    }

    // Walks every block, so the cost grows with the number of blocks.
    int Count() const {
        int n = 0;
        if (Block* b = first_) {
            do {
                n += b->count;
                b = b->next;
            } while (b != first_);
        }
        return n;
    }

    Iterator Find(const T& value) const {
        for (Iterator it = Begin(); !it.IsEnd(); it.Next())
            if (*it == value)
                return it;
        // An end iterator means no item compares equal.
        return Iterator();
    }

    // Moves the block's last item into the erased place: order is not kept.
    Iterator Erase(Iterator it) {
        assert(!it.IsEnd());
        Block* b = it.block_;
        int index = it.IndexInBlock();
        // For example, erasing index 1 from a block of 5 moves item 4 into index 1, and the
        // returned iterator now points at it.
        int last = --b->count;
        if (index < last) {
            b->items[index] = b->items[last];
            return it;
        }
        b->items[last] = T{};
        // When the erased item was the block's last, the result is the start of the next block,
        // and the block is freed if it is now empty.
        return AfterBlock(b);
    }

    // Erases keeping the order of the rest.
    Iterator EraseAt(Iterator it) {
        assert(!it.IsEnd());
        Block* b = it.block_;
        int index = it.IndexInBlock();
        // Only later items in the same block shift down. Other blocks are untouched, so the order
        // of everything else is kept.
        for (int i = index + 1; i < b->count; ++i)
            b->items[i - 1] = b->items[i];
        b->items[--b->count] = T{};
        if (index < b->count)
            return it;
        return AfterBlock(b);
    }
    Iterator EraseKeepOrder(Iterator it) { return EraseAt(it); }

    // Frees only the blocks. Whatever pointer items point at is left alone.
    void FreeAll() {
        if (!first_)
            return;
        Block* b = first_;
        do {
            Block* next = b->next;
            FreeBlock(b);
            b = next;
        } while (b != first_);
        first_ = nullptr;
    }

    // Deletes every non-null item, then frees the blocks.
    void DeleteAll() {
        static_assert(std::is_pointer_v<T>, "DeleteAll needs pointer items");
        for (Iterator it = Begin(); !it.IsEnd(); it.Next())
            delete *it;
        FreeAll();
    }

    // Releases every interned-string item, then frees the blocks.
    void ClearStrings() requires requires(T& t) { t.Destroy(); }
    {
        for (Iterator it = Begin(); !it.IsEnd(); it.Next())
            it->Destroy();
        FreeAll();
    }

private:
    // Value-initialising with Block{} on memory from Nimb::Alloc::New gives null links and a zero
    // count.
    static Block* NewBlock() { return new (Nimb::Alloc::New(sizeof(Block))) Block{}; }
    static void FreeBlock(Block* b) {
        b->~Block();
        Nimb::Alloc::Delete(b);
    }

    static Block* NewRing() {
        Block* b = NewBlock();
        b->next = b->prev = b;
        return b;
    }

    // A new block linked just before `at` (after the last block when `at` is first).
    static Block* LinkBefore(Block* at) {
        // Splices b between at->prev and at, which appends at the tail when `at` is the first
        // block.
        Block* b = NewBlock();
        b->next = at;
        b->prev = at->prev;
        at->prev->next = b;
        at->prev = b;
        return b;
    }

    // The iterator after the end of block b, which frees b when it is empty.
    Iterator AfterBlock(Block* b) {
        Block* next = b->next;
        // wasLast is taken before b may be unlinked and first_ moved, because afterwards `next ==
        // first_` would no longer mean b was the tail.
        bool wasLast = next == first_;
        if (b->count == 0) {
            // When b was the only block, the list becomes empty. When it was the first block, its
            // successor becomes first_.
            if (next == b) {
                first_ = nullptr;
            } else {
                b->prev->next = next;
                next->prev = b->prev;
                if (b == first_)
                    first_ = next;
            }
            FreeBlock(b);
        }
        // The result is the end when b was the tail block or the ring is now empty.
        if (wasLast || !first_)
            return Iterator();
        return Iterator(*this, next);
    }

    Block* first_ = nullptr;
};

// A hash set over ChunkedList buckets; the owner chooses the bucket count and the hash.
template <typename T, typename Hash, int N = 13>
class ChunkedHashSet {
public:
    using List = ChunkedList<T, N>;

    // The bucket index lets Next continue into the following non-empty bucket when one bucket's
    // list runs out.
    struct Iterator {
        const ChunkedHashSet* set = nullptr;
        int bucket = 0;
        typename List::Iterator item;

        bool IsEnd() const { return item.IsEnd(); }
        T& operator*() const { return *item; }
        void Next() {
            item.Next();
            if (item.IsEnd())
                set->SkipEmpty(*this, bucket + 1);
        }
    };

    // A non-positive bucket count becomes 1, so BucketOf never divides by zero.
    explicit ChunkedHashSet(int buckets, Hash hash = Hash())
        : buckets_(new List[buckets > 0 ? buckets : 1]),
          bucketCount_(buckets > 0 ? buckets : 1),
          hash_(hash) {}
    ChunkedHashSet(const ChunkedHashSet&) = delete;
    ChunkedHashSet& operator=(const ChunkedHashSet&) = delete;
    ~ChunkedHashSet() { delete[] buckets_; }

    int Count() const { return count_; }
    int BucketCount() const { return bucketCount_; }

    // False when an equal item is present already.
    bool Insert(const T& item) {
        List& list = buckets_[BucketOf(item)];
        // Duplicates are found with == inside the item's bucket only.
        if (!list.Find(item).IsEnd())
            return false;
        list.PushBack(item);
        ++count_;
        return true;
    }

    Iterator Find(const T& item) const {
        int bucket = BucketOf(item);
        Iterator it{this, bucket, buckets_[bucket].Find(item)};
        if (it.item.IsEnd())
            return End();
        return it;
    }

    Iterator Begin() const {
        Iterator it{this, 0, {}};
        SkipEmpty(it, 0);
        return it;
    }

    Iterator End() const { return Iterator{this, 0, {}}; }

    Iterator Erase(Iterator it) {
        assert(!it.IsEnd());
        --count_;
        // EraseAt keeps the bucket's order. If it returns the end, iteration moves on to the next
        // non-empty bucket.
        it.item = buckets_[it.bucket].EraseAt(it.item);
        if (it.item.IsEnd())
            SkipEmpty(it, it.bucket + 1);
        return it;
    }

private:
    int BucketOf(const T& item) const {
        // The hash is made unsigned before the modulo, so negative hashes still land in range. For
        // example, a hash of -1 with 10 buckets gives 4294967295 % 10 = 5.
        return static_cast<int>(static_cast<unsigned>(hash_(item)) %
                                static_cast<unsigned>(bucketCount_));
    }

    void SkipEmpty(Iterator& it, int from) const {
        for (int b = from; b < bucketCount_; ++b) {
            if (!buckets_[b].IsEmpty()) {
                it.bucket = b;
                it.item = buckets_[b].Begin();
                return;
            }
        }
        // Past the last bucket the iterator becomes the same as End(): bucket 0 with an end item.
        it.bucket = 0;
        it.item = {};
    }

    List* buckets_;
    int bucketCount_;
    int count_ = 0;
    Hash hash_;
};
