// The packed heap: many small allocations carved one after another from 1 MiB
// blocks taken from the system, each behind a size word; freed slots are
// reused by exact size, and new ones are carved from the block carved last
// while it has room. PackedHeapMP serialises every operation.
#pragma once

#include "engine/kernel/sync.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace Nimb {

class PackedHeap {
public:
    static constexpr std::size_t BlockSize = 1 << 20;
    // Block header: live count, used bytes, spare; the first slot follows.
    static constexpr std::size_t BlockHeader = 16;
    // Each slot's size word; 8 bytes so that data stays 8-aligned.
    static constexpr std::size_t SlotHeader = 8;
    static constexpr std::size_t BlockRoom = BlockSize - BlockHeader;

    explicit PackedHeap(const char* name);
    virtual ~PackedHeap();
    PackedHeap(const PackedHeap&) = delete;
    PackedHeap& operator=(const PackedHeap&) = delete;

    // Throws std::bad_alloc for requests that no block can hold.
    virtual void* Alloc(std::size_t n);
    // Pointers that this heap did not hand out (or freed already) are ignored.
    virtual void Free(void* p);

    const char* Name() const { return name_; }
    std::size_t BlockCount() const { return blocks_.size(); }
    std::size_t EmptyBlockCount() const { return emptyBlocks_; }
    // The slot size behind an allocation.
    static std::uint32_t SlotSize(const void* p);

    // Set when a heap was destroyed while it still held allocations.
    static bool LeakDetected();
    static std::size_t HeapCount();

private:
    struct Block;
    struct FreeSlot;

    Block* BlockOf(const void* p) const;
    void* Carve(Block* block, std::uint32_t s);
    bool ForgetFreeSlots(Block* block);
    void UnlinkFree(FreeSlot* slot);
    // The head of the free list of a slot size.
    FreeSlot*& FreeHead(std::uint32_t size);

    const char* name_;
    std::map<std::uintptr_t, Block*> blocks_;
    // Free lists of sizes up to kSmallSlots by size / 8, of larger ones by size.
    static constexpr std::uint32_t kSmallSlots = 4096;
    std::vector<FreeSlot*> smallFree_;
    std::map<std::uint32_t, FreeSlot*> largeFree_;
    Block* carving_ = nullptr;
    // Emptied blocks beyond the kept one leave the map but stay mapped, up
    // to this many: a heap that fills and empties again reuses their pages
    // instead of having the system map and clear them anew. The second
    // block of a new pair waits here too.
    static constexpr std::size_t kSpareBlocks = 64;
    std::vector<void*> spare_;
    std::size_t emptyBlocks_ = 0;
};

class PackedHeapMP : public PackedHeap {
public:
    explicit PackedHeapMP(const char* name) : PackedHeap(name) {}
    ~PackedHeapMP() override;

    void* Alloc(std::size_t n) override;
    void Free(void* p) override;

private:
    CriticalSection lock_;
};

}  // namespace Nimb
