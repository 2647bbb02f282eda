// VLAxisBoxTree: a bounding-box tree over the triangles of one mesh, built once
// and kept in a compact quantised form, that finds the triangle a segment
// crosses first; and IntersectRayTriangle, the single-triangle ray test.
//
// Compact node (20 bytes): int32 first, int32 second, int16 centre[3],
// uint16 halfExtent[3]. An inner node names its two children; a leaf has
// first = -1 - (index of its first leaf item) and second = its item count.
// The node's box is centre × centreUnit ± halfExtent × extentUnit, rounded
// outward so that it always encloses the exact box.
//
// Leaf item (3 bytes, 24-bit little-endian v): bits 0-14 the triangle number
// in its chunk (first index / 3), bits 15-23 the chunk. So a tree holds chunks
// 0..511 and first indices up to 98301; triangles beyond are refused.
//
// Triangle keys are 64-bit: the chunk in the high 32 bits and the triangle's
// first position in the chunk's index array in the low 32 bits, so that
// chunks of more than 65535 indices still give every triangle its own key.
#pragma once

#include <cstdint>
#include <memory>

#include "mesh/vl_array.h"

namespace Velmar {

using VLTriangleKey = int64_t;
constexpr VLTriangleKey kNoTriangle = -1;

constexpr VLTriangleKey MakeTriangleKey(uint32_t chunk, uint32_t firstIndex) {
    return VLTriangleKey((uint64_t(chunk) << 32) | firstIndex);
}
constexpr uint32_t TriangleKeyChunk(VLTriangleKey key) { return uint32_t(uint64_t(key) >> 32); }
constexpr uint32_t TriangleKeyIndex(VLTriangleKey key) { return uint32_t(uint64_t(key)); }

// The source of a tree's triangle corners by key.
class VLAxisBoxTreeExternalGeometry {
public:
    virtual ~VLAxisBoxTreeExternalGeometry() = default;
    virtual void GetTriangle(VLTriangleKey key, float corners[3][3]) = 0;
};

// The plane of the triangle's unit normal is usable: the normal could be
// normalised (its squared length is at least 0.1).
bool IsTrianglePlaneValid(const float p0[3], const float p1[3], const float p2[3]);

// Möller-Trumbore over the corners p0, p1, p2 and the ray origin + t × direction
// (direction not normalised). True for every crossing, in front of the origin
// or behind it; distance takes t only when t is smaller. One-sided tests
// reject triangles seen from behind. The argument order is the callers'.
bool IntersectRayTriangle(const float p2[3], const float p0[3], float& distance, const float p1[3],
                          bool twoSided, const float origin[3], const float direction[3]);

class VLAxisBoxTree {
public:
    static constexpr uint32_t kMaxChunk = 511;
    static constexpr uint32_t kMaxFirstIndex = 98301;  // 32767 × 3
    static constexpr uint32_t kMaxTriangles = 8300000;
    static constexpr uint32_t kMaxVertices = 16700000;
    static constexpr int kLeafSize = 64;
    static constexpr float kNoHit = 3.4028235e38f;

    struct CompactNode {
        int32_t first;
        int32_t second;
        int16_t centre[3];
        uint16_t halfExtent[3];
    };
    struct LeafItem {
        uint8_t bytes[3];
    };

    struct SegmentHit {
        float point[3];
        float normal[3];  // unit length on success
        float t;          // fraction of the segment from its start
        VLTriangleKey key;
        int32_t reserved;  // always -1
    };

    VLAxisBoxTree();
    virtual ~VLAxisBoxTree();
    VLAxisBoxTree(const VLAxisBoxTree&) = delete;
    VLAxisBoxTree& operator=(const VLAxisBoxTree&) = delete;

    void BeginBuild(VLAxisBoxTreeExternalGeometry* geometry);
    // Refuses, silently, keys beyond the leaf items' range and degenerate
    // triangles (both counted in Rejected) and triangles beyond the tree's
    // size limits (not counted).
    void AddTriangle(const float corners[3][3], VLTriangleKey key);
    // Builds from everything added and frees the build state; true when a
    // tree was built.
    bool Build();

    // The triangle crossed nearest to start on the segment start -> end.
    bool IntersectSegment(SegmentHit& hit, const float end[3], const float start[3]) const;

    const VLArray<CompactNode>& Nodes() const { return nodes_; }
    const VLArray<LeafItem>& LeafItems() const { return leafItems_; }
    VLTriangleKey LeafItemKey(uint32_t item) const;
    // A node's decoded box as {centre, half-extent}.
    void DecodeBox(const CompactNode& node, float centre[3], float half[3]) const;
    float CentreUnit() const { return centreUnit_; }
    float ExtentUnit() const { return extentUnit_; }
    // Triangles refused by the current or the last build.
    int Rejected() const;
    // While building: the welded vertices and each triangle's corner indices.
    uint32_t BuildVertexCount() const;
    uint32_t BuildTriangleCount() const;
    void BuildTriangleCorners(uint32_t triangle, int32_t corners[3]) const;
    int MaxDepth() const { return maxDepth_; }

private:
    struct BuildContext;
    struct Segment;
    struct Box {
        float min[3];
        float max[3];
    };

    int Weld(const float point[3]);
    void BuildNode(int32_t node, VLArray<int32_t>& list, int depth);
    double Partition(const VLArray<int32_t>& list, int axis, const Box& box,
                     VLArray<int32_t>& first, VLArray<int32_t>& second, Box& firstBox,
                     Box& secondBox);
    void Compact();
    void Visit(int32_t node, const Segment& s, SegmentHit& hit) const;
    void TestTriangle(VLTriangleKey key, const Segment& s, SegmentHit& hit) const;

    VLAxisBoxTreeExternalGeometry* geometry_ = nullptr;
    VLArray<CompactNode> nodes_{8};
    VLArray<LeafItem> leafItems_{1};
    float centreUnit_ = 0;
    float extentUnit_ = 0;
    std::unique_ptr<BuildContext> build_;
    int lastRejected_ = 0;
    int maxDepth_ = 0;
};
static_assert(sizeof(VLAxisBoxTree::CompactNode) == 20);
static_assert(sizeof(VLAxisBoxTree::LeafItem) == 3);

}  // namespace Velmar
