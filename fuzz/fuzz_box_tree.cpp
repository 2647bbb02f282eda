// Fuzzes the axis-box tree with mesh geometry as a file may bring it: any
// float bits for the corners (NaN, infinities, huge and tiny values) and any
// keys. Every accepted triangle must land in exactly one leaf, every decoded
// node box must enclose the triangles below it, and a segment with finite
// ends must report a t within [0, 1] and a key that was added.
//
// Input: a byte n of triangles, then per triangle a u32 key seed and nine
// floats; the rest are segments of six floats.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "mesh/vl_axis_box_tree.h"

namespace {

using Velmar::VLAxisBoxTree;
using Velmar::VLTriangleKey;

struct Triangle {
    float p[3][3];
};

class Geometry : public Velmar::VLAxisBoxTreeExternalGeometry {
public:
    void GetTriangle(VLTriangleKey key, float corners[3][3]) override {
        const auto it = triangles.find(key);
        if (it == triangles.end())
            std::abort();
        std::memcpy(corners, it->second.p, sizeof it->second.p);
    }
    std::map<VLTriangleKey, Triangle> triangles;
};

struct Reader {
    const uint8_t* data;
    size_t size;
    template <class T>
    bool Read(T& out) {
        if (size < sizeof(T))
            return false;
        std::memcpy(&out, data, sizeof(T));
        data += sizeof(T);
        size -= sizeof(T);
        return true;
    }
};

// The exact box below node k into box (min then max); checks the decoded box.
void CheckNode(const VLAxisBoxTree& tree, Geometry& g, uint32_t k, float box[6], int depth) {
    if (depth > 64)
        std::abort();
    const auto& node = tree.Nodes()[k];
    for (int j = 0; j < 3; ++j) {
        box[j] = 3.4028235e38f;
        box[3 + j] = -3.4028235e38f;
    }
    auto unite = [box](const float* lo, const float* hi) {
        for (int j = 0; j < 3; ++j) {
            box[j] = std::fmin(box[j], lo[j]);
            box[3 + j] = std::fmax(box[3 + j], hi[j]);
        }
    };
    if (node.first < 0) {
        for (int i = 0; i < node.second; ++i) {
            float c[3][3];
            g.GetTriangle(tree.LeafItemKey(uint32_t(-1 - node.first + i)), c);
            for (const auto& p : c)
                unite(p, p);
        }
    } else {
        float a[6], b[6];
        CheckNode(tree, g, uint32_t(node.first), a, depth + 1);
        CheckNode(tree, g, uint32_t(node.second), b, depth + 1);
        unite(a, a + 3);
        unite(b, b + 3);
    }
    float c[3], e[3];
    tree.DecodeBox(node, c, e);
    for (int j = 0; j < 3; ++j)
        if (!(c[j] - e[j] <= box[j] && c[j] + e[j] >= box[3 + j]))
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    uint8_t count = 0;
    if (!in.Read(count))
        return 0;
    VLAxisBoxTree tree;
    Geometry g;
    tree.BeginBuild(&g);
    int added = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t seed;
        Triangle t;
        if (!in.Read(seed) || !in.Read(t))
            break;
        // Mostly valid keys, now and then one beyond the leaf items' range.
        const uint32_t chunk = (seed >> 24) == 0xFF ? 512 : (seed >> 16) % 512;
        const uint32_t first = (seed & 0x8000) ? 98304 : uint32_t(i) * 3;
        const VLTriangleKey key = Velmar::MakeTriangleKey(chunk, first);
        if (g.triangles.count(key))
            continue;
        g.triangles[key] = t;
        tree.AddTriangle(t.p, key);
        ++added;
    }
    const int accepted = added - tree.Rejected();
    const bool built = tree.Build();
    if (built != (accepted > 0))
        std::abort();
    if (!built)
        return 0;
    if (int(tree.LeafItems().Count()) != accepted)
        std::abort();
    float box[6];
    CheckNode(tree, g, 0, box, 0);

    float segment[6];
    while (in.Read(segment)) {
        bool finite = true;
        for (float v : segment)
            finite = finite && std::isfinite(v);
        VLAxisBoxTree::SegmentHit hit;
        const bool found = tree.IntersectSegment(hit, segment + 3, segment);
        if (!finite)
            continue;
        if (found && (!(hit.t >= 0 && hit.t <= 1) || !g.triangles.count(hit.key)))
            std::abort();
        if (!found && hit.key != Velmar::kNoTriangle)
            std::abort();
        float distance = 1e30f;
        const Triangle& any = g.triangles.begin()->second;
        (void)Velmar::IntersectRayTriangle(any.p[2], any.p[0], distance, any.p[1], true, segment,
                                           segment + 3);
    }
    return 0;
}
