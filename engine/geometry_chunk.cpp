// Nimb::GeometryChunk: the base state, the static buffers and the item offset
// tables of the packed vertex records.
#include "engine/geometry_chunk.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace Nimb {

namespace {

// One item type with its byte offset inside a packed vertex record; each record's list of these is
// turned into its offset table by MakeOffsets.
struct ItemPlace {
    int item;
    int32_t offset;
};

// A table in which every item is absent but the listed ones.
template <std::size_t N>
constexpr std::array<OffsetLookupCheck, kVertexItemTypeCount> MakeOffsets(
    const ItemPlace (&places)[N]) {
    // The table starts value-initialised, and the loop below then marks every item absent with
    // offset -1 and check 0, so any item not in the list reads as missing.
    std::array<OffsetLookupCheck, kVertexItemTypeCount> table{};
    for (auto& entry : table)
        entry = {-1, 0};
    // Each listed item gets its offset and check 1. For kPNT this gives position {0,1}, normal
    // {12,1} and texture set 0 {24,1}, with every other entry {-1,0}. If an item were listed
    // twice, the later entry would win.
    for (const auto& place : places)
        table[place.item] = {place.offset, 1};
    return table;
}

// Offsets in the 48-byte record are position 0, colour 12, normal 16, uv 28 and extra 36.
constexpr ItemPlace kPCNTA[] = {{kItemPosition, offsetof(PackedVertexPCNTA, position)},
                                {kItemColor, offsetof(PackedVertexPCNTA, color)},
                                {kItemNormal, offsetof(PackedVertexPCNTA, normal)},
                                {kItemTexCoord0, offsetof(PackedVertexPCNTA, uv)},
                                {kItemExtraVector, offsetof(PackedVertexPCNTA, extra)}};
constexpr ItemPlace kPNT[] = {{kItemPosition, offsetof(PackedVertexPNT, position)},
                              {kItemNormal, offsetof(PackedVertexPNT, normal)},
                              {kItemTexCoord0, offsetof(PackedVertexPNT, uv)}};
// Item 27 is the tangent here but the extra vector in PCNTA, so the item's meaning depends on the
// record type.
constexpr ItemPlace kPNTA[] = {{kItemPosition, offsetof(PackedVertexPNTA, position)},
                               {kItemNormal, offsetof(PackedVertexPNTA, normal)},
                               {kItemTexCoord0, offsetof(PackedVertexPNTA, uv)},
                               {kItemExtraVector, offsetof(PackedVertexPNTA, tangent)}};
constexpr ItemPlace kPCT[] = {{kItemPosition, offsetof(PackedVertexPCT, position)},
                              {kItemColor, offsetof(PackedVertexPCT, color)},
                              {kItemTexCoord0, offsetof(PackedVertexPCT, uv)}};

// Pairs each packed-record id with its record size (32, 24, 48 and 44 bytes). The array is static,
// so the pointers FindVertexType returns stay valid for the whole program.
constexpr VertexType kVertexTypes[] = {{kVertexTypePNT, sizeof(PackedVertexPNT)},
                                       {kVertexTypePCT, sizeof(PackedVertexPCT)},
                                       {kVertexTypePCNTA, sizeof(PackedVertexPCNTA)},
                                       {kVertexTypePNTA, sizeof(PackedVertexPNTA)}};

// Takes a reference on buffer (may be null) and drops the one on slot's.
template <class T>
void Attach(T*& slot, T* buffer) {
    // The new reference is taken before the old one is dropped, so reattaching the buffer already
    // in the slot never lets its count pass through zero.
    if (buffer != nullptr)
        buffer->AddRef();
    if (slot != nullptr)
        slot->Release();
    slot = buffer;
}

}  // namespace

const std::array<OffsetLookupCheck, kVertexItemTypeCount> PackedVertexPCNTA::vertexItemOffset =
    MakeOffsets(kPCNTA);
