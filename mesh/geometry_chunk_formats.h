// The geometry-chunk classes of the four vertex formats: a chunk template over
// a packed vertex record, and a variant that keeps a separate normal array.
// Clones share their blocks; DuplicateVertexArray and ResizeVertexArray give
// a chunk a block of its own before it changes.
//
//   GeometryChunkTemplate<PackedVertexPCNTA, ...>     48 bytes, type 40
//   GeometryChunkTemplate<PackedVertexPNT, ...>       32 bytes, type 18
//   GeometryChunkTemplate<PackedVertexPCT, ...>       24 bytes, type 19
//   GeometryChunkNmlTemplate<PackedVertexPCT, ...>    24 bytes, type 19, normals
#pragma once

#include <cstring>
#include <new>

#include "engine/geometry_chunk.h"
#include "mesh/vertex_block.h"

namespace Nimb {

// Maps each packed vertex record to the vertex type ID its chunk reports; a record type with no
// specialization here has no ID to give GetVertexTypeID.
template <class Vertex>
struct VertexTraits;
template <>
struct VertexTraits<PackedVertexPCNTA> {
    static constexpr uint32_t kTypeID = kVertexTypePCNTA;
};
template <>
struct VertexTraits<PackedVertexPNT> {
    static constexpr uint32_t kTypeID = kVertexTypePNT;
};
template <>
struct VertexTraits<PackedVertexPCT> {
    static constexpr uint32_t kTypeID = kVertexTypePCT;
};

// Keeps the vertices as sizeof(Vertex)-byte records in a reference-counted VertexBlock, while Base
// keeps counts, flags and buffers; clones share that block until DuplicateVertexArray or
// ResizeVertexArray gives one chunk a copy of its own.
template <class Vertex, class Base>
class GeometryChunkTemplate : public Base {
public:
    GeometryChunkTemplate() = default;
    // The block may come back null when allocation fails; the CreateInstance overloads pass new
    // chunks through Checked to catch that.
    GeometryChunkTemplate(uint32_t capacity, uint32_t a, uint32_t b, uint32_t c, uint32_t flags)
        : Base(capacity, a, b, c, flags),
          vertices_(Velmar::NewVertexBlock(capacity, sizeof(Vertex))) {}
    // Drops only this chunk's reference, so a block still shared with a clone stays with that
    // clone.
    ~GeometryChunkTemplate() override { Velmar::ReleaseVertexBlock(vertices_); }

    // A fresh chunk of the same format that takes this chunk's flags and gets its own block of
    // count records, not a share of this one.
    GeometryChunk* CreateInstance(uint32_t count, uint32_t a, uint32_t b, uint32_t c) override {
        auto* chunk = new (std::nothrow) GeometryChunkTemplate(count, a, b, c, this->GetFlags());
        return Checked(chunk);
    }
    // A clone takes the base state through InitInstance and shares the vertex block, so a write
    // through GetVertexArray on either chunk shows in both until one of them duplicates.
    GeometryChunk* CreateInstance() override {
        auto* chunk = new (std::nothrow) GeometryChunkTemplate();
        if (chunk != nullptr)
            chunk->CloneFrom(*this);
        return chunk;
    }

    // Trades the shared block for a private copy of GetMaxVertices records; an existing static
    // buffer is dropped and the buffers are initialized again. The two count arguments are not
    // used here.
    void DuplicateVertexArray(Display* display, uint32_t, uint32_t) override {
        if (vertices_ == nullptr)
            return;
        SwapBlock(vertices_, this->GetMaxVertices(), sizeof(Vertex));
        if (this->GetStaticVertexBuffer(0) != nullptr) {
            this->SetStaticVertexBuffer(nullptr, 0, 0);
            (void)this->InitializeBuffers(display, false);
        }
    }

    // SetVertexCounts gets count for both of its values; the static buffer is rebuilt only when
    // the chunk had a block before the resize.
    void ResizeVertexArray(Display* display, uint32_t count, uint32_t, uint32_t) override {
        const bool hadBlock = vertices_ != nullptr;
        SwapBlock(vertices_, count, sizeof(Vertex));
        this->SetVertexCounts(count, count);
        if (hadBlock && this->GetStaticVertexBuffer(0) != nullptr) {
            this->SetStaticVertexBuffer(nullptr, 0, 0);
            (void)this->InitializeBuffers(display, false);
        }
    }

    void* GetVertexArray() override { return vertices_ ? vertices_->Records() : nullptr; }
    uint32_t GetVertexTypeID() const override { return VertexTraits<Vertex>::kTypeID; }
    uint32_t GetVertexSize() const override { return sizeof(Vertex); }
    // stream is ignored. Item types outside 0 to kVertexItemTypeCount - 1 give -1; inside that
    // range the offset comes from the record's own table.
    int32_t GetItemOffset(int itemType, int) const override {
        if (itemType < 0 || itemType >= kVertexItemTypeCount)
            return -1;
        return Vertex::vertexItemOffset[itemType].offset;
    }
    // Points at the item inside the first record with the record size as stride, e.g. an item at
    // offset 12 of a 32-byte record sits at byte 12 + 32 * v for vertex v. It is empty when the
    // offset is negative or there is no block.
    VertexItemPtr GetItemArray(int itemType, int stream) const override {
        const int32_t offset = GetItemOffset(itemType, stream);
        if (offset < 0 || vertices_ == nullptr)
            return {};
        return {uint32_t(sizeof(Vertex)), vertices_->Records() + offset};
    }

