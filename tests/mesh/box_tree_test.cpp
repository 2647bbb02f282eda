// VLAxisBoxTree: leaf splits, welding, refusals, quantised boxes, segment
// hits against a brute-force reference, and IntersectRayTriangle.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "mesh/vl_axis_box_tree.h"

namespace {

using Velmar::MakeTriangleKey;
using Velmar::VLAxisBoxTree;
using Velmar::VLTriangleKey;
using Tri = std::array<std::array<float, 3>, 3>;

// Triangles by key, as a mesh definition would answer them.
class Geometry : public Velmar::VLAxisBoxTreeExternalGeometry {
public:
    // The tree calls this back during a build to read a triangle's corners by key. at() throws
    // std::out_of_range for a key that Add never stored, so a query for a foreign key fails loudly
    // instead of reading garbage.
    void GetTriangle(VLTriangleKey key, float corners[3][3]) override {
        const Tri& t = triangles.at(key);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                corners[i][j] = t[i][j];
    }
    // The map entry is written before the tree sees the triangle, so the map also keeps triangles
    // the tree refuses. A second Add with the same key overwrites the map entry but still adds a
    // second triangle to the tree.
    void Add(VLAxisBoxTree& tree, VLTriangleKey key, const Tri& t) {
        triangles[key] = t;
        float c[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                c[i][j] = t[i][j];
        tree.AddTriangle(c, key);
    }
    // Ordered by key, so BruteForce and the far-mesh test walk triangles in key order, not in
    // order of addition.
    std::map<VLTriangleKey, Tri> triangles;
};

// A row of n unit triangles along x, chunk 0, keys 0, 3, 6, ...
void AddRow(VLAxisBoxTree& tree, Geometry& g, int n) {
    // Triangle i spans x from i to i + 1, so neighbours share an edge. Keys step by three in the
    // index part, e.g. the triangle at x = 2 gets MakeTriangleKey(0, 6).
    for (int i = 0; i < n; ++i) {
        const float x = float(i);
        g.Add(tree, MakeTriangleKey(0, uint32_t(i) * 3), {{{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}}});
    }
}

// A node with a negative first is a leaf: its items start at -1 - first in LeafItems and number
// second. Otherwise first and second are child node indices.
TEST(BoxTree, LeafSplits) {
    struct Row {
        int triangles;
        int nodes;
        int first, second;  // the leaves' sizes
    } rows[] = {{1, 1, 1, 0}, {64, 1, 64, 0}, {65, 3, 32, 33}, {66, 3, 32, 34}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.triangles);
        VLAxisBoxTree tree;
        Geometry g;
        tree.BeginBuild(&g);
        AddRow(tree, g, row.triangles);
        ASSERT_TRUE(tree.Build());
        const auto& nodes = tree.Nodes();
        ASSERT_EQ(int(nodes.Count()), row.nodes);
        EXPECT_EQ(int(tree.LeafItems().Count()), row.triangles);
        if (row.nodes == 1) {
            EXPECT_EQ(nodes[0].first, -1);
            EXPECT_EQ(nodes[0].second, row.first);
            // One leaf keeps the order of addition.
            for (int i = 0; i < row.triangles; ++i)
                EXPECT_EQ(tree.LeafItemKey(uint32_t(i)), MakeTriangleKey(0, uint32_t(i) * 3));
        } else {
            // The root is an interior node whose children are nodes 1 and 2, stored right after
            // it.
            EXPECT_EQ(nodes[0].first, 1);
            EXPECT_EQ(nodes[0].second, 2);
            EXPECT_EQ(nodes[1].first, -1);
            EXPECT_EQ(nodes[1].second, row.first);
            // The second leaf's items follow the first leaf's. With 65 triangles it starts at item
            // 32, which is encoded as -1 - 32 = -33.
            EXPECT_EQ(nodes[2].first, -1 - row.first);
            EXPECT_EQ(nodes[2].second, row.second);
        }
    }
}

// Corners are welded into shared vertex indices only when their floats are bit-identical. nudged
// is one ulp above 1, so it does not weld with 1.
TEST(BoxTree, WeldsBitIdenticalCornersOnly) {
    VLAxisBoxTree tree;
    Geometry g;
    tree.BeginBuild(&g);
    const float nudged = std::nextafter(1.0f, 2.0f);
    g.Add(tree, MakeTriangleKey(0, 0), {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
    g.Add(tree, MakeTriangleKey(0, 3), {{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}});
    // Triangle 0 adds vertices 0, 1 and 2. Triangle 1 reuses 1 and 2 and adds one vertex. Triangle
    // 2 reuses only (0,1,0) and adds two vertices, because the nudged corner stays apart. That
    // gives 3 + 1 + 2 = 6.
    g.Add(tree, MakeTriangleKey(0, 6), {{{nudged, 0, 0}, {0, 1, 0}, {1, 1, 1}}});
    ASSERT_EQ(tree.BuildTriangleCount(), 3u);
    int32_t a[3], b[3], c[3];
    tree.BuildTriangleCorners(0, a);
    tree.BuildTriangleCorners(1, b);
    tree.BuildTriangleCorners(2, c);
    EXPECT_EQ(b[0], a[1]);
    EXPECT_EQ(b[1], a[2]);
    EXPECT_NE(c[0], a[1]);
    EXPECT_EQ(c[1], a[2]);
    EXPECT_EQ(tree.BuildVertexCount(), 6u);
    EXPECT_TRUE(tree.Build());
    // Build releases the per-build vertex table, so the weld count drops back to zero after it.
    EXPECT_EQ(tree.BuildVertexCount(), 0u);  // the build state is gone
}

// Each pair of rows brackets a key limit: the chunk number and the first index are each accepted
// on one side and refused on the other. The last two rows are refused for their corners rather
// than their keys.
TEST(BoxTree, RefusesKeysBeyondTheLeafItemsAndDegenerateTriangles) {
    const Tri good = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
    struct Row {
        const char* name;
        VLTriangleKey key;
        Tri triangle;
        bool accepted;
    } rows[] = {
        {"chunk 511", MakeTriangleKey(511, 0), good, true},
        {"chunk 512", MakeTriangleKey(512, 0), good, false},
        {"first index 98301", MakeTriangleKey(0, 98301), good, true},
        {"first index 98304", MakeTriangleKey(0, 98304), good, false},
        {"negative key", -1, good, false},
        {"collinear corners", MakeTriangleKey(0, 0), {{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}}, false},
        {"NaN corner",
         MakeTriangleKey(0, 0),
         {{{std::nanf(""), 0, 0}, {1, 0, 0}, {0, 1, 0}}},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VLAxisBoxTree tree;
        Geometry g;
        tree.BeginBuild(&g);
        g.Add(tree, row.key, row.triangle);
        // A refused triangle is counted in Rejected. With nothing accepted, Build returns false
        // and leaves no nodes at all, not even an empty root.
        EXPECT_EQ(tree.Rejected(), row.accepted ? 0 : 1);
        EXPECT_EQ(tree.Build(), row.accepted);
        EXPECT_EQ(tree.Nodes().Count(), row.accepted ? 1u : 0u);
    }
}

// Triangles of one chunk past index 65535 keep keys of their own.
TEST(BoxTree, KeysBeyondSixteenBitsStayDistinct) {
    VLAxisBoxTree tree;
    Geometry g;
    tree.BeginBuild(&g);
    const VLTriangleKey low = MakeTriangleKey(3, 3);
    const VLTriangleKey high = MakeTriangleKey(3, 65538);  // past 16 bits
    g.Add(tree, low, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
    g.Add(tree, high, {{{0, 0, 5}, {1, 0, 5}, {0, 1, 5}}});
    ASSERT_TRUE(tree.Build());
    EXPECT_EQ(tree.LeafItemKey(0), low);
    EXPECT_EQ(tree.LeafItemKey(1), high);
    VLAxisBoxTree::SegmentHit hit;
    // The segment runs from z = 10 down to z = 4. It crosses the high triangle at z = 5 and stops
    // short of the low one at z = 0. Every call in this file passes end before start.
    const float start[3] = {0.2f, 0.2f, 10}, end[3] = {0.2f, 0.2f, 4};
    ASSERT_TRUE(tree.IntersectSegment(hit, end, start));
    EXPECT_EQ(hit.key, high);
}

// The triangle fills x, y >= 0 with x + y <= 4 in the plane z = 0. The rows pin how the segment's
// ends and in-plane segments are treated.
TEST(BoxTree, SegmentHitsAtTheEnds) {
    VLAxisBoxTree tree;
    Geometry g;
    tree.BeginBuild(&g);
    g.Add(tree, MakeTriangleKey(0, 0), {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}});
    ASSERT_TRUE(tree.Build());
    VLAxisBoxTree::SegmentHit hit;
    struct Row {
        const char* name;
        float start[3], end[3];
        bool found;
        float t;
        float point[3];
    } rows[] = {
        {"in the plane, starting inside", {1, 1, 0}, {9, 1, 0}, true, 0, {1, 1, 0}},
        {"in the plane, touching an edge", {0, 1, 0}, {-5, 1, 0}, true, 0, {0, 1, 0}},
        {"ending on it", {1, 1, 3}, {1, 1, 0}, true, 1, {1, 1, 0}},
        {"starting on it", {1, 1, 0}, {1, 1, -2}, true, 0, {1, 1, 0}},
        {"through it", {1, 1, 2}, {1, 1, -2}, true, 0.5f, {1, 1, 0}},
        {"stopping short", {1, 1, 3}, {1, 1, 0.5f}, false, 0, {0, 0, 0}},
        {"beside it", {3, 3, 1}, {3, 3, -1}, false, 0, {0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(tree.IntersectSegment(hit, row.end, row.start), row.found);
        // reserved reads -1 after both hits and misses, and a miss sets key to kNoTriangle.
        EXPECT_EQ(hit.reserved, -1);
        if (!row.found) {
            EXPECT_EQ(hit.key, Velmar::kNoTriangle);
            continue;
        }
        // t and point are compared exactly, so these axis-aligned cases must come out without
        // rounding error.
        EXPECT_EQ(hit.t, row.t);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(hit.point[i], row.point[i]);
        EXPECT_EQ(hit.key, MakeTriangleKey(0, 0));
        // Only the magnitude of the normal's z part is checked, so either winding of the normal
        // passes.
        EXPECT_NEAR(std::fabs(hit.normal[2]), 1.0f, 1e-6f);
    }
}

// Both triangles lie in z = 0 and both contain (0.5, 0.5), so they are hit at the same t. The key
// reported is the one added second.
TEST(BoxTree, EqualDistanceReportsTheTriangleTestedLater) {
    VLAxisBoxTree tree;
    Geometry g;
    tree.BeginBuild(&g);
    g.Add(tree, MakeTriangleKey(0, 0), {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}});
    g.Add(tree, MakeTriangleKey(1, 0), {{{-1, -1, 0}, {3, -1, 0}, {-1, 3, 0}}});
    ASSERT_TRUE(tree.Build());
    VLAxisBoxTree::SegmentHit hit;
    const float start[3] = {0.5f, 0.5f, 1}, end[3] = {0.5f, 0.5f, -1};
    ASSERT_TRUE(tree.IntersectSegment(hit, end, start));
    EXPECT_EQ(hit.key, MakeTriangleKey(1, 0));
}

// The nearest hit by testing every triangle, written from the textbook
// segment/triangle test rather than the tree's.
bool BruteForce(const Geometry& g, const float start[3], const float end[3], float& best) {
    // best starts at 2, above any valid t in [0, 1], so best <= 1 at the end means some triangle
    // was hit.
    best = 2;
    for (const auto& [key, t] : g.triangles) {
        float e1[3], e2[3], d[3], s[3], p[3], q[3];
        for (int i = 0; i < 3; ++i) {
            e1[i] = t[1][i] - t[0][i];
            e2[i] = t[2][i] - t[0][i];
            d[i] = end[i] - start[i];
            s[i] = start[i] - t[0][i];
        }
        auto cross = [](const float* a, const float* b, float* out) {
            out[0] = a[1] * b[2] - a[2] * b[1];
            out[1] = a[2] * b[0] - a[0] * b[2];
            out[2] = a[0] * b[1] - a[1] * b[0];
        };
        auto dot = [](const float* a, const float* b) {
            return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
        };
        cross(d, e2, p);
        // The dot products run in double. A near-zero determinant skips segments parallel to the
        // plane and degenerate triangles, including any the tree refused.
        const double det = dot(e1, p);
        if (std::fabs(det) < 1e-12)
            continue;
        const double u = dot(s, p) / det;
        cross(s, e1, q);
        const double v = dot(d, q) / det;
        const double tt = dot(e2, q) / det;
        // The bounds are inclusive, so hits exactly on an edge or at either end of the segment
        // count.
        if (u < 0 || v < 0 || u + v > 1 || tt < 0 || tt > 1)
            continue;
        best = std::min(best, float(tt));
    }
    return best <= 1;
}

// Every node's decoded box holds the exact box of the triangles below it,
// recomputed bottom up from the leaves.
void ExpectBoxesEnclose(const VLAxisBoxTree& tree, const Geometry& g) {
    // Nodes are visited from last to first, so both children of an interior node already have
    // their exact boxes when the parent is reached.
    const auto& nodes = tree.Nodes();
    std::vector<std::array<float, 6>> exact(nodes.Count());
    for (uint32_t k = nodes.Count(); k-- > 0;) {
        auto& box = exact[k];
        // Sentinel bounds near the float limit, so the first corner united replaces them.
        box = {3e38f, 3e38f, 3e38f, -3e38f, -3e38f, -3e38f};
        auto unite = [&box](const float* lo, const float* hi) {
            for (int j = 0; j < 3; ++j) {
                box[j] = std::min(box[j], lo[j]);
                box[3 + j] = std::max(box[3 + j], hi[j]);
            }
        };
        if (nodes[k].first < 0) {
            for (int i = 0; i < nodes[k].second; ++i) {
                // Leaf items start at -1 - first and run for second entries. Each item's key maps
                // back to its corners through the geometry map.
                const Tri& t = g.triangles.at(tree.LeafItemKey(uint32_t(-1 - nodes[k].first + i)));
                for (const auto& c : t)
                    unite(c.data(), c.data());
            }
        } else {
            // Children must have higher indices than their parent, which the reverse walk depends
            // on. ASSERT returns from this helper only, not from the calling test.
            ASSERT_GT(uint32_t(nodes[k].first), k);
            unite(&exact[uint32_t(nodes[k].first)][0], &exact[uint32_t(nodes[k].first)][3]);
            unite(&exact[uint32_t(nodes[k].second)][0], &exact[uint32_t(nodes[k].second)][3]);
        }
        float c[3], e[3];
        // The decoded box is a centre and a half-extent. It must cover the exact box on each axis,
        // so quantisation may only grow a box.
        tree.DecodeBox(nodes[k], c, e);
        for (int j = 0; j < 3; ++j) {
            EXPECT_LE(c[j] - e[j], box[j]) << "node " << k << " axis " << j;
            EXPECT_GE(c[j] + e[j], box[3 + j]) << "node " << k << " axis " << j;
        }
    }
}

TEST(BoxTree, RandomMeshesQuantisedBoxesEncloseAndHitsMatchBruteForce) {
    std::mt19937 rng(12345);
    for (int mesh = 0; mesh < 40; ++mesh) {
        SCOPED_TRACE(mesh);
        // mesh % 7 - 3 runs from -3 to 3. For example, mesh 2 uses scale 0.1 and offset 2 * 37 *
        // 0.1 = 7.4.
        const float scale = std::pow(10.0f, float(mesh % 7) - 3);  // 0.001 .. 1000
        const float offset = float(mesh % 5) * 37 * scale;
        std::uniform_real_distribution<float> where(-10, 10), size(0.05f, 2);
        const int count = 1 + int(rng() % 900);
        VLAxisBoxTree tree;
        Geometry g;
        tree.BeginBuild(&g);
        for (int i = 0; i < count; ++i) {
            Tri t;
            const float cx = where(rng), cy = where(rng), cz = where(rng);
            for (auto& corner : t) {
                // Corners sit within 0.05 to 2 units of a random centre, upward in x and y and
                // downward in z. Some random triangles may be degenerate and refused.
                corner = {(cx + size(rng)) * scale + offset, (cy + size(rng)) * scale,
                          (cz - size(rng)) * scale - offset};
            }
            // i % 7 and i / 7 give every triangle a distinct key spread over seven chunks.
            g.Add(tree, MakeTriangleKey(uint32_t(i % 7), uint32_t(i / 7) * 3), t);
        }
        const int accepted = count - tree.Rejected();
        ASSERT_TRUE(tree.Build());
        ASSERT_EQ(int(tree.LeafItems().Count()), accepted);

        ExpectBoxesEnclose(tree, g);

        // Probes span -14 to 14 before scaling, wider than the meshes' roughly -12 to 12, so some
        // segments miss. They are shifted by the same offset as the mesh.
        std::uniform_real_distribution<float> probe(-14, 14);
        int hits = 0;
        for (int q = 0; q < 300; ++q) {
            float start[3], end[3];
            for (int j = 0; j < 3; ++j) {
                start[j] = probe(rng) * scale;
                end[j] = probe(rng) * scale;
            }
            start[0] += offset;
            end[0] += offset;
            start[2] -= offset;
            end[2] -= offset;
            float expected = 0;
            const bool want = BruteForce(g, start, end, expected);
            VLAxisBoxTree::SegmentHit hit;
            const bool got = tree.IntersectSegment(hit, end, start);
            // The tree must agree with the brute force on whether anything is hit. On a hit, t
            // must agree within 1e-4 and the normal must have unit length.
            ASSERT_EQ(got, want) << "query " << q;
            if (got) {
                ++hits;
                EXPECT_NEAR(hit.t, expected, 1e-4f) << "query " << q;
                EXPECT_NEAR(
                    std::sqrt(hit.normal[0] * hit.normal[0] + hit.normal[1] * hit.normal[1] +
                              hit.normal[2] * hit.normal[2]),
                    1.0f, 1e-5f);
            }
        }
        // Small meshes may be missed by all 300 probes, so at least one hit is required only above
        // 100 triangles.
        if (count > 100) {
            EXPECT_GT(hits, 0);
        }
    }
}

// A small mesh far from the origin: its boxes still enclose, and segments
// through its triangles still hit them.
TEST(BoxTree, SmallMeshFarFromTheOrigin) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> where(-0.02f, 0.02f), size(0.002f, 0.01f);
    VLAxisBoxTree tree;
    Geometry g;
    tree.BeginBuild(&g);
    for (uint32_t i = 0; i < 300; ++i) {
        // Coordinates sit near (2000, -1500, 700) with a spread of 0.02 and triangles of 0.002 to
        // 0.01. The boxes must resolve details much smaller than the coordinates' magnitude.
        const float x = 2000 + where(rng), y = -1500 + where(rng), z = 700 + where(rng);
        const float s = size(rng);
        g.Add(tree, MakeTriangleKey(0, i * 3), {{{x, y, z}, {x + s, y, z}, {x, y + s, z}}});
    }
    ASSERT_TRUE(tree.Build());
    ExpectBoxesEnclose(tree, g);
    int hits = 0;
    for (const auto& [key, t] : g.triangles) {
        const float cx = (t[0][0] + t[1][0] + t[2][0]) / 3, cy = (t[0][1] + t[1][1] + t[2][1]) / 3;
        // A vertical segment from z = 701 to 699 through each centroid brackets every triangle's
        // plane. It counts as a hit whichever overlapping triangle answers.
        const float start[3] = {cx, cy, 701}, end[3] = {cx, cy, 699};
        VLAxisBoxTree::SegmentHit hit;
        hits += tree.IntersectSegment(hit, end, start) ? 1 : 0;
    }
    EXPECT_EQ(hits, 300);
}

// Arguments run p2, p0, distance, p1, two-sided flag, origin and direction. distance is both an
// input limit and the output.
TEST(IntersectRayTriangle, SidesAndDistances) {
    const float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {0, 1, 0};
    const float down[3] = {0, 0, -1}, up[3] = {0, 0, 1};
    const float above[3] = {0.25f, 0.25f, 2}, below[3] = {0.25f, 0.25f, -2};
    struct Row {
        const char* name;
        const float* origin;
        const float* direction;
        bool twoSided;
        bool result;
        float distance;  // starting at 100
    } rows[] = {
        {"front, one-sided", above, down, false, true, 2},
        {"back, one-sided", below, up, false, false, 100},
        {"back, two-sided", below, up, true, true, 2},
        {"behind the origin", above, up, true, true, -2},
        {"behind the origin, one-sided", below, down, false, true, -2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        float distance = 100;
        EXPECT_EQ(Velmar::IntersectRayTriangle(p2, p0, distance, p1, row.twoSided, row.origin,
                                               row.direction),
                  row.result);
        EXPECT_FLOAT_EQ(distance, row.distance);
    }
    // A crossing farther than the distance still answers true and keeps it.
    float distance = 1;
    // The crossing is 2 away, beyond the limit of 1. The call still returns true and leaves
    // distance at 1.
    EXPECT_TRUE(Velmar::IntersectRayTriangle(p2, p0, distance, p1, true, above, down));
    EXPECT_EQ(distance, 1);
    const float beside[3] = {2, 2, 2};
    // (2, 2) lies outside the triangle's x + y <= 1, so the ray misses it.
    EXPECT_FALSE(Velmar::IntersectRayTriangle(p2, p0, distance, p1, true, beside, down));
}

}  // namespace
