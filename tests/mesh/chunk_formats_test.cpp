// The four geometry-chunk formats: record sizes and type ids, sharing and
// copy-on-write of the vertex block, resizing, the static buffers and the
// typed item accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/display.h"
#include "mesh/geometry_chunk_formats.h"
#include "tests/mesh/test_materials.h"

namespace {

using Nimb::GeometryChunk;

// Releases a chunk's creation reference at scope end.
struct ChunkRef {
    // Owns one creation reference. Copying is deleted so the destructor's single Release is never
    // doubled.
    explicit ChunkRef(GeometryChunk* c) : chunk(c) {}
    ~ChunkRef() {
        if (chunk)
            chunk->Release();
    }
    ChunkRef(const ChunkRef&) = delete;
    ChunkRef& operator=(const ChunkRef&) = delete;
    GeometryChunk* operator->() const { return chunk; }
    GeometryChunk* chunk;
};

// Callers here pass only ChunkPCNTA chunks, so the cast matches the object.
const Velmar::VertexBlock* BlockOf(GeometryChunk* chunk) {
    return static_cast<Nimb::ChunkPCNTA*>(chunk)->GetVertexBlock();
}

// Each material kind picks a vertex format. Rows give the record size in bytes, the type id and
// whether normals live in a separate array.
TEST(ChunkFormats, RecordSizesAndTypeIds) {
    struct Row {
        const char* name;
        meshtest::MaterialKind kind;
        uint32_t hintBits;
        uint32_t size;
        uint32_t typeId;
        bool separateNormals;
    } rows[] = {
        {"one-texture colour", meshtest::MaterialKind::OneTextureColour, 0, 48, 40, false},
        {"bump colour", meshtest::MaterialKind::BumpColour, 0, 48, 40, false},
        {"vertex-shader colour", meshtest::MaterialKind::VertexShaderColour, 0, 48, 40, false},
        {"multi-texture", meshtest::MaterialKind::MultiTexture, 0, 24, 19, true},
        {"opaque, no lighting hint", meshtest::MaterialKind::OpaqueOneTexture, 0, 32, 18, false},
        {"opaque, lighting hint", meshtest::MaterialKind::OpaqueOneTexture,
         Nimb::GeometryChunkCreateHint::kSoftwareLighting, 24, 19, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        meshtest::TestMaterial material(row.kind);
        Nimb::GeometryChunkCreateHint hint;
        hint.bits = row.hintBits;
        ChunkRef chunk(
            material.CreateGeometryChunk(5, 1, 3, 0, Nimb::Material::kIndexedTriangleList, hint));
        ASSERT_NE(chunk.chunk, nullptr);
        EXPECT_EQ(chunk->GetVertexSize(), row.size);
        EXPECT_EQ(chunk->GetVertexTypeID(), row.typeId);
        EXPECT_EQ(chunk->GetMaxVertices(), 5u);
        EXPECT_EQ(chunk->GetNumVertices(), 5u);
        const Nimb::VertexItemPtr normals = chunk->GetVector3Array(Nimb::kItemNormal);
        if (row.separateNormals) {
            // Separate normals are packed three floats per vertex. Their data begins right after
            // the normal block's header, hence GetNormalBlock() + 1.
            EXPECT_EQ(normals.stride, 12u);
            EXPECT_EQ(normals.pointer,
                      static_cast<Nimb::ChunkPCTNormals*>(chunk.chunk)->GetNormalBlock() + 1);
        } else if (row.size == 24) {
            EXPECT_EQ(normals.pointer, nullptr);
        } else {
            // Interleaved normals step by the whole record.
            EXPECT_EQ(normals.stride, row.size);
        }
        const Nimb::VertexItemPtr positions = chunk->GetVector3Array(Nimb::kItemPosition);
        EXPECT_EQ(positions.stride, row.size);
        // Positions start each record, so their array is the vertex array itself.
        EXPECT_EQ(positions.pointer, chunk->GetVertexArray());
    }
}

TEST(ChunkFormats, MissingItemsGiveNothing) {
    ChunkRef pnt(new Nimb::ChunkPNT(3, 1, 3, 0, 0));
    // A missing item has a negative offset, and its typed array is a null pointer with stride 0.
    EXPECT_LT(pnt->GetItemOffset(Nimb::kItemColor, 0), 0);
    for (int item : {int(Nimb::kItemColor), int(Nimb::kItemPackedWeights),
                     int(Nimb::kItemBlendIndices), int(Nimb::kItemExtraVector)}) {
        SCOPED_TRACE(item);
        const Nimb::VertexItemPtr got = pnt->GetUDwordArray(item);
        EXPECT_EQ(got.stride, 0u);
        EXPECT_EQ(got.pointer, nullptr);
    }
    ChunkRef pcnta(new Nimb::ChunkPCNTA(3, 1, 3, 0, 0));
    // The PCNTA record has an extra vector, at byte 36, but no first weight item.
    EXPECT_EQ(pcnta->GetItemOffset(Nimb::kItemExtraVector, 0), 36);
    EXPECT_EQ(pcnta->GetFloatArray(Nimb::kItemWeights1).pointer, nullptr);
}

TEST(ChunkFormats, CloneSharesUntilDuplicated) {
    Nimb::Display display;
    ChunkRef first(new Nimb::ChunkPCNTA(4, 1, 3, 0, 0));
    auto* records = static_cast<Nimb::PackedVertexPCNTA*>(first->GetVertexArray());
    for (int i = 0; i < 4; ++i)
        records[i].position[0] = float(i + 1);

    // CreateInstance shares the vertex block, so its reference count rises to 2 and the clone sees
    // the same four vertices.
    ChunkRef clone(first->CreateInstance());
    ASSERT_NE(clone.chunk, nullptr);
    EXPECT_EQ(BlockOf(first.chunk), BlockOf(clone.chunk));
    EXPECT_EQ(BlockOf(first.chunk)->refs, 2);
    EXPECT_EQ(clone->GetNumVertices(), 4u);

    // Duplicating gives the clone its own copy of the block. Each block ends with one reference,
    // and writes to the copy leave records, which still points at first's block, unchanged.
    clone->DuplicateVertexArray(&display, 0, 0);
    EXPECT_NE(BlockOf(first.chunk), BlockOf(clone.chunk));
    EXPECT_EQ(BlockOf(first.chunk)->refs, 1);
    EXPECT_EQ(BlockOf(clone.chunk)->refs, 1);
    auto* copy = static_cast<Nimb::PackedVertexPCNTA*>(clone->GetVertexArray());
    EXPECT_EQ(copy[3].position[0], 4.0f);
    copy[0].position[0] = 99.0f;
    EXPECT_EQ(records[0].position[0], 1.0f);
}

TEST(ChunkFormats, NormalArrayCloneAndDuplicate) {
    Nimb::Display display;
    ChunkRef first(new Nimb::ChunkPCTNormals(2, 0, 0, 0, 0));
    auto* normals = static_cast<float*>(first->GetVector3Array(Nimb::kItemNormal).pointer);
    normals[0] = 0.5f;
    ChunkRef clone(first->CreateInstance());
    auto* n = static_cast<Nimb::ChunkPCTNormals*>(first.chunk);
    // The separate normal block is shared and copied on duplication the same way as the vertex
    // block.
    EXPECT_EQ(n->GetNormalBlock()->refs, 2);
    clone->DuplicateVertexArray(&display, 0, 0);
    EXPECT_EQ(n->GetNormalBlock()->refs, 1);
    auto* cloneNormals = static_cast<float*>(clone->GetVector3Array(Nimb::kItemNormal).pointer);
    EXPECT_NE(cloneNormals, normals);
    EXPECT_EQ(cloneNormals[0], 0.5f);
}

TEST(ChunkFormats, ResizeKeepsTheCommonRecords) {
    Nimb::Display display;
    struct Row {
        uint32_t from, to, kept;
    } rows[] = {{10, 4, 4}, {4, 10, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.from) + " -> " + std::to_string(row.to));
        ChunkRef chunk(new Nimb::ChunkPCNTA(row.from, 0, 0, 0, 0));
        auto* records = static_cast<Nimb::PackedVertexPCNTA*>(chunk->GetVertexArray());
        for (uint32_t i = 0; i < row.from; ++i)
            records[i].position[1] = float(i + 7);
        chunk->ResizeVertexArray(&display, row.to, 0, 0);
        EXPECT_EQ(chunk->GetMaxVertices(), row.to);
        EXPECT_EQ(chunk->GetNumVertices(), row.to);
        EXPECT_EQ(BlockOf(chunk.chunk)->count, int32_t(row.to));
        // Reread after the resize instead of using the pointer fetched before it.
        records = static_cast<Nimb::PackedVertexPCNTA*>(chunk->GetVertexArray());
        for (uint32_t i = 0; i < row.kept; ++i)
            EXPECT_EQ(records[i].position[1], float(i + 7)) << i;
    }
}

TEST(ChunkFormats, NoBufferFlagsCreateNoBuffers) {
    Nimb::Display display;
    // With both no-buffer flags set, InitializeBuffers still succeeds but the display is never
    // asked for a buffer.
    ChunkRef chunk(new Nimb::ChunkPNT(
        3, 1, 3, 0, GeometryChunk::kNoStaticVertexBuffer | GeometryChunk::kNoStaticIndexBuffer));
    EXPECT_TRUE(chunk->InitializeBuffers(&display, true));
    EXPECT_EQ(chunk->GetStaticVertexBuffer(0), nullptr);
    EXPECT_EQ(chunk->GetStaticIndexBuffer(), nullptr);
    EXPECT_EQ(display.GetCalls().vertexBuffersCreated, 0);
    EXPECT_EQ(display.GetCalls().indexBuffersCreated, 0);
    EXPECT_EQ(chunk->GetVertexType(0), Nimb::FindVertexType(18));
}

TEST(ChunkFormats, BuffersAreCreatedFilledAndRefilled) {
    Nimb::Display display;
    ChunkRef chunk(new Nimb::ChunkPCT(3, 1, 3, 0, 0));
    auto* records = static_cast<Nimb::PackedVertexPCT*>(chunk->GetVertexArray());
    records[2].position[2] = 5.0f;
    chunk->GetIndexArray()[1] = 2;
    ASSERT_TRUE(chunk->InitializeBuffers(&display, true));
    Nimb::VertexBuffer* vb = chunk->GetStaticVertexBuffer(0);
    ASSERT_NE(vb, nullptr);
    ASSERT_NE(chunk->GetStaticIndexBuffer(), nullptr);
    // A PCT record is 24 bytes, so three vertices fill 72 bytes copied verbatim from the records.
    EXPECT_EQ(vb->bytes.size(), 3u * 24);
    EXPECT_EQ(std::memcmp(vb->bytes.data(), records, 3 * 24), 0);
    EXPECT_EQ(chunk->GetStaticIndexBuffer()->indices[1], 2);
    EXPECT_FALSE(chunk->IsVertexDataDirty());

    records[0].position[0] = 1.5f;
    // LoadBuffers pushes later edits to the same buffer.
    ASSERT_TRUE(chunk->LoadBuffers(&display));
    EXPECT_EQ(std::memcmp(vb->bytes.data(), records, 3 * 24), 0);

    // Duplicating detaches the buffer and makes a new, unfilled one.
    chunk->DuplicateVertexArray(&display, 0, 0);
    // The chunk now points at a second buffer, and the display's creation count reaches 2. The
    // dirty flag shows it has not been filled yet.
    EXPECT_NE(chunk->GetStaticVertexBuffer(0), nullptr);
    EXPECT_TRUE(chunk->IsVertexDataDirty());
    EXPECT_EQ(display.GetCalls().vertexBuffersCreated, 2);
}

TEST(ChunkFormats, FailedUploadAttachesNoBuffer) {
    Nimb::Display display;
    display.failUploads = true;
    ChunkRef chunk(new Nimb::ChunkPCT(3, 1, 3, 0, 0));
    // A failed upload leaves no buffer attached, and later LoadBuffers calls fail too.
    EXPECT_FALSE(chunk->InitializeBuffers(&display, true));
    EXPECT_EQ(chunk->GetStaticVertexBuffer(0), nullptr);
    EXPECT_FALSE(chunk->LoadBuffers(&display));

    display.failUploads = false;
    display.failBufferCreation = true;
    // Creation failure is also reported as false, here with the second argument false.
    EXPECT_FALSE(chunk->InitializeBuffers(&display, false));
}

TEST(ChunkFormats, CreateInstanceWithCountsKeepsFlags) {
    ChunkRef chunk(new Nimb::ChunkPCNTA(3, 1, 3, 0, 0x100));
    // The counts are 7 vertices and 6 indices. Flags are inherited, but the instance allocates its
    // own block rather than sharing.
    ChunkRef other(chunk->CreateInstance(7, 2, 6, 0));
    ASSERT_NE(other.chunk, nullptr);
    EXPECT_EQ(other->GetFlags(), 0x100u);
    EXPECT_EQ(other->GetMaxVertices(), 7u);
    EXPECT_EQ(other->GetMaxIndices(), 6u);
    EXPECT_NE(BlockOf(other.chunk), BlockOf(chunk.chunk));
}

TEST(ChunkFormats, AppendChunkCopiesNormals) {
    Nimb::Display display;
    ChunkRef a(new Nimb::ChunkPCTNormals(2, 1, 3, 0, 0));
    ChunkRef b(new Nimb::ChunkPCTNormals(3, 1, 3, 0, 0));
    auto* bn = static_cast<float*>(b->GetVector3Array(Nimb::kItemNormal).pointer);
    bn[3 * 2 + 1] = 0.25f;
    b->GetIndexArray()[0] = 1;
    // b's 3 vertices and 3 indices follow a's 2 and 3. b's index 1 becomes 1 + 2 = 3, and b's
    // vertex 2 normal lands at vertex 4.
    a->AppendChunk(&display, *b.chunk);
    EXPECT_EQ(a->GetNumVertices(), 5u);
    EXPECT_EQ(a->GetNumIndices(), 6u);
    EXPECT_EQ(a->GetIndexArray()[3], 3);
    auto* an = static_cast<float*>(a->GetVector3Array(Nimb::kItemNormal).pointer);
    EXPECT_EQ(an[3 * 4 + 1], 0.25f);
}

}  // namespace
