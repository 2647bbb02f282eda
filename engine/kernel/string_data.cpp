// The string-data allocator.
#include "engine/kernel/string_data.h"

#include "engine/kernel/alloc.h"
#include "engine/kernel/packed_heap.h"

namespace Nimb::StringData {

namespace {

constexpr std::size_t HeapLimit = 160;

PackedHeapMP& Heap() {
    // Never destroyed: pooled strings may be released during exit.
    static PackedHeapMP* heap = new PackedHeapMP("#StringData");
    return *heap;
}

std::size_t Round(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

}  // namespace

void* Alloc(std::size_t n) {
    n = Round(n);
    return n <= HeapLimit ? Heap().Alloc(n) : Nimb::Alloc::New(n);
}

void Free(void* p, std::size_t n) {
    if (!p)
        return;
    if (Round(n) <= HeapLimit)
        Heap().Free(p);
    else
        Nimb::Alloc::Delete(p);
}

}  // namespace Nimb::StringData
