// VLAxisBoxTree: building (welding, median splits, quantising) and the
// segment and ray tests.
#include "mesh/vl_axis_box_tree.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#include "mesh/vl_map_kdtree.h"

namespace Velmar {

namespace {

// Largest finite float. Empty boxes start with min at +kBig and max at -kBig, so the first
// std::min and std::max calls always replace them.
constexpr float kBig = 3.4028235e38f;

inline void Sub(const float a[3], const float b[3], float out[3]) {
    for (int i = 0; i < 3; ++i)
        out[i] = a[i] - b[i];
}
inline void Cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
inline float Dot(const float a[3], const float b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The middle of [min, max], halved first so that coordinates near the float
// range cannot overflow.
inline float Centre(float min, float max) { return min * 0.5f + max * 0.5f; }

// A total order on floats (NaNs at the ends) for sorting by coordinates.
inline uint32_t OrderKey(float f) {
    // Negative floats have all their bits flipped and positive ones get the sign bit set, so
    // unsigned order matches float order. For example, 1.0f (0x3F800000) keys to 0xBF800000 and
    // -1.0f (0xBF800000) keys to 0x407FFFFF, which is smaller.
    const uint32_t u = std::bit_cast<uint32_t>(f);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// Truncation toward zero into a range; NaN gives 0.
template <class T>
T Quantise(float v, float lo, float hi) {
    // The test !(v >= lo) catches both values below lo and NaN. NaN fails v == v and yields 0. For
    // example, Quantise<int16_t>(-40000, -32768, 32767) gives -32768 and 123.9f gives 123.
    if (!(v >= lo))
        return T(v > 0 ? hi : (v == v ? lo : 0));
    if (v > hi)
        return T(hi);
    return T(v);
}

}  // namespace

// After normalisation the squared length is about 1 or exactly 0. So this is false only when the
// edges' cross product is zero, NaN, or so large that its squared length overflows and dividing by
// the infinite length leaves zeros.
bool IsTrianglePlaneValid(const float p0[3], const float p1[3], const float p2[3]) {
    float e1[3], e2[3], n[3];
    Sub(p1, p0, e1);
    Sub(p2, p0, e2);
    Cross(e1, e2, n);
    const float length = std::sqrt(Dot(n, n));
    if (length != 0)
        for (float& c : n)
            c /= length;
    return Dot(n, n) >= 0.1f;
}

// e1 = p1 - p0 and e2 = p2 - p0. The barycentric pair (bu, bv) must satisfy bu, bv >= 0 and bu +
// bv <= 1. t is never checked for sign, so crossings behind the origin also return true.
bool IntersectRayTriangle(const float p2[3], const float p0[3], float& distance, const float p1[3],
                          bool twoSided, const float origin[3], const float direction[3]) {
    constexpr float kEpsilon = 0.000001f;
    float e1[3], e2[3], p[3], s[3], q[3];
    Sub(p1, p0, e1);
    Sub(p2, p0, e2);
    Cross(direction, e2, p);
    const float det = Dot(e1, p);
    Sub(origin, p0, s);
    float t;
    if (twoSided) {
        // A determinant near zero means the ray runs parallel to the plane. Either sign is
        // accepted otherwise, which makes both faces hit.
        if (det > -kEpsilon && det < kEpsilon)
            return false;
        const float inv = 1.0f / det;
        const float bu = Dot(s, p) * inv;
        if (bu < 0 || bu > 1)
            return false;
        Cross(s, e1, q);
        const float bv = Dot(direction, q) * inv;
        if (bv < 0 || bu + bv > 1)
            return false;
        t = Dot(e2, q) * inv;
    } else {
        // Only a positive determinant passes, so back faces and parallel rays fail. The
        // barycentrics stay scaled by det and are compared against det instead of 1, which defers
        // the division to t.
        if (det < kEpsilon)
            return false;
        const float bu = Dot(s, p);
        if (bu < 0 || bu > det)
            return false;
        Cross(s, e1, q);
        const float bv = Dot(direction, q);
        if (bv < 0 || bu + bv > det)
            return false;
        t = Dot(e2, q) / det;
    }
    // distance is only ever lowered, so a caller can test many triangles against one running
    // minimum. It must start large for the first hit to register.
    if (t < distance)
        distance = t;
    return true;
}

// Build state, alive from BeginBuild until Build finishes. triangles, keys and triangleBoxes are
// parallel arrays indexed by triangle number, and the node lists hold those numbers.
struct VLAxisBoxTree::BuildContext {
    struct Triangle {
        int32_t corner[3];
    };
    // Same encoding as CompactNode. An inner node holds its two child indices; a leaf holds -1
    // minus its offset in leafList, and its item count. Unlike CompactNode, the box is exact
    // floats.
    struct BuildNodeRecord {
        int32_t first;
        int32_t second;
        float min[3];
        float max[3];
    };
    static_assert(sizeof(BuildNodeRecord) == 32);

    VLArray<VLVector3> vertices{1000};
    VLArray<Triangle> triangles{1000};
    VLArray<VLTriangleKey> keys{1000};
    VLArray<Box> triangleBoxes{1000};
    VLArray<BuildNodeRecord> buildNodes{1000};
    VLArray<int32_t> leftList{1000};
    VLArray<int32_t> rightList{1000};
    VLArray<int32_t> sortScratch{1000};
    VLArray<int32_t> leafList{1000};
    int sortAxis = 0;
    int leafSize = kLeafSize;
    // Counts refusals for invalid keys and degenerate planes. Size-limit refusals are not counted.
    int rejected = 0;
    // Maps each welded position to its vertex index, so identical corners share one vertex.
    VLPointMap weld;
    VLArray<int> weldResults{10};
};

// The segment as the traversal needs it.
struct VLAxisBoxTree::Segment {
    float start[3];
    float end[3];
    float d[3];
    float mid[3];
    // mid, half and absHalf feed the separating-axis box test.
    float half[3];
    float absHalf[3];
    // unit, absUnit, invLength and startDot feed Visit's entry estimate for child boxes.
    float unit[3];
    float absUnit[3];
    float invLength;
    float startDot;
};

VLAxisBoxTree::VLAxisBoxTree() = default;
VLAxisBoxTree::~VLAxisBoxTree() = default;

// Discards any earlier build state. geometry_ is kept after Build, because TestTriangle reads
// corners through it, so it must stay valid for every later query.
void VLAxisBoxTree::BeginBuild(VLAxisBoxTreeExternalGeometry* geometry) {
    geometry_ = geometry;
    build_ = std::make_unique<BuildContext>();
}

// While a build is open this is its running count; afterwards it is the count saved by the last
// Build.
int VLAxisBoxTree::Rejected() const { return build_ ? build_->rejected : lastRejected_; }

uint32_t VLAxisBoxTree::BuildVertexCount() const { return build_ ? build_->vertices.Count() : 0; }

uint32_t VLAxisBoxTree::BuildTriangleCount() const {
    return build_ ? build_->triangles.Count() : 0;
}

void VLAxisBoxTree::BuildTriangleCorners(uint32_t triangle, int32_t corners[3]) const {
    assert(build_ && triangle < build_->triangles.Count());
    for (int i = 0; i < 3; ++i)
        corners[i] = build_->triangles[triangle].corner[i];
}

// Matching is exact, per coordinate, through operator==. A corner with a NaN coordinate never
// matches, so it always gets a new vertex. If several entries match, the first result is used.
int VLAxisBoxTree::Weld(const float point[3]) {
    BuildContext& b = *build_;
    if (b.weld.FindExact(point, b.weldResults) > 0)
        return b.weldResults[0];
    const int index = int(b.vertices.Count());
    b.vertices.Push({{point[0], point[1], point[2]}});
    b.weld.Insert(index, point);
    return index;
}

void VLAxisBoxTree::AddTriangle(const float corners[3][3], VLTriangleKey key) {
    if (!build_)
        return;
    BuildContext& b = *build_;
    // The key must fit a leaf item: chunk at most 511 and first index at most 98301. A negative
    // key is refused too.
    if (key < 0 || TriangleKeyChunk(key) > kMaxChunk || TriangleKeyIndex(key) > kMaxFirstIndex) {
        ++b.rejected;
        return;
    }
    // Hitting the size limits drops the triangle silently and leaves rejected unchanged.
    if (b.triangles.Count() >= kMaxTriangles || b.vertices.Count() >= kMaxVertices)
        return;
    if (!IsTrianglePlaneValid(corners[0], corners[1], corners[2])) {
        ++b.rejected;
        return;
    }
    // The triangle slot is pushed before welding so its corners can be filled in place. It is
    // removed again if any weld index exceeds the limit.
    const uint32_t triangle = b.triangles.Count();
    b.triangles.Push({});
    for (int i = 0; i < 3; ++i) {
        const int index = Weld(corners[i]);
        if (uint32_t(index) >= kMaxVertices) {
            b.triangles.RemoveAt(triangle);
            return;
        }
        b.triangles[triangle].corner[i] = index;
    }
    // The key and box are appended only once all three corners are welded, which keeps keys and
    // triangleBoxes aligned with triangles.
    b.keys.Push(key);
    b.triangleBoxes.Resize(triangle + 1);
    Box& box = b.triangleBoxes[triangle];
    for (int j = 0; j < 3; ++j) {
        box.min[j] = std::min({corners[0][j], corners[1][j], corners[2][j]});
        box.max[j] = std::max({corners[0][j], corners[1][j], corners[2][j]});
    }
}

bool VLAxisBoxTree::Build() {
    if (!build_)
        return false;
    BuildContext& b = *build_;
    const uint32_t n = b.triangles.Count();
    bool built = false;
    // Build fails, leaving any previous tree untouched, when nothing was added or the limits are
    // reached. The build state is freed in either case.
    if (b.keys.Count() > 0 && n >= 1 && n < kMaxTriangles && b.vertices.Count() < kMaxVertices) {
        nodes_.Free();
        leafItems_.Free();
        VLArray<int32_t> all(1000);
        all.Resize(n);
        for (uint32_t i = 0; i < n; ++i)
            all[i] = int32_t(i);
        Box box;
        for (int j = 0; j < 3; ++j) {
            box.min[j] = kBig;
            box.max[j] = -kBig;
        }
        for (uint32_t v = 0; v < b.vertices.Count(); ++v)
            for (int j = 0; j < 3; ++j) {
                box.min[j] = std::min(box.min[j], b.vertices[v].v[j]);
                box.max[j] = std::max(box.max[j], b.vertices[v].v[j]);
            }
        // The root box spans every welded vertex. Child boxes come from Partition instead, as
        // unions of triangle boxes.
        b.buildNodes.Resize(1);
        b.buildNodes[0] = {
            0, 0, {box.min[0], box.min[1], box.min[2]}, {box.max[0], box.max[1], box.max[2]}};
        maxDepth_ = 0;
        BuildNode(0, all, 0);
        Compact();
        built = true;
    }
    lastRejected_ = b.rejected;
    // From here on AddTriangle and the Build* accessors see no build until the next BeginBuild.
    build_.reset();
    return built;
}

void VLAxisBoxTree::BuildNode(int32_t node, VLArray<int32_t>& list, int depth) {
    BuildContext& b = *build_;
    maxDepth_ = std::max(maxDepth_, depth);
    // A list of at most leafSize (64) triangles becomes a leaf. For example, with 64 items already
    // in leafList, the next leaf stores first = -65.
    if (int(list.Count()) <= b.leafSize) {
        b.buildNodes[uint32_t(node)].first = -1 - int32_t(b.leafList.Count());
        b.buildNodes[uint32_t(node)].second = int32_t(list.Count());
        b.leafList.Append(list);
        list.Free();
        return;
    }
    Box box;
    std::memcpy(box.min, b.buildNodes[uint32_t(node)].min, sizeof box.min);
    std::memcpy(box.max, b.buildNodes[uint32_t(node)].max, sizeof box.max);
    const float ex = box.max[0] - box.min[0];
    const float ey = box.max[1] - box.min[1];
    const float ez = box.max[2] - box.min[2];
    int order[3];
    auto set = [&order](int a, int c, int d) {
        order[0] = a;
        order[1] = c;
        order[2] = d;
    };
    // Axes are tried from the longest extent of the node's box to the shortest.
    if (ey > ex) {
        if (ez > ey)
            set(2, 1, 0);
        else if (ez > ex)
            set(1, 2, 0);
        else
            set(1, 0, 2);
    } else {
        if (ez > ex)
            set(2, 0, 1);
        else if (ez < ey)
            set(0, 1, 2);
        else
            set(0, 2, 1);
    }

    // The best split so far is kept rather than partitioned again: the
    // partition of one list along one axis always gives the same halves.
    VLArray<int32_t> bestFirst(1000), bestSecond(1000);
    Box bestFirstBox{}, bestSecondBox{};
    float best = 0;
    for (int k = 0; k < 3; ++k) {
        VLArray<int32_t> first(1000), second(1000);
        Box firstBox, secondBox;
        const float overlap =
            float(Partition(list, order[k], box, first, second, firstBox, secondBox));
        // The first axis is always taken, so the initial best value never matters. Because the
        // comparison is strict, a tie keeps the longer axis.
        if (k == 0 || overlap < best) {
            best = overlap;
            bestFirst = std::move(first);
            bestSecond = std::move(second);
            bestFirstBox = firstBox;
            bestSecondBox = secondBox;
        }
    }

    // Both children are appended together, so a node's children are always consecutive entries.
    const int32_t firstChild = int32_t(b.buildNodes.Count());
    b.buildNodes.Resize(uint32_t(firstChild) + 2);
    auto place = [&b](int32_t index, const Box& childBox) {
        auto& record = b.buildNodes[uint32_t(index)];
        record.first = record.second = 0;
        std::memcpy(record.min, childBox.min, sizeof record.min);
        std::memcpy(record.max, childBox.max, sizeof record.max);
    };
    place(firstChild, bestFirstBox);
    place(firstChild + 1, bestSecondBox);
    b.buildNodes[uint32_t(node)].first = firstChild;
    b.buildNodes[uint32_t(node)].second = firstChild + 1;
    // The parent list is freed before recursing, so only the halves on the current path stay
    // alive.
    list.Free();
    BuildNode(firstChild, bestFirst, depth + 1);
    BuildNode(firstChild + 1, bestSecond, depth + 1);
}

double VLAxisBoxTree::Partition(const VLArray<int32_t>& list, int axis, const Box& box,
                                VLArray<int32_t>& first, VLArray<int32_t>& second, Box& firstBox,
                                Box& secondBox) {
    BuildContext& b = *build_;
    b.sortAxis = axis;
    b.sortScratch.Resize(0);
    b.sortScratch.Append(list);
    const Box* boxes = b.triangleBoxes.Data();
    int32_t* items = b.sortScratch.Data();
    std::sort(items, items + b.sortScratch.Count(), [boxes, axis](int32_t l, int32_t r) {
        return OrderKey(Centre(boxes[l].min[axis], boxes[l].max[axis])) <
               OrderKey(Centre(boxes[r].min[axis], boxes[r].max[axis]));
    });
    const uint32_t count = b.sortScratch.Count();
    // For example, count 130 gives split 65 and 65. Both are odd, so the split becomes 64 and 66.
    // With count 65 the split stays 32 and 33.
    uint32_t split = count / 2;
    // Two odd halves become even and odd: the first half gives up its last.
    if ((split & 1) && ((count - split) & 1))
        --split;
    first.Resize(split);
    second.Resize(count - split);
    for (uint32_t i = 0; i < split; ++i)
        first[i] = items[i];
    for (uint32_t i = split; i < count; ++i)
        second[i - split] = items[i];
    // The moved triangle goes to the end of the second half.
    if (split != count / 2) {
        const int32_t moved = second[0];
        second.RemoveAt(0);
        second.Push(moved);
    }
    auto unite = [boxes](const VLArray<int32_t>& half, Box& out) {
        for (int j = 0; j < 3; ++j) {
            out.min[j] = kBig;
            out.max[j] = -kBig;
        }
        for (uint32_t i = 0; i < half.Count(); ++i)
            for (int j = 0; j < 3; ++j) {
                out.min[j] = std::min(out.min[j], boxes[half[i]].min[j]);
                out.max[j] = std::max(out.max[j], boxes[half[i]].max[j]);
            }
    };
    unite(first, firstBox);
    unite(second, secondBox);
    const float extent = box.max[axis] - box.min[axis];
    if (!(extent > 0))
        return 0;
    // This is the fraction of the parent's extent shared by the two halves; it is negative when
    // they are separated. For example, extent 10, first max 6 and second min 4 give 0.2. A zero or
    // NaN extent gives 0.
    return (firstBox.max[axis] - secondBox.min[axis]) / extent;
}

void VLAxisBoxTree::Compact() {
    BuildContext& b = *build_;
    const uint32_t count = b.buildNodes.Count();
    float maxCentre = 0, maxExtent = 0;
    for (uint32_t k = 0; k < count; ++k)
        for (int j = 0; j < 3; ++j) {
            const auto& r = b.buildNodes[k];
            maxCentre = std::max(maxCentre, std::fabs(Centre(r.min[j], r.max[j])));
            maxExtent = std::max(maxExtent, std::fabs((r.max[j] - r.min[j]) / 2));
        }
    // The largest absolute centre maps to 32767. For example, maxCentre 100 gives centreScale
    // 327.67, and maxExtent 50 would give 655.34, which is then clamped down to 327.67.
    const float centreScale = maxCentre > 0 ? 32767.0f / maxCentre : 0.0f;
    float extentScale = maxExtent > 0 ? 32767.0f / maxExtent : 0.0f;
    // A half-extent step never finer than a centre step: a mesh that is small
    // beside its distance from the origin would otherwise need more than
    // 65535 steps to cover the centres' rounding, and its boxes would lose
    // hits.
    if (centreScale > 0 && extentScale > centreScale)
        extentScale = centreScale;
    centreUnit_ = centreScale != 0 ? 1.0f / centreScale : 0.0f;
    extentUnit_ = extentScale != 0 ? 1.0f / extentScale : 0.0f;

    nodes_.Resize(count);
    for (uint32_t k = 0; k < count; ++k) {
        const auto& r = b.buildNodes[k];
        CompactNode& c = nodes_[k];
        c.first = r.first;
        c.second = r.second;
        for (int j = 0; j < 3; ++j) {
            // Truncation can move the decoded centre off the exact one. That is why each
            // half-extent is checked and grown below.
            c.centre[j] =
                Quantise<int16_t>(Centre(r.min[j], r.max[j]) * centreScale, -32768, 32767);
            c.halfExtent[j] = Quantise<uint16_t>((r.max[j] - r.min[j]) / 2 * extentScale, 0, 65535);
            const float centre = float(c.centre[j]) * centreUnit_;
            auto encloses = [&] {
                const float half = float(c.halfExtent[j]) * extentUnit_;
                return centre - half <= r.min[j] && centre + half >= r.max[j];
            };
            // The check decodes the box exactly as DecodeBox does, so the traversal's box is
            // guaranteed to hold the built box unless 65535 is reached.
            if (encloses())
                continue;
            // Start near the needed half-extent, then step up until the
            // decoded box, computed as the traversal computes it, encloses.
            if (extentUnit_ > 0) {
                const float need = std::max(centre - r.min[j], r.max[j] - centre) / extentUnit_;
                c.halfExtent[j] = std::max(c.halfExtent[j], Quantise<uint16_t>(need, 0, 65535));
            } else {
                // With a zero extent unit every decoded half-extent is 0, so the largest code is
                // set and the loop below ends at once.
                c.halfExtent[j] = 65535;
            }
            while (!encloses() && c.halfExtent[j] < 65535)
                ++c.halfExtent[j];
        }
    }

    leafItems_.Resize(b.leafList.Count());
    for (uint32_t i = 0; i < b.leafList.Count(); ++i) {
        const VLTriangleKey key = b.keys[uint32_t(b.leafList[i])];
        // For example, chunk 2 and first index 300 give 100 | (2 << 15) = 0x010064, stored as
        // bytes 0x64, 0x00, 0x01. A first index that is a multiple of 3 comes back unchanged.
        const uint32_t v = (TriangleKeyIndex(key) / 3) | (TriangleKeyChunk(key) << 15);
        leafItems_[i] = {{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}};
    }

    b.vertices.Free();
    b.triangles.Free();
    b.keys.Free();
    b.triangleBoxes.Free();
    b.buildNodes.Free();
    b.leftList.Free();
    b.rightList.Free();
    b.sortScratch.Free();
    b.leafList.Free();
}

VLTriangleKey VLAxisBoxTree::LeafItemKey(uint32_t item) const {
    const LeafItem& leaf = leafItems_[item];
    const uint32_t v =
        uint32_t(leaf.bytes[0]) | uint32_t(leaf.bytes[1]) << 8 | uint32_t(leaf.bytes[2]) << 16;
    // This is the inverse of Compact's packing: v = 0x010064 yields chunk 2 and first index 300.
    return MakeTriangleKey(v >> 15, (v & 0x7FFF) * 3);
}

void VLAxisBoxTree::DecodeBox(const CompactNode& node, float centre[3], float half[3]) const {
    for (int j = 0; j < 3; ++j) {
        centre[j] = float(node.centre[j]) * centreUnit_;
        half[j] = float(node.halfExtent[j]) * extentUnit_;
    }
}

bool VLAxisBoxTree::IntersectSegment(SegmentHit& hit, const float end[3],
                                     const float start[3]) const {
    // The hit is cleared before the empty-tree check. An empty tree returns false before t is set.
    std::memset(hit.point, 0, sizeof hit.point);
    std::memset(hit.normal, 0, sizeof hit.normal);
    hit.key = kNoTriangle;
    hit.reserved = -1;
    if (nodes_.Empty())
        return false;
    hit.t = kNoHit;

    Segment s;
    for (int i = 0; i < 3; ++i) {
        s.start[i] = start[i];
        s.end[i] = end[i];
        s.d[i] = end[i] - start[i];
        s.half[i] = s.d[i] / 2;
        s.mid[i] = start[i] + s.half[i];
        s.absHalf[i] = std::fabs(s.half[i]);
    }
    const float length = std::sqrt(Dot(s.d, s.d));
    // A zero-length segment gets invLength 0, so unit is zero and every child's entry estimate is
    // 0.
    s.invLength = length != 0 ? 1.0f / length : 0.0f;
    for (int i = 0; i < 3; ++i) {
        s.unit[i] = s.d[i] * s.invLength;
        s.absUnit[i] = std::fabs(s.unit[i]);
    }
    // startDot is start's projection on the unit direction, which Visit subtracts to measure along
    // the segment from its start.
    s.startDot = Dot(s.unit, start);

    Visit(0, s, hit);
    if (hit.t == kNoHit)
        return false;
    // TestTriangle stores the raw cross product, so the normal is made unit length only for the
    // final hit.
    const float n = std::sqrt(Dot(hit.normal, hit.normal));
    if (n != 0)
        for (float& c : hit.normal)
            c /= n;
    return true;
}

namespace {

// Separating-axis test of a segment (midpoint, half-vector h, |h|) against a
// box (centre c, half-extent e); equality counts as overlap.
bool SegmentMissesBox(const float mid[3], const float h[3], const float ah[3], const float c[3],
                      const float e[3]) {
    // These are the box's three face normals: the distance between centres must not exceed the
    // summed projected radii.
    float m[3];
    for (int i = 0; i < 3; ++i) {
        m[i] = mid[i] - c[i];
        if (std::fabs(m[i]) > e[i] + ah[i])
            return true;
    }
    // These are the cross products of each box axis with the segment direction, the remaining
    // separating axes for a segment against a box.
    if (std::fabs(m[2] * h[1] - m[1] * h[2]) > ah[1] * e[2] + ah[2] * e[1])
        return true;
    if (std::fabs(m[0] * h[2] - m[2] * h[0]) > ah[0] * e[2] + ah[2] * e[0])
        return true;
    if (std::fabs(m[1] * h[0] - m[0] * h[1]) > ah[0] * e[1] + ah[1] * e[0])
        return true;
    return false;
}

}  // namespace

void VLAxisBoxTree::Visit(int32_t index, const Segment& s, SegmentHit& hit) const {
    for (;;) {
        const CompactNode& node = nodes_[uint32_t(index)];
        float c[3], e[3];
        DecodeBox(node, c, e);
        // Boxes are tested as decoded. Compact enlarged them to enclose the exact boxes, so no hit
        // is lost by this pruning.
        if (SegmentMissesBox(s.mid, s.half, s.absHalf, c, e))
            return;
        if (node.first < 0) {
            // The leaf's item range is decoded from first = -1 - offset and second = count.
            const uint32_t start = uint32_t(-1 - node.first);
            for (uint32_t i = 0; i < uint32_t(node.second); ++i)
                TestTriangle(LeafItemKey(start + i), s, hit);
            return;
        }
        float entry[2];
        const int32_t child[2] = {node.first, node.second};
        for (int k = 0; k < 2; ++k) {
            DecodeBox(nodes_[uint32_t(child[k])], c, e);
            // Dot(unit, c) - Dot(absUnit, e) is the box's nearest projection on the direction. For
            // example, with unit (1,0,0), start x 0, length 10, centre x 5 and half-extent 1,
            // entry = (5 - 0 - 1) / 10 = 0.4.
            entry[k] = (Dot(s.unit, c) - s.startDot - Dot(s.absUnit, e)) * s.invLength;
        }
        const int nearer = entry[0] < entry[1] ? 0 : 1;
        // hit.t starts at kNoHit, so the nearer child is entered until a hit exists. After that, a
        // child whose entry lies beyond the best t is skipped.
        if (hit.t >= entry[nearer])
            Visit(child[nearer], s, hit);
        if (!(hit.t >= entry[1 - nearer]))
            return;
        // The farther child is handled by looping instead of recursing, and hit.t is rechecked
        // because the nearer child may have lowered it.
        index = child[1 - nearer];
    }
}

void VLAxisBoxTree::TestTriangle(VLTriangleKey key, const Segment& s, SegmentHit& hit) const {
    float p[3][3];
    // Corners come from the external geometry by key, not from the welded build vertices, which
    // are freed after Build.
    geometry_->GetTriangle(key, p);
    float e1[3], e2[3], n[3];
    Sub(p[2], p[0], e1);
    Sub(p[1], p[0], e2);
    // n = (P2 - P0) x (P1 - P0). a and b are the endpoints' plane offsets, scaled by |n|.
    Cross(e1, e2, n);
    const float plane = Dot(n, p[0]);
    const float a = Dot(n, s.start);
    const float b = Dot(n, s.end);
    // Both endpoints strictly on one side means no crossing; touching the plane still counts.
    if ((a > plane && b > plane) || (a < plane && b < plane))
        return;
    float t, point[3];
    // Here a == b with neither side strict, so the segment lies in the plane, and its start is
    // taken at t = 0.
    if (b == a) {
        t = 0;
        std::memcpy(point, s.start, sizeof point);
    } else {
        t = (plane - a) / (b - a);
        for (int i = 0; i < 3; ++i)
            point[i] = s.start[i] + t * s.d[i];
    }
    if (!(t <= hit.t))  // farther than the best so far, or NaN from a NaN segment
        return;
    const float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    // Projecting drops the largest normal component. ue and uf follow it cyclically, so the 2D
    // cross keeps n's handedness.
    const int dominant = (ay > az && ay >= ax) ? 1 : (az >= ax ? 2 : 0);
    const int ue = (dominant + 1) % 3, uf = (dominant + 2) % 3;
    // n = (P2 - P0) x (P1 - P0) turns against the edges' order P0, P1, P2, so
    // a point inside (or on an edge) gives each edge a value of n's sign
    // opposite or zero.
    static constexpr int kEdges[3][2] = {{2, 0}, {0, 1}, {1, 2}};
    for (const auto& edge : kEdges) {
        const float* r = p[edge[0]];
        const float* q = p[edge[1]];
        // Multiplying by n[dominant] makes the sign independent of which way the triangle faces. A
        // zero result, on an edge, is accepted.
        const float side = n[dominant] * ((q[ue] - r[ue]) * (point[uf] - r[uf]) -
                                          (q[uf] - r[uf]) * (point[ue] - r[ue]));
        if (side > 0)
            return;
    }
    // Since the earlier test was t <= hit.t, a later triangle at an equal t replaces the earlier
    // one.
    std::memcpy(hit.point, point, sizeof point);
    std::memcpy(hit.normal, n, sizeof n);
    hit.t = t;
    hit.key = key;
    hit.reserved = -1;
}

}  // namespace Velmar
