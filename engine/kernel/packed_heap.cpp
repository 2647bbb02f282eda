// The packed heap.
//
// Block: {u32 live allocations, u32 bytes used after the header, u32 counted
// as the kept empty block, u32 spare}, then slots {u32 size, u32 state, data}.
// A freed slot keeps its size and uses its first 16 data bytes as the links of
// the free list for its size; emptying a block walks its slots by size word.
#include "engine/kernel/packed_heap.h"

#include "platform/debug_output.h"
#include "platform/virtual_memory.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

namespace Nimb {

namespace {

constexpr std::uint32_t StateLive = 0;
constexpr std::uint32_t StateFree = 0x46524545;  // lets a second Free of a slot be ignored
constexpr std::uint32_t MinSlot = 16;

std::atomic<bool> g_leak{false};

struct HeapSet {
    std::mutex lock;
    std::set<PackedHeap*> heaps;
};

HeapSet& Heaps() {
    // Never destroyed: heaps may die during exit, after static destructors.
    static HeapSet* set = new HeapSet;
    return *set;
}

std::uint32_t& SizeOf(void* data) {
    return *reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(data) - 8);
}
std::uint32_t& StateOf(void* data) {
    return *reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(data) - 4);
}

}  // namespace

struct PackedHeap::Block {
    std::uint32_t live;
    std::uint32_t used;
    std::uint32_t keptEmpty;
    std::uint32_t spare;

    unsigned char* Data() { return reinterpret_cast<unsigned char*>(this) + BlockHeader; }
};

struct PackedHeap::FreeSlot {
    FreeSlot* next;
    FreeSlot* prev;
};

PackedHeap::PackedHeap(const char* name) : name_(name), smallFree_(kSmallSlots / 8 + 1, nullptr) {
    static_assert(sizeof(Block) == BlockHeader);
    static_assert(sizeof(FreeSlot) <= MinSlot);
    HeapSet& set = Heaps();
    std::lock_guard guard(set.lock);
    set.heaps.insert(this);
}

PackedHeap::~PackedHeap() {
    {
        HeapSet& set = Heaps();
        std::lock_guard guard(set.lock);
        set.heaps.erase(this);
    }
    for (auto& [addr, block] : blocks_) {
        if (block->live == 0)
            platform::ReleaseMemory(block, BlockSize);
        else
            g_leak = true;
    }
    blocks_.clear();
    for (void* block : spare_)
        platform::ReleaseMemory(block, BlockSize);
    spare_.clear();
    largeFree_.clear();
    carving_ = nullptr;
}

bool PackedHeap::LeakDetected() { return g_leak; }

std::size_t PackedHeap::HeapCount() {
    HeapSet& set = Heaps();
    std::lock_guard guard(set.lock);
    return set.heaps.size();
}

std::uint32_t PackedHeap::SlotSize(const void* p) { return SizeOf(const_cast<void*>(p)); }

PackedHeap::Block* PackedHeap::BlockOf(const void* p) const {
    const auto addr = reinterpret_cast<std::uintptr_t>(p);
    auto it = blocks_.upper_bound(addr);
    if (it == blocks_.begin())
        return nullptr;
    --it;
    return addr < it->first + BlockSize ? it->second : nullptr;
}

PackedHeap::FreeSlot*& PackedHeap::FreeHead(std::uint32_t size) {
    // An emptied large size keeps its entry, so that steady alloc/free
    // cycles do not allocate map nodes.
    return size <= kSmallSlots ? smallFree_[size / 8] : largeFree_[size];
}

void PackedHeap::UnlinkFree(FreeSlot* slot) {
    if (slot->prev)
        slot->prev->next = slot->next;
    else
        FreeHead(SizeOf(slot)) = slot->next;
    if (slot->next)
        slot->next->prev = slot->prev;
}

void* PackedHeap::Carve(Block* block, std::uint32_t s) {
    if (block->keptEmpty) {
        block->keptEmpty = 0;
        --emptyBlocks_;
    }
    unsigned char* data = block->Data() + block->used + SlotHeader;
    block->used += static_cast<std::uint32_t>(SlotHeader) + s;
    SizeOf(data) = s;
    StateOf(data) = StateLive;
    ++block->live;
    return data;
}