    // The vertex block, for tests of sharing.
    const Velmar::VertexBlock* GetVertexBlock() const { return vertices_; }

protected:
    // A chunk whose block failed while it asked for vertices is released and reported as null; a
    // chunk of capacity 0 without a block is kept.
    GeometryChunk* Checked(GeometryChunkTemplate* chunk) {
        if (chunk != nullptr && chunk->vertices_ == nullptr && chunk->GetMaxVertices() > 0) {
            chunk->Release();
            return nullptr;
        }
        return chunk;
    }
    // The added reference balances the destructor's release, so the clone and its source each give
    // back one.
    void CloneFrom(const GeometryChunkTemplate& from) {
        this->InitInstance(from);
        vertices_ = from.vertices_;
        Velmar::AddVertexBlockRef(vertices_);
    }
    // Replaces block by a copy of count records; a failed allocation leaves
    // the chunk without a block, as an empty chunk.
    static void SwapBlock(Velmar::VertexBlock*& block, uint32_t count, uint32_t size) {
        // The copy is taken before the release, because the release may free the block the copy
        // reads from.
        Velmar::VertexBlock* copy = Velmar::CopyVertexBlock(block, count, size);
        Velmar::ReleaseVertexBlock(block);
        block = copy;
    }

private:
    Velmar::VertexBlock* vertices_ = nullptr;
};

// Keeps normals apart from the vertex records, in a second reference-counted block of
// kNormalSize-byte entries; the normal item is served from it while every other item comes from
// the record.
template <class Vertex, class Base>
class GeometryChunkNmlTemplate : public GeometryChunkTemplate<Vertex, Base> {
    using Super = GeometryChunkTemplate<Vertex, Base>;

public:
    static constexpr uint32_t kNormalSize = 12;

    GeometryChunkNmlTemplate() = default;
    GeometryChunkNmlTemplate(uint32_t capacity, uint32_t a, uint32_t b, uint32_t c, uint32_t flags)
        : Super(capacity, a, b, c, flags),
          normals_(Velmar::NewVertexBlock(capacity, kNormalSize)) {}
    ~GeometryChunkNmlTemplate() override { Velmar::ReleaseVertexBlock(normals_); }

    // Fails when the normal block could not be allocated for a count above 0, then still applies
    // the vertex-block check through Checked.
    GeometryChunk* CreateInstance(uint32_t count, uint32_t a, uint32_t b, uint32_t c) override {
        auto* chunk = new (std::nothrow) GeometryChunkNmlTemplate(count, a, b, c, this->GetFlags());
        if (chunk != nullptr && chunk->normals_ == nullptr && count > 0) {
            chunk->Release();
            return nullptr;
        }
        return this->Checked(chunk);
    }
    // The clone shares the normal block too, with a reference of its own.
    GeometryChunk* CreateInstance() override {
        auto* chunk = new (std::nothrow) GeometryChunkNmlTemplate();
        if (chunk != nullptr) {
            chunk->CloneFrom(*this);
            chunk->normals_ = normals_;
            Velmar::AddVertexBlockRef(normals_);
        }
        return chunk;
    }

    // The normal copy keeps the normal block's own record count, which need not match
    // GetMaxVertices.
    void DuplicateVertexArray(Display* display, uint32_t a, uint32_t b) override {
        Super::DuplicateVertexArray(display, a, b);
        if (normals_ != nullptr)
            Super::SwapBlock(normals_, uint32_t(normals_->count), kNormalSize);
    }

    // Normals are resized before the base call, whose buffer rebuild comes last.
    void ResizeVertexArray(Display* display, uint32_t count, uint32_t a, uint32_t b) override {
        Super::SwapBlock(normals_, count, kNormalSize);
        Super::ResizeVertexArray(display, count, a, b);
    }

    // base is read before the base append raises the vertex count, so other's normals land after
    // the existing ones: appending 10 vertices to a 30-vertex chunk writes normals 30 to 39.
    // Entries past the normal block's count are not written, and nothing is copied when either
    // side has no normal array.
    void AppendChunk(Display* display, const GeometryChunk& other) override {
        const uint32_t base = this->GetNumVertices();
        GeometryChunk::AppendChunk(display, other);
        const VertexItemPtr from = other.GetVector3Array(kItemNormal, 0);
        if (normals_ == nullptr || from.pointer == nullptr)
            return;
        const uint32_t n = other.GetNumVertices();
        for (uint32_t i = 0; i < n && base + i < uint32_t(normals_->count); ++i)
            std::memcpy(normals_->Records() + std::size_t(base + i) * kNormalSize,
                        static_cast<const uint8_t*>(from.pointer) + std::size_t(i) * from.stride,
                        kNormalSize);
    }

    // Normals come from the separate block with stride kNormalSize, and are empty when that block
    // is missing.
    VertexItemPtr GetItemArray(int itemType, int stream) const override {
        if (itemType == kItemNormal)
            return normals_ ? VertexItemPtr{kNormalSize, normals_->Records()} : VertexItemPtr{};
        return Super::GetItemArray(itemType, stream);
    }

    const Velmar::VertexBlock* GetNormalBlock() const { return normals_; }

private:
    Velmar::VertexBlock* normals_ = nullptr;
};

using ChunkPCNTA = GeometryChunkTemplate<PackedVertexPCNTA, GeometryChunkSingleStream>;
using ChunkPNT = GeometryChunkTemplate<PackedVertexPNT, GeometryChunkSingleStream>;
using ChunkPCT = GeometryChunkTemplate<PackedVertexPCT, GeometryChunkSingleStream>;
using ChunkPCTNormals = GeometryChunkNmlTemplate<PackedVertexPCT, GeometryChunkSingleStream>;

}  // namespace Nimb
