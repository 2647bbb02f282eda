// The cell arena behind the "#GSContext" heap: placement above 4 GiB, cell
// indices, reuse by size, counters, limits and poisoned free slots.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "engine/script_heaps.h"

namespace {

constexpr std::uintptr_t kHint = std::uintptr_t{1} << 36;

TEST(CellArena, CellsNameEveryAllocationAndFreedSlotsAreReusedBySize) {
    Nimb::CellArena arena("test", std::size_t{64} << 20, kHint);
    EXPECT_EQ(arena.LiveCount(), 0u);
    void* a = arena.Alloc(20);
    void* b = arena.Alloc(5000);
    void* c = arena.Alloc(1);
    EXPECT_GE(arena.Base(), std::uintptr_t{1} << 32);
    EXPECT_EQ(arena.LiveCount(), 3u);
    EXPECT_EQ(arena.LiveBytes(), 32u + 5008u + 16u);
    for (void* p : {a, b, c}) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
        const std::uint32_t cell = arena.CellOf(p);
        EXPECT_GT(cell, 0u);
        EXPECT_EQ(arena.CellAt(cell), p);
        EXPECT_TRUE(arena.Contains(p, 8));
    }
    std::memset(a, 0xAB, 20);
    arena.Free(a);
    arena.Free(b);
    EXPECT_EQ(arena.LiveCount(), 1u);
    // Slots are sizes and their 8-byte headers rounded up to 16: the same
    // slot sizes take the freed slots, zeroed.
    void* again = arena.Alloc(24);
    EXPECT_EQ(again, a);
    EXPECT_EQ(static_cast<unsigned char*>(again)[3], 0);
    EXPECT_EQ(arena.Alloc(4993), b);
    EXPECT_NE(arena.Alloc(25), a);
    int outside = 0;
    arena.Free(&outside);  // ignored
    arena.Free(nullptr);
    EXPECT_EQ(arena.LiveCount(), 4u);
    EXPECT_FALSE(arena.Contains(&outside, 1));
    // A 56-byte object, a short script string, fills 64 bytes with its header.
    const std::size_t bytes = arena.LiveBytes();
    arena.Alloc(56);
    EXPECT_EQ(arena.LiveBytes() - bytes, 64u);
}

TEST(CellArena, RequestsBeyondTheRangeFail) {
    Nimb::CellArena arena("small", std::size_t{4} << 20, kHint);
    EXPECT_THROW(arena.Alloc(std::size_t{3} << 20), std::bad_alloc);
    std::vector<void*> blocks;
    EXPECT_THROW(for (;;) blocks.push_back(arena.Alloc(std::size_t{1} << 20)), std::bad_alloc);
    EXPECT_EQ(blocks.size(), 3u);  // the range holds three such slots and their headers
    for (void* p : blocks)
        arena.Free(p);
    EXPECT_EQ(arena.LiveCount(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(CellArenaDeathTest, AFreedSlotIsPoisoned) {
    Nimb::CellArena arena("poison", std::size_t{4} << 20, kHint);
    auto* p = static_cast<volatile unsigned char*>(arena.Alloc(64));
    p[40] = 1;
    arena.Free(const_cast<unsigned char*>(p));
    EXPECT_DEATH(p[40] = 2, "use-after-poison");
}
#endif

}  // namespace
