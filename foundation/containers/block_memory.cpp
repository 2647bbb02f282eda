// Utils::BlockMemory chunks, bitmaps and the choice of the current chunk.
#include "foundation/containers/block_memory.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <new>

namespace Utils {

bool BlockMemory::Init(int spareThreshold, int elementSize, int elementsPerChunk) {
    // FreeAll runs first, so any chunks from an earlier Init are released. The element size is
    // then rounded up to a multiple of 4 and the chunk length up to a multiple of 32, so each
    // bitmap word covers exactly 32 elements. For example, size 6 with 40 elements per chunk
    // becomes 8-byte elements, 64 per chunk, in 2 bitmap words.
    FreeAll();
    assert(elementSize > 0 && elementsPerChunk > 0);
    spareThreshold_ = spareThreshold;
    elementSize_ = (elementSize + 3) & ~3;
    perChunk_ = (elementsPerChunk + 31) & ~31;
    bitmapWords_ = perChunk_ / 32;
    alignment_ = 4;
    current_ = nullptr;
    chunks_ = new (std::nothrow) Chunk*[1];
    chunkCapacity_ = chunks_ ? 1 : 0;
    return chunks_ != nullptr;
}

// Returns the new chunk's index in the address-sorted array, or -1 when Init has not set a chunk
// length or any allocation fails.
int BlockMemory::AddChunk() {
    if (perChunk_ == 0)
        return -1;  // not initialised
    if (chunkCount_ == chunkCapacity_) {
        // The pointer array grows four slots at a time. Old pointers are copied across before the
        // old array is dropped.
        auto** grown = new (std::nothrow) Chunk*[static_cast<size_t>(chunkCapacity_) + 4];
        if (!grown)
            return -1;
        if (chunkCount_)
            std::memcpy(grown, chunks_, sizeof(Chunk*) * static_cast<size_t>(chunkCount_));
        delete[] chunks_;
        chunks_ = grown;
        chunkCapacity_ += 4;
    }
    auto* c = new (std::nothrow) Chunk;
    if (!c)
        return -1;
    size_t bytes = static_cast<size_t>(perChunk_) * static_cast<size_t>(elementSize_);
    // Over-allocating by alignment_ - 1 bytes leaves `bytes` usable bytes after the start is
    // rounded up to the alignment.
    c->raw = new (std::nothrow) uint8_t[bytes + static_cast<size_t>(alignment_) - 1];
    c->bitmap = new (std::nothrow) uint32_t[static_cast<size_t>(bitmapWords_)];
    if (!c->raw || !c->bitmap) {
        delete[] c->raw;
        delete[] c->bitmap;
        delete c;
        return -1;
    }
    auto a = reinterpret_cast<uintptr_t>(c->raw);
    a = (a + static_cast<uintptr_t>(alignment_) - 1) & ~(static_cast<uintptr_t>(alignment_) - 1);
    c->first = reinterpret_cast<uint8_t*>(a);
    c->end = c->first + bytes;
    // Every bit set means every element of the new chunk is free.
    std::memset(c->bitmap, 0xFF, sizeof(uint32_t) * static_cast<size_t>(bitmapWords_));
    c->inUse = 0;
    int i = chunkCount_++;
    chunks_[i] = c;
    // Insertion step: the new chunk moves down past chunks at higher addresses, so chunks_ stays
    // sorted by `first` for Free's binary search. The loop leaves i at the chunk's final index.
    for (; i > 0 && chunks_[i - 1]->first > c->first; --i) {
        chunks_[i] = chunks_[i - 1];
        chunks_[i - 1] = c;
    }
    return i;
}

// Picks the chunk that is not full and has the most elements in use, so partly used chunks fill
// before emptier ones. Because the scan runs downward and only a strictly larger count replaces
// the choice, ties go to the higher index. current_ stays null when every chunk is full or there
// are none.
void BlockMemory::SelectCurrent() {
    current_ = nullptr;
    for (int i = chunkCount_ - 1; i >= 0; --i) {
        Chunk* c = chunks_[i];
        if (c->inUse < perChunk_ && (!current_ || c->inUse > current_->inUse))
            current_ = c;
    }
}

void* BlockMemory::Alloc() {
    if (!current_) {
        int i = AddChunk();
        if (i < 0)
            return nullptr;
        current_ = chunks_[i];
    }
    Chunk* c = current_;
    // Words are scanned from the last to the first, so the element comes from the highest-numbered
    // word that has a free bit.
    for (int w = bitmapWords_ - 1; w >= 0; --w) {
        uint32_t bits = c->bitmap[w];
        if (!bits)
            continue;
        // Element k of a word is bit 31 - k, so the leading-zero count gives k. For example, the
        // word 0x0FFFFFFF gives k = 4, and the element is w*32 + 4.
        int k = std::countl_zero(bits);  // lowest-numbered free element of the word
        c->bitmap[w] = bits & ~(0x80000000u >> k);
        ++c->inUse;
        ++inUse_;
        void* p = c->first + static_cast<size_t>(w * 32 + k) * static_cast<size_t>(elementSize_);
        // A chunk that has just filled stops being current. If no other chunk has room, current_
        // becomes null and the next Alloc adds a chunk.
        if (c->inUse == perChunk_)
            SelectCurrent();
        return p;
    }
    assert(false && "current chunk is full");
    return nullptr;
}

// Returns true only when the address lies in a chunk and its element was in use. A repeated free
// of the same element, or an address outside every chunk, returns false with the counts unchanged.
bool BlockMemory::Free(void* address) {
    // Whenever the live count before this call is a multiple of 16, including zero, current_ is
    // chosen again.
    if (inUse_ % 16 == 0)
        SelectCurrent();
    auto* p = static_cast<uint8_t*>(address);
    // Binary search over the address-sorted chunks for the one whose [first, end) range holds p.
    int lo = 0, hi = chunkCount_ - 1, found = -1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (p < chunks_[mid]->first)
            hi = mid - 1;
        else if (p >= chunks_[mid]->end)
            lo = mid + 1;
        else {
            found = mid;
            break;
        }
    }
    if (found < 0)
        return false;
    Chunk* c = chunks_[found];
    // Integer division maps any address inside an element to that element's index.
    size_t index = static_cast<size_t>(p - c->first) / static_cast<size_t>(elementSize_);
    bool freed = false;
    if (index < static_cast<size_t>(perChunk_)) {
        uint32_t& word = c->bitmap[index / 32];
        uint32_t bit = 0x80000000u >> (index % 32);
        if (!(word & bit)) {
            word |= bit;
            --c->inUse;
            --inUse_;
            freed = true;
        }
    }
    // An empty chunk is released only when the free elements in all the other chunks exceed
    // spareThreshold_. For example, with 3 chunks of 64, 10 elements in use and a threshold of
    // 100, the other chunks hold 2*64 - 10 = 118 free elements, which is more than 100, so the
    // chunk is released.
    if (c->inUse == 0 && spareThreshold_ < (chunkCount_ - 1) * perChunk_ - inUse_) {
        ReleaseChunk(found);
        SelectCurrent();
    }
    return freed;
}