const std::array<OffsetLookupCheck, kVertexItemTypeCount> PackedVertexPNTA::vertexItemOffset =
    MakeOffsets(kPNTA);
const std::array<OffsetLookupCheck, kVertexItemTypeCount> PackedVertexPNT::vertexItemOffset =
    MakeOffsets(kPNT);
const std::array<OffsetLookupCheck, kVertexItemTypeCount> PackedVertexPCT::vertexItemOffset =
    MakeOffsets(kPCT);

// Indexed by the flag word's low five bits. Kinds not listed map to -1. Strips and fans map to
// list primitives; for example, flags 0x108 give kind 8, a triangle strip, which maps to
// kPrimitiveTriangleList (3). A kind of 0 means points.
const std::array<int, 32> GeometryChunk::primitiveLookup = [] {
    std::array<int, 32> kinds;
    kinds.fill(-1);
    kinds[kChunkPoints] = kPrimitivePointList;
    kinds[kChunkLines] = kPrimitiveLineList;
    kinds[kChunkLineStrip] = kPrimitiveLineList;
    kinds[kChunkTriangles] = kPrimitiveTriangleList;
    kinds[kChunkTriangleStrip] = kPrimitiveTriangleList;
    kinds[kChunkTriangleFan] = kPrimitiveTriangleList;
    return kinds;
}();

// A linear search over the four static types.
const VertexType* FindVertexType(uint32_t id) {
    for (const auto& type : kVertexTypes)
        if (type.id == id)
            return &type;
    return nullptr;
}

// Capacity and count both start at the vertices argument. The index array holds indices zeros and
// is shared through a pointer, and each face normal takes 3 floats (10 face normals give 30
// floats).
GeometryChunk::GeometryChunk(uint32_t vertices, uint32_t faces, uint32_t indices,
                             uint32_t faceNormals, uint32_t flags)
    : flags_(flags),
      numVertices_(vertices),
      maxVertices_(vertices),
      numIndices_(indices),
      numFaces_(faces),
      indices_(std::make_shared<std::vector<uint16_t>>(indices)),
      faceNormals_(std::size_t(faceNormals) * 3) {}

// Drops the chunk's references on both static buffers.
GeometryChunk::~GeometryChunk() {
    Attach<VertexBuffer>(vertexBuffer_, nullptr);
    Attach<IndexBuffer>(indexBuffer_, nullptr);
}

// The index and neighbour arrays are shared with the source, so a change to one chunk's indices
// shows in the other until DuplicateIndexArray splits them. The buffers, declared type and program
// each gain a reference for this chunk. The bone matrix pointers still point at the same matrices.
void GeometryChunk::InitInstance(const GeometryChunk& from) {
    flags_ = from.flags_;
    numVertices_ = from.numVertices_;
    maxVertices_ = from.maxVertices_;
    numIndices_ = from.numIndices_;
    numFaces_ = from.numFaces_;
    vertexType_ = from.vertexType_;
    indices_ = from.indices_;
    faceNormals_ = from.faceNormals_;
    neighbors_ = from.neighbors_;
    Attach(vertexBuffer_, from.vertexBuffer_);
    Attach(indexBuffer_, from.indexBuffer_);
    vertexDirty_ = from.vertexDirty_;
    indexDirty_ = from.indexDirty_;
    palette_ = from.palette_;
    matrices_ = from.matrices_;
    declaredType_.Reset(from.declaredType_.Get());
    program_.Reset(from.program_.Get());
    properties_ = from.properties_;
    opacity_ = from.opacity_;
    vertexDynamic_ = from.vertexDynamic_;
    vertexSharedSet_ = from.vertexSharedSet_;
    vertexSharedMode_ = from.vertexSharedMode_;
    indexDynamic_ = from.indexDynamic_;
}

// Only stream 0 is kept. vertexType_ points into the declared type, which declaredType_ keeps
// alive.
void GeometryChunk::SetVertexType(DeclaredVertexType* type, int stream) {
    if (stream != 0)
        return;
    declaredType_.Reset(type);
    vertexType_ = type ? type->GetType() : nullptr;
}