void* PackedHeap::Alloc(std::size_t n) {
    if (n > BlockRoom)
        throw std::bad_alloc();
    std::uint32_t s = static_cast<std::uint32_t>((n + 7) & ~std::size_t{7});
    if (s < MinSlot)
        s = MinSlot;
    if (s + SlotHeader > BlockRoom)
        throw std::bad_alloc();

    FreeSlot* slot = nullptr;
    if (s <= kSmallSlots) {
        slot = smallFree_[s / 8];
    } else if (auto it = largeFree_.find(s); it != largeFree_.end()) {
        slot = it->second;
    }
    if (slot) {
        UnlinkFree(slot);
        Block* block = BlockOf(slot);
        if (block->keptEmpty) {
            block->keptEmpty = 0;
            --emptyBlocks_;
        }
        ++block->live;
        StateOf(slot) = StateLive;
        return slot;
    }
    const auto fits = [&](const Block* block) { return block->used + s + SlotHeader <= BlockRoom; };
    if (carving_ && fits(carving_))
        return Carve(carving_, s);
    // Only when the block carved last is full: blocks rarely have room.
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
        if (fits(it->second)) {
            carving_ = it->second;
            return Carve(carving_, s);
        }
    }
    void* mem = nullptr;
    void* pair[2];
    if (!spare_.empty()) {
        mem = spare_.back();
        spare_.pop_back();
    } else if (blocks_.empty()) {
        mem = platform::ReserveMemory(BlockSize);
    } else if (platform::ReserveMemoryBlocks(BlockSize, 2, pair)) {
        // A heap that grows past its first block is likely to go on: blocks
        // come in pairs on a huge page, the second waiting with the spares.
        mem = pair[0];
        spare_.push_back(pair[1]);
    }
    if (!mem) {
        platform::DebugOutput("PackedHeap::AllocBlock> out of memory\n");
        throw std::bad_alloc();
    }
    auto* block = new (mem) Block{0, 0, 0, 0};
    blocks_[reinterpret_cast<std::uintptr_t>(mem)] = block;
    carving_ = block;
    return Carve(block, s);
}

bool PackedHeap::ForgetFreeSlots(Block* block) {
    std::uint32_t off = 0;
    while (off < block->used) {
        unsigned char* data = block->Data() + off + SlotHeader;
        const std::uint32_t size = SizeOf(data);
        if (size < MinSlot || size % 8 || off + SlotHeader + size > block->used ||
            StateOf(data) != StateFree) {
            platform::DebugOutput("PackedHeapBlock::UnlinkAllocations> corrupt heap\n");
            return false;
        }
        UnlinkFree(reinterpret_cast<FreeSlot*>(data));
        off += static_cast<std::uint32_t>(SlotHeader) + size;
    }
    return true;
}

void PackedHeap::Free(void* p) {
    if (!p)
        return;
    Block* block = BlockOf(p);
    if (!block)
        return;
    const std::uintptr_t off = static_cast<unsigned char*>(p) - block->Data();
    if (off < SlotHeader || off >= block->used || off % 8)
        return;
    const std::uint32_t size = SizeOf(p);
    if (size < MinSlot || size % 8 || off + size > block->used || StateOf(p) != StateLive)
        return;

    StateOf(p) = StateFree;
    auto* slot = static_cast<FreeSlot*>(p);
    FreeSlot*& head = FreeHead(size);
    slot->prev = nullptr;
    slot->next = head;
    if (head)
        head->prev = slot;
    head = slot;
    if (--block->live)
        return;

    // A corrupt block keeps its memory: slots still listed may point into it.
    if (!ForgetFreeSlots(block))
        return;
    if (emptyBlocks_ == 0) {
        block->used = 0;
        block->keptEmpty = 1;
        ++emptyBlocks_;
        // The whole block is room: carve from it next.
        carving_ = block;
        return;
    }
    if (carving_ == block)
        carving_ = nullptr;
    blocks_.erase(reinterpret_cast<std::uintptr_t>(block));
    if (spare_.size() < kSpareBlocks)
        spare_.push_back(block);
    else
        platform::ReleaseMemory(block, BlockSize);
}

PackedHeapMP::~PackedHeapMP() = default;

void* PackedHeapMP::Alloc(std::size_t n) {
    SingleLock guard(&lock_, true);
    return PackedHeap::Alloc(n);
}

void PackedHeapMP::Free(void* p) {
    SingleLock guard(&lock_, true);
    PackedHeap::Free(p);
}

}  // namespace Nimb
