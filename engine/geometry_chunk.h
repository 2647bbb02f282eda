// Nimb::GeometryChunk: one drawable batch (a vertex array, 16-bit indices,
// face normals and neighbours, a vertex type, flags and the display's static
// buffers, named float properties, a vertex program and the draw calls that
// reach the display), its single-stream layer, the typed vertex-item access
// and the packed vertex records with their item offset tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/auto_reference.h"
#include "engine/display.h"
#include "engine/kernel/counted.h"
#include "engine/matrix.h"

namespace Nimb {

// The vertex items a record may carry.
enum VertexItemType : int {
    kItemPosition = 1,
    kItemColor = 2,
    kItemSpecular = 3,
    kItemNormal = 4,
    kItemWeights1 = 5,  // 5 to 8: one to four float weights
    kItemWeights4 = 8,
    kItemPackedWeights = 9,
    kItemBlendIndices = 10,
    kItemTexCoord0 = 15,  // 15 + n: texture-coordinate set n, n < 8
    kItemTexCoordLast = 22,
    kItemExtraVector = 27,
    kVertexItemTypeCount = 32,
};

// An item's place in a record: the byte offset (negative when the record
// lacks the item) and a check word.
struct OffsetLookupCheck {
    int32_t offset;
    int32_t check;
};

// What the typed item accessors answer: {0, null} for an absent item.
struct VertexItemPtr {
    uint32_t stride = 0;
    void* pointer = nullptr;
};

// The vertex type ids of the packed records.
enum VertexTypeID : uint32_t {
    kVertexTypePNT = 18,
    kVertexTypePCT = 19,
    kVertexTypePCNTA = 40,
    kVertexTypePNTA = 99,
};

// The primitive kinds a chunk or a plain vertex array is drawn as.
enum DPrimitive : int {
    kPrimitivePointList = 0,
    kPrimitiveLineList = 1,
    kPrimitiveTriangleList = 3,
    kPrimitiveTriangleStrip = 4,
    kPrimitiveTriangleFan = 5,
};

// The chunk kinds of the flag word's low five bits.
constexpr uint32_t kChunkKindMask = 0x1F;
enum ChunkKind : uint32_t {
    kChunkPoints = 0,
    kChunkLines = 1,
    kChunkLineStrip = 2,
    kChunkTriangles = 4,
    kChunkTriangleStrip = 8,
    kChunkTriangleFan = 16,
};

// The static vertex type of an id, or null for an unknown id.
const VertexType* FindVertexType(uint32_t id);

// Position, colour, normal, texture coordinates and a further vector (item
// 27): 48 bytes.
struct PackedVertexPCNTA {
    float position[3];
    uint32_t color;
    float normal[3];
    float uv[2];
    float extra[3];
    static const std::array<OffsetLookupCheck, kVertexItemTypeCount> vertexItemOffset;
};
static_assert(sizeof(PackedVertexPCNTA) == 48);

// Position, normal, texture coordinates and a tangent (item 27): 44 bytes.
struct PackedVertexPNTA {
    float position[3];
    float normal[3];
    float uv[2];
    float tangent[3];
    static const std::array<OffsetLookupCheck, kVertexItemTypeCount> vertexItemOffset;
};
static_assert(sizeof(PackedVertexPNTA) == 44);

// Position, normal, texture coordinates: 32 bytes.
struct PackedVertexPNT {
    float position[3];
    float normal[3];
    float uv[2];
    static const std::array<OffsetLookupCheck, kVertexItemTypeCount> vertexItemOffset;
};
static_assert(sizeof(PackedVertexPNT) == 32);

// Position, colour, texture coordinates: 24 bytes.
struct PackedVertexPCT {
    float position[3];
    uint32_t color;
    float uv[2];
    static const std::array<OffsetLookupCheck, kVertexItemTypeCount> vertexItemOffset;
};
static_assert(sizeof(PackedVertexPCT) == 24);

class GeometryChunk : public ReferenceCount {
public:
    // Chunk flags.
    static constexpr uint32_t kNoStaticVertexBuffer = 0x10000;
    static constexpr uint32_t kNoStaticIndexBuffer = 0x100;

    // The primitive kind drawn for each chunk kind (flag word & kChunkKindMask);
    // -1 for a kind that draws nothing.
    static const std::array<int, 32> primitiveLookup;