void GeometryChunk::SetVertexDataDynamic(int, int, bool on) { vertexDynamic_ = on; }

void GeometryChunk::SetVertexDataShared(int, int mode, bool) {
    vertexSharedSet_ = true;
    vertexSharedMode_ = mode;
}

// emplace leaves an existing entry untouched, so a repeated name returns false and keeps its
// value; a new property starts at 0.
bool GeometryChunk::AddChunkProperty(const char* name) {
    return properties_.emplace(name, 0.0f).second;
}

bool GeometryChunk::SetChunkProperty(const char* name, float value) {
    const auto it = properties_.find(name);
    if (it == properties_.end())
        return false;
    it->second = value;
    return true;
}

bool GeometryChunk::GetChunkProperty(const char* name, float& value) const {
    const auto it = properties_.find(name);
    if (it == properties_.end())
        return false;
    value = it->second;
    return true;
}

// A null display draws nothing; an index count of 0 asks the display for the whole chunk.
void GeometryChunk::RenderGeometry(Display* display, ViewPort*, VertexProgram* program, bool, int) {
    if (display != nullptr)
        display->DrawChunk(this, program, 0);
}

void GeometryChunk::RenderPrimitives(Display* display, ViewPort*, VertexProgram* program,
                                     uint32_t indexCount, const uint16_t*, uint32_t, int, bool,
                                     int) {
    if (display != nullptr)
        display->DrawChunk(this, program, indexCount);
}

// An unknown id leaves the chunk with a null vertex type.
void GeometryChunk::SetVertexType(Display*, uint32_t typeId, int stream) {
    if (stream == 0)
        vertexType_ = FindVertexType(typeId);
}

// The type is looked up from GetVertexTypeID only when none is set, so a declared type set earlier
// is kept.
const VertexType* GeometryChunk::AssignVertexType(Display* display) {
    if (vertexType_ == nullptr)
        SetVertexType(display, GetVertexTypeID(), 0);
    return GetVertexType(0);
}

void GeometryChunk::SetStaticVertexBuffer(VertexBuffer* buffer, int stream, int) {
    if (stream == 0)
        Attach(vertexBuffer_, buffer);
}

void GeometryChunk::SetStaticIndexBuffer(IndexBuffer* buffer, int) { Attach(indexBuffer_, buffer); }

// Creates only the buffers that are missing and whose flag does not opt out, so a second call
// after a partial failure creates just what is still absent.
bool GeometryChunk::InitializeBuffers(Display* display, bool fill) {
    const uint32_t flags = flags_;
    VertexBuffer* vertexBuffer = GetStaticVertexBuffer(0);
    const VertexType* type = AssignVertexType(display);
    if (!(flags & kNoStaticVertexBuffer) && vertexBuffer == nullptr) {
        if (type == nullptr || display == nullptr)
            return false;
        // Sized for the capacity (maxVertices_), while the upload covers only the numVertices_ in
        // use.
        VertexBuffer* created = display->CreateStaticVertexBuffer(maxVertices_, type);
        if (created == nullptr)
            return false;
        // Without fill, the buffer is marked dirty, so a later LoadBuffers must fill it.
        if (fill) {
            if (!display->UploadVertices(created, GetVertexArray(), numVertices_, type)) {
                // On a failed upload the creation reference is dropped and nothing is attached.
                created->Release();
                return false;
            }
            vertexDirty_ = false;
        } else {
            vertexDirty_ = true;
        }
        SetStaticVertexBuffer(created, 0, 0);
        // The chunk took its own reference when attaching, so dropping the creation reference
        // leaves the chunk as the only holder.
        created->Release();
    }
    if (!(flags & kNoStaticIndexBuffer) && indexBuffer_ == nullptr) {
        if (display == nullptr)
            return false;
        // Sized by the index array's length, while numIndices_ of them are uploaded.
        IndexBuffer* created = display->CreateStaticIndexBuffer(GetMaxIndices());
        if (created == nullptr)
            return false;
        if (fill) {
            if (display->UploadIndices(created, GetIndexArray(), numIndices_) == -1) {
                created->Release();
                return false;
            }
            indexDirty_ = false;
        } else {
            indexDirty_ = true;
        }
        SetStaticIndexBuffer(created, 0);
        created->Release();
    }
    return true;
}

