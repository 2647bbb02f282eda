// The script runtime's two heaps. "#GSContext" is a cell arena: one reserved
// address range in which every script-side allocation lives, so that a 32-bit
// cell index (byte offset / 4 from the arena's base) names any 4-byte cell of
// it; index 0 is never handed out and stands for null. "#GSMachine" holds the
// class descriptors and their function and dispatch tables.
//
// Slots: {u32 size, u32 state} then the data, 16-aligned; a slot's size is
// a multiple of 16 and counts its header. Freed slots are kept on one free
// list per size and reused by exact size.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/kernel/packed_heap.h"
#include "platform/address_range.h"

namespace Nimb {

class CellArena {
public:
    // Committed in steps of one huge page, which the kernel can then back
    // with one.
    static constexpr std::size_t kChunk = platform::kHugePage;
    // The default reservation: 4 GiB gives 2^30 cells, all below 2^32.
    static constexpr std::size_t kDefaultReserve = std::size_t{4} << 30;

    // Reserves at first use, at hint when the system allows it.
    CellArena(const char* name, std::size_t reserve, std::uintptr_t hint);
    ~CellArena();
    CellArena(const CellArena&) = delete;
    CellArena& operator=(const CellArena&) = delete;

    // Throws std::bad_alloc when the range is used up or cannot be had.
    void* Alloc(std::size_t n);
    // Pointers outside the arena, null and slots already free are ignored.
    void Free(void* p);

    // Cell index of a 4-aligned address inside the arena; 0 for null.
    std::uint32_t CellOf(const void* p) const {
        if (!p)
            return 0;
        assert(Contains(p, 4));
        const std::size_t off = static_cast<const unsigned char*>(p) - base_;
        assert(off % 4 == 0);
        return static_cast<std::uint32_t>(off / 4);
    }
    // The address of cell index, null for 0.
    std::uint32_t* CellAt(std::uint32_t index) const {
        return index ? reinterpret_cast<std::uint32_t*>(base_) + index : nullptr;
    }
    // True when [p, p + bytes) lies inside the arena's used part.
    bool Contains(const void* p, std::size_t bytes) const;
    // One past the highest cell handed out so far.
    std::uint32_t CellLimit() const { return static_cast<std::uint32_t>(used_ / 4); }

    const char* Name() const { return name_; }
    std::uintptr_t Base() const { return reinterpret_cast<std::uintptr_t>(base_); }
    std::size_t LiveCount() const { return live_; }
    std::size_t LiveBytes() const { return liveBytes_; }

    // Where Reserve writes the arena's first cell.
    void PublishCells(std::uint32_t** where) { published_ = where; }

private:
    bool Reserve();

    const char* name_;
    std::size_t reserve_;
    std::uintptr_t hint_;
    unsigned char* base_ = nullptr;
    std::size_t used_ = 0;       // bytes carved, from the base
    std::size_t committed_ = 0;  // bytes made usable, a multiple of kChunk
    std::size_t live_ = 0;
    std::size_t liveBytes_ = 0;
    std::vector<void*> small_;  // free lists of slot sizes up to 4 KiB, by size / 16
    std::map<std::uint32_t, void*> large_;
    std::uint32_t** published_ = nullptr;
};

// Made by the first GSContextHeap(); the virtual machine reaches the arena
// on every handle it follows, so the accessor is inline.
CellArena* MakeGSContextHeap();

// Cell 0 of "#GSContext" once it is reserved (null before): a handle's cell
// is one addition away. Every handle comes from that arena, so it is set
// before any handle exists.
inline std::uint32_t* g_contextCells = nullptr;

// Both are made at first use and live until the process ends.
inline CellArena& GSContextHeap() {
    // Never destroyed: script objects may still be released by static
    // destructors at exit.
    static CellArena* const arena = MakeGSContextHeap();
    return *arena;
}
PackedHeap& GSMachineHeap();

}  // namespace Nimb
