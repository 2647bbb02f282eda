// Utils::BlockMemory: fixed-size elements in chunks with free bitmaps. The
// chunk array is sorted by address so that Free finds a chunk by binary
// search; empty chunks are kept up to a spare threshold.
//
// Bitmap: one bit per element, 1 = free; element k of a word is bit 31 - k.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Utils {

class BlockMemory {
public:
    struct Chunk {
        uint8_t* raw;
        uint8_t* first;
        uint8_t* end;
        uint32_t* bitmap;
        int inUse;
    };

    BlockMemory() = default;
    BlockMemory(const BlockMemory&) = delete;
    BlockMemory& operator=(const BlockMemory&) = delete;
    virtual ~BlockMemory() { FreeAll(); }

    bool Init(int spareThreshold, int elementSize, int elementsPerChunk);
    void* Alloc();
    bool Free(void* address);
    void Reset();
    void FreeAll();

    int ElementSize() const { return elementSize_; }
    int ElementsPerChunk() const { return perChunk_; }
    int ChunkCount() const { return chunkCount_; }
    int InUse() const { return inUse_; }
    const Chunk* ChunkAt(int i) const { return chunks_[i]; }
    const Chunk* Current() const { return current_; }

private:
    int AddChunk();
    void SelectCurrent();
    void ReleaseChunk(int index);

    Chunk** chunks_ = nullptr;
    int chunkCount_ = 0;
    int chunkCapacity_ = 0;
    Chunk* current_ = nullptr;
    int spareThreshold_ = 0;
    int perChunk_ = 0;
    int bitmapWords_ = 0;
    int elementSize_ = 0;
    int alignment_ = 4;
    int inUse_ = 0;
};

}  // namespace Utils