// Needs the buffers InitializeBuffers made. It stops at the first failure, so a dirty flag is
// cleared only for the uploads that succeeded.
bool GeometryChunk::LoadBuffers(Display* display) {
    if (!(flags_ & kNoStaticVertexBuffer)) {
        if (vertexBuffer_ == nullptr || display == nullptr)
            return false;
        if (!display->UploadVertices(vertexBuffer_, GetVertexArray(), numVertices_, vertexType_))
            return false;
        vertexDirty_ = false;
    }
    if (!(flags_ & kNoStaticIndexBuffer)) {
        if (indexBuffer_ == nullptr || display == nullptr)
            return false;
        if (display->UploadIndices(indexBuffer_, GetIndexArray(), numIndices_) == -1)
            return false;
        indexDirty_ = false;
    }
    return true;
}

// Gives this chunk its own copy of the index array, so clones that shared it keep the old indices.
void GeometryChunk::DuplicateIndexArray(Display* display) {
    if (indices_)
        indices_ = std::make_shared<std::vector<uint16_t>>(*indices_);
    if (indexBuffer_ != nullptr) {
        // The old index buffer is dropped and recreated unfilled and dirty. This call can also
        // create a missing vertex buffer, and its result is not checked.
        SetStaticIndexBuffer(nullptr, 0);
        (void)InitializeBuffers(display, false);
    }
}

void GeometryChunk::AppendChunk(Display* display, const GeometryChunk& other) {
    const uint32_t base = numVertices_;
    const uint32_t added = other.numVertices_;
    // Vertices are copied only when the other chunk has some and both record sizes match.
    if (added > 0 && other.GetVertexSize() == GetVertexSize()) {
        ResizeVertexArray(display, base + added, 0, 0);
        std::memcpy(static_cast<uint8_t*>(GetVertexArray()) + std::size_t(base) * GetVertexSize(),
                    other.GetVertexArray(), std::size_t(added) * GetVertexSize());
    }
    if (other.numIndices_ > 0) {
        DuplicateIndexArray(display);
        // The array is trimmed to the indices in use before the other chunk's indices are
        // appended, each shifted by base. For example, base 4 turns {0,1,2} into {4,5,6}; the sums
        // stay 16-bit.
        indices_->resize(numIndices_);
        for (uint32_t i = 0; i < other.numIndices_; ++i)
            indices_->push_back(uint16_t((*other.indices_)[i] + base));
        numIndices_ = uint32_t(indices_->size());
    }
    numFaces_ += other.numFaces_;
}

// Returns the existing slot of a bone, so each bone appears once. With palette {7,3}, bone 3 gives
// 1 and bone 9 is added as slot 2.
int GeometryChunk::AddInfluenceMatrix(int bone) {
    const auto it = std::find(palette_.begin(), palette_.end(), bone);
    if (it != palette_.end())
        return int(it - palette_.begin());
    palette_.push_back(bone);
    return int(palette_.size() - 1);
}

// A negative slot is ignored. Growing fills the gap with nulls, so slot 2 on an empty table gives
// 3 entries, with slots 0 and 1 null; the size is not tied to the palette.
void GeometryChunk::AssignInfluenceMatrix(int slot, const Matrix4* matrix) {
    if (slot < 0)
        return;
    if (std::size_t(slot) >= matrices_.size())
        matrices_.resize(std::size_t(slot) + 1, nullptr);
    matrices_[std::size_t(slot)] = matrix;
}

}  // namespace Nimb