    struct FaceNeighbors {
        uint32_t neighbor[3];
    };

    GeometryChunk() = default;
    // vertices: capacity; faces, indices, faceNormals: what the arrays hold.
    GeometryChunk(uint32_t vertices, uint32_t faces, uint32_t indices, uint32_t faceNormals,
                  uint32_t flags);
    ~GeometryChunk() override;

    // A new chunk of the same class: (count, a, b, c, this chunk's flags).
    virtual GeometryChunk* CreateInstance(uint32_t count, uint32_t a, uint32_t b, uint32_t c) = 0;
    // A clone that shares this chunk's arrays.
    virtual GeometryChunk* CreateInstance() = 0;
    // Creates the missing static buffers; true on success.
    virtual bool InitializeBuffers(Display* display, bool fill);
    // Refills the existing static buffers.
    virtual bool LoadBuffers(Display* display);
    virtual void DuplicateVertexArray(Display* display, uint32_t a, uint32_t b) = 0;
    virtual void DuplicateIndexArray(Display* display);
    virtual void ResizeVertexArray(Display* display, uint32_t count, uint32_t a, uint32_t b) = 0;
    // Appends the other chunk's vertices and indices (same vertex type).
    virtual void AppendChunk(Display* display, const GeometryChunk& other);
    virtual void* GetVertexArray() = 0;
    const void* GetVertexArray() const {
        return const_cast<GeometryChunk*>(this)->GetVertexArray();
    }
    virtual const VertexType* AssignVertexType(Display* display);
    virtual uint32_t GetVertexTypeID() const = 0;
    virtual uint32_t GetVertexSize() const = 0;
    virtual int32_t GetItemOffset(int itemType, int stream) const = 0;
    // Every typed accessor answers the same {stride, first item} form.
    virtual VertexItemPtr GetItemArray(int itemType, int stream) const = 0;
    VertexItemPtr GetVector2Array(int itemType, int stream = 0) const {
        return GetItemArray(itemType, stream);
    }
    VertexItemPtr GetVector3Array(int itemType, int stream = 0) const {
        return GetItemArray(itemType, stream);
    }
    VertexItemPtr GetVector4Array(int itemType, int stream = 0) const {
        return GetItemArray(itemType, stream);
    }
    VertexItemPtr GetFloatArray(int itemType, int stream = 0) const {
        return GetItemArray(itemType, stream);
    }
    VertexItemPtr GetUDwordArray(int itemType, int stream = 0) const {
        return GetItemArray(itemType, stream);
    }

    uint32_t GetFlags() const { return flags_; }
    uint32_t GetNumVertices() const { return numVertices_; }
    uint32_t GetMaxVertices() const { return maxVertices_; }
    uint32_t GetNumIndices() const { return numIndices_; }
    uint32_t GetMaxIndices() const { return uint32_t(indices_ ? indices_->size() : 0); }
    uint32_t GetNumFaces() const { return numFaces_; }
    uint32_t GetNumFaceNormals() const { return uint32_t(faceNormals_.size() / 3); }
    // Null when the chunk holds no indices / face normals.
    uint16_t* GetIndexArray() {
        return indices_ && !indices_->empty() ? indices_->data() : nullptr;
    }
    float* GetFaceNormalArray() { return faceNormals_.empty() ? nullptr : faceNormals_.data(); }
    void SetFaceNeighborArray(std::shared_ptr<std::vector<FaceNeighbors>> neighbors) {
        neighbors_ = std::move(neighbors);
    }
    const std::vector<FaceNeighbors>* GetFaceNeighborArray() const { return neighbors_.get(); }

    const VertexType* GetVertexType(int stream) const {
        return stream == 0 ? vertexType_ : nullptr;
    }
    void SetVertexType(Display* display, uint32_t typeId, int stream);
    // A declared vertex type; the chunk takes a reference.
    void SetVertexType(DeclaredVertexType* type, int stream);
    DeclaredVertexType* GetDeclaredVertexType() const { return declaredType_.Get(); }

    // How the vertex and index data are kept: dynamic (rewritten often) or
    // shared between chunks.
    void SetVertexDataDynamic(int stream, int mode, bool on);
    void SetVertexDataShared(int stream, int mode, bool on);
    void SetIndexDataDynamic() { indexDynamic_ = true; }
    bool IsVertexDataDynamic() const { return vertexDynamic_; }
    bool IsVertexDataShared() const { return vertexSharedSet_; }
    int GetVertexDataSharedMode() const { return vertexSharedMode_; }
    bool IsIndexDataDynamic() const { return indexDynamic_; }

