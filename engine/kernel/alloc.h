// The small-block allocator: 128 size classes of 8 bytes with bounded free
// lists; every block carries a 4-byte header word just before the caller's
// pointer that names its class.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Nimb {

class Alloc {
public:
    static constexpr unsigned ClassCount = 128;

    // Throws std::bad_alloc when the C runtime has no memory.
    static void* New(std::size_t n);
    // Null-safe.
    static void Delete(void* p);

    // Class of an n-byte request; ClassCount and above are large blocks.
    static constexpr std::size_t ClassOf(std::size_t n) { return n == 0 ? 1 : (n + 11) / 8; }
    static constexpr std::uint32_t HeaderWord(std::uint32_t c) {
        return (c << 9) | ((c ^ 0x155u) & 0x1FFu);
    }
    // The most blocks a class keeps on its free list (about 8 KiB).
    static constexpr unsigned MaxFree(unsigned c) {
        switch (c) {
        case 0:
            return 1;
        case 2:
            return 8192;
        case 3:
            return 5461;
        case 4:
            return 4096;
        default:
            return 8192 / (8 * c) + 1;
        }
    }
    // The header word of a live block.
    static std::uint32_t Header(const void* p);

    struct Stats {
        std::uint64_t bytes;  // held from the C runtime
        std::uint64_t large;  // large allocations made
        std::uint64_t misses;
        std::uint64_t hits;
    };
    static Stats GetStats();
    static unsigned FreeCount(unsigned c);

    // Kernel start-up and teardown: stripe locks on, then off again.
    static void Initialise();
    static void Shutdown();
};

}  // namespace Nimb