void BlockMemory::ReleaseChunk(int index) {
    Chunk* c = chunks_[index];
    if (current_ == c)
        current_ = nullptr;
    delete[] c->raw;
    delete[] c->bitmap;
    delete c;
    // Shifting the later pointers down keeps the array sorted. The capacity of the pointer array
    // is not reduced.
    for (int i = index + 1; i < chunkCount_; ++i)
        chunks_[i - 1] = chunks_[i];
    --chunkCount_;
}

// Only chunk 0, the lowest address, survives. All its elements are marked free and it becomes
// current.
void BlockMemory::Reset() {
    while (chunkCount_ > 1)
        ReleaseChunk(chunkCount_ - 1);
    current_ = nullptr;
    if (chunkCount_ == 1) {
        Chunk* c = chunks_[0];
        std::memset(c->bitmap, 0xFF, sizeof(uint32_t) * static_cast<size_t>(bitmapWords_));
        c->inUse = 0;
        current_ = c;
    }
    inUse_ = 0;
}

void BlockMemory::FreeAll() {
    while (chunkCount_ > 0)
        ReleaseChunk(chunkCount_ - 1);
    delete[] chunks_;
    chunks_ = nullptr;
    chunkCount_ = chunkCapacity_ = 0;
    current_ = nullptr;
    // The settings are zeroed too, so AddChunk returns -1 until Init is called again.
    spareThreshold_ = perChunk_ = bitmapWords_ = elementSize_ = 0;
    alignment_ = 4;
    inUse_ = 0;
}

}  // namespace Utils
