// A test geometry chunk that carries skinning data, which none of the
// program's four vertex formats do: position, texture coordinates, one to
// four float weights or a packed weight word, and a blend-index word.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/geometry_chunk.h"

namespace meshtest {

class SkinChunk : public Nimb::GeometryChunkSingleStream {
public:
    // Each vertex takes 40 bytes: position at 0, texture coordinates at 12, weights from 20 (up to
    // four floats, ending at 36) and the blend-index word at 36.
    static constexpr uint32_t kSize = 40;
    static constexpr int32_t kWeights = 20;
    static constexpr int32_t kIndices = 36;

    // weights: 0 a packed word, 1 to 4 that many floats.
    SkinChunk(int weights, uint32_t vertices, uint32_t faces, uint32_t indices,
              uint32_t faceNormals, uint32_t flags)
        : GeometryChunkSingleStream(vertices, faces, indices, faceNormals, flags),
          weights_(weights),
          data_(std::size_t(vertices) * kSize) {}

    // Makes an empty chunk of the given counts with the same weight layout and flags; no vertex
    // bytes are copied.
    GeometryChunk* CreateInstance(uint32_t count, uint32_t a, uint32_t b, uint32_t c) override {
        return new SkinChunk(weights_, count, a, b, c, GetFlags());
    }
    GeometryChunk* CreateInstance() override {
        auto* copy = new SkinChunk(weights_, 0, 0, 0, 0, GetFlags());
        // InitInstance runs first, and the vertex bytes are copied after it.
        copy->InitInstance(*this);
        copy->data_ = data_;
        return copy;
    }
    void DuplicateVertexArray(Nimb::Display*, uint32_t, uint32_t) override {}
    // Bytes of vertices below the new count are kept; added vertices start zeroed.
    void ResizeVertexArray(Nimb::Display*, uint32_t count, uint32_t, uint32_t) override {
        data_.resize(std::size_t(count) * kSize);
        SetVertexCounts(count, count);
    }
    void* GetVertexArray() override { return data_.data(); }
    uint32_t GetVertexTypeID() const override { return 99; }
    uint32_t GetVertexSize() const override { return kSize; }
    // Only the weight item matching this chunk's layout is found, so with weights_ 3 only
    // kItemWeights1 + 2 gives 20. Every item the layout lacks gives -1.
    int32_t GetItemOffset(int item, int) const override {
        if (item == Nimb::kItemPosition)
            return 0;
        if (item == Nimb::kItemTexCoord0)
            return 12;
        if (item == Nimb::kItemBlendIndices)
            return kIndices;
        if (weights_ == 0 && item == Nimb::kItemPackedWeights)
            return kWeights;
        if (weights_ > 0 && item == Nimb::kItemWeights1 + weights_ - 1)
            return kWeights;
        return -1;
    }
    Nimb::VertexItemPtr GetItemArray(int item, int stream) const override {
        const int32_t offset = GetItemOffset(item, stream);
        // A missing item, or a chunk with no vertices, yields an empty item pointer rather than
        // one into an empty vector.
        if (offset < 0 || data_.empty())
            return {};
        return {kSize, const_cast<uint8_t*>(data_.data()) + offset};
    }

    // memcpy reads the word without an aligned load; v must be below the vertex count.
    uint32_t IndexWord(uint32_t v) const {
        uint32_t word;
        std::memcpy(&word, data_.data() + std::size_t(v) * kSize + kIndices, 4);
        return word;
    }
    // Float k of vertex v lies at v * 40 + 20 + 4k; for example, v 2 and k 1 gives byte 104.
    float Weight(uint32_t v, int k) const {
        float w;
        std::memcpy(&w, data_.data() + std::size_t(v) * kSize + kWeights + 4 * k, 4);
        return w;
    }
    uint8_t PackedByte(uint32_t v, int k) const {
        return data_[std::size_t(v) * kSize + kWeights + std::size_t(k)];
    }

private:
    int weights_;
    std::vector<uint8_t> data_;
};

}  // namespace meshtest