    // Named float properties: Add fails for a name already there; Set and
    // Get fail for a name never added.
    bool AddChunkProperty(const char* name);
    bool SetChunkProperty(const char* name, float value);
    bool GetChunkProperty(const char* name, float& value) const;

    // The program the chunk is drawn with (null: the fixed pipeline); the
    // chunk takes a reference.
    VertexProgram* GetVertexProgram(int stream) const {
        return stream == 0 ? program_.Get() : nullptr;
    }
    void SetVertexProgram(VertexProgram* program) { program_.Reset(program); }
    float GetOpacity() const { return opacity_; }
    void SetOpacity(float opacity) { opacity_ = opacity; }

    // Draws the chunk, or the given index range of it, on the display.
    void RenderGeometry(Display* display, ViewPort* viewport, VertexProgram* program, bool, int);
    void RenderPrimitives(Display* display, ViewPort* viewport, VertexProgram* program,
                          uint32_t indexCount, const uint16_t* indices, uint32_t primitiveCount,
                          int primitive, bool, int);
    VertexBuffer* GetStaticVertexBuffer(int stream) const {
        return stream == 0 ? vertexBuffer_ : nullptr;
    }
    IndexBuffer* GetStaticIndexBuffer() const { return indexBuffer_; }
    // Each takes its own reference; null detaches.
    void SetStaticVertexBuffer(VertexBuffer* buffer, int stream, int offset);
    void SetStaticIndexBuffer(IndexBuffer* buffer, int offset);
    bool IsVertexDataDirty() const { return vertexDirty_; }
    bool IsIndexDataDirty() const { return indexDirty_; }

    // The palette slot of a bone, added when new.
    int AddInfluenceMatrix(int bone);
    void ResetMatrixArray() {
        palette_.clear();
        matrices_.clear();
    }
    std::size_t GetNumInfluenceMatrices() const { return palette_.size(); }
    // The bone of a palette slot, or -1.
    int GetInfluenceBone(std::size_t slot) const {
        return slot < palette_.size() ? palette_[slot] : -1;
    }
    // Points a palette slot at a bone matrix, which the chunk reads in place
    // (the caller keeps it alive); slots beyond the last one assigned get room.
    void AssignInfluenceMatrix(int slot, const Matrix4* matrix);
    // The matrix of a slot, or null.
    const Matrix4* GetInfluenceMatrix(int slot) const {
        return slot >= 0 && std::size_t(slot) < matrices_.size() ? matrices_[std::size_t(slot)]
                                                                 : nullptr;
    }

protected:
    // Copies the base state of a chunk for a clone; the clone shares the
    // index array.
    void InitInstance(const GeometryChunk& from);
    void SetVertexCounts(uint32_t capacity, uint32_t inUse) {
        maxVertices_ = capacity;
        numVertices_ = inUse;
    }

private:
    uint32_t flags_ = 0;
    uint32_t numVertices_ = 0;
    uint32_t maxVertices_ = 0;
    uint32_t numIndices_ = 0;
    uint32_t numFaces_ = 0;
    const VertexType* vertexType_ = nullptr;
    std::shared_ptr<std::vector<uint16_t>> indices_;
    std::vector<float> faceNormals_;
    std::shared_ptr<std::vector<FaceNeighbors>> neighbors_;
    VertexBuffer* vertexBuffer_ = nullptr;
    IndexBuffer* indexBuffer_ = nullptr;
    bool vertexDirty_ = false;
    bool indexDirty_ = false;
    std::vector<int> palette_;
    AutoReference<DeclaredVertexType> declaredType_;
    AutoReference<VertexProgram> program_;
    std::map<std::string, float> properties_;
    float opacity_ = 1;
    bool vertexDynamic_ = false;
    bool vertexSharedSet_ = false;
    int vertexSharedMode_ = 0;
    bool indexDynamic_ = false;
    std::vector<const Matrix4*> matrices_;  // by palette slot
};

// The engine's layer for chunks whose vertices lie in one stream.
class GeometryChunkSingleStream : public GeometryChunk {
public:
    using GeometryChunk::GeometryChunk;
};

}  // namespace Nimb
