// The spatial tree and skinning, each beside a plain reference in the same run:
// - a box tree over 100,000 triangles (a bumpy terrain in 4 chunks): its build,
//   10^6 segment queries, and the first 1,000 of those queries answered by
//   testing every triangle. Items per second count queries.
// - software skinning of 50,000 vertices (two bones each) by 60 bones, and a
//   straightforward loop of the same arithmetic over precomputed bone
//   transformations, once in the mesh's bone order and once in index order.
//   Items per second count vertices.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/matrix.h"
#include "mesh/geometry_chunk_formats.h"
#include "mesh/influence_mesh.h"
#include "mesh/vl_axis_box_tree.h"

namespace {

using Velmar::VLAxisBoxTree;

constexpr int kGrid = 224;  // 224 × 224 quads: 100,352 triangles
// The 100,352 triangles divide evenly into 4 chunks of 25,088.
constexpr uint32_t kChunks = 4;
constexpr int kQueries = 1000000;
// Only the first kBruteQueries of the query set are checked by brute force, because each such
// query tests all 100,352 triangles.
constexpr int kBruteQueries = 1000;

struct Triangle {
    // Indexed as p[corner][axis], with z holding the height.
    float p[3][3];
};

// The terrain's triangles, chunk by chunk, looked up by key.
class Terrain : public Velmar::VLAxisBoxTreeExternalGeometry {
public:
    Terrain() {
        // The height is a broad wave between -3 and 3 plus a finer ripple between -0.5 and 0.5, so
        // every vertex has z in [-3.5, 3.5].
        auto height = [](int x, int y) {
            return 3 * std::sin(float(x) * 0.21f) * std::cos(float(y) * 0.17f) +
                   0.5f * std::sin(float(x + 3 * y) * 1.3f);
        };
        std::vector<Triangle> all;
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x) {
                const float a[3] = {float(x), float(y), height(x, y)};
                const float b[3] = {float(x + 1), float(y), height(x + 1, y)};
                const float c[3] = {float(x), float(y + 1), height(x, y + 1)};
                const float d[3] = {float(x + 1), float(y + 1), height(x + 1, y + 1)};
                // Cell (x, y) is split along its b–c diagonal: corners a, b, c form one triangle
                // and b, d, c the other, so neighbouring cells share edges.
                all.push_back(Make(a, b, c));
                all.push_back(Make(b, d, c));
            }
        // Dividing with rounding up makes all triangles fit in kChunks chunks. Triangle i goes to
        // chunk i / perChunk, in the order the loops made them.
        const size_t perChunk = (all.size() + kChunks - 1) / kChunks;
        chunks.resize(kChunks);
        for (size_t i = 0; i < all.size(); ++i)
            chunks[i / perChunk].push_back(all[i]);
    }
    // Decodes a key made by BuildTree: the chunk part picks the chunk, and the stored index, which
    // is three times the triangle's position, is divided by 3. Key (2, 15) gives chunks[2][5].
    void GetTriangle(Velmar::VLTriangleKey key, float corners[3][3]) override {
        const Triangle& t =
            chunks[Velmar::TriangleKeyChunk(key)][Velmar::TriangleKeyIndex(key) / 3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                corners[i][j] = t.p[i][j];
    }
    std::vector<std::vector<Triangle>> chunks;

private:
    // Copies the three corner arrays, axis by axis, into a Triangle.
    static Triangle Make(const float* a, const float* b, const float* c) {
        Triangle t;
        for (int j = 0; j < 3; ++j) {
            t.p[0][j] = a[j];
            t.p[1][j] = b[j];
            t.p[2][j] = c[j];
        }
        return t;
    }
};

// Built once on first use and shared by the tree builds and the brute-force check, so both work on
// identical triangles.
Terrain& TheTerrain() {
    static Terrain terrain;
    return terrain;
}

void BuildTree(VLAxisBoxTree& tree) {
    Terrain& terrain = TheTerrain();
    // Triangles are added chunk by chunk between BeginBuild and Build. Each is keyed by its chunk
    // and three times its position in that chunk, the form that GetTriangle decodes.
    tree.BeginBuild(&terrain);
    for (uint32_t c = 0; c < kChunks; ++c)
        for (size_t i = 0; i < terrain.chunks[c].size(); ++i)
            tree.AddTriangle(terrain.chunks[c][i].p, Velmar::MakeTriangleKey(c, uint32_t(i) * 3));
    // A failed build aborts the whole run.
    if (!tree.Build())
        std::abort();
}

// Segments from above the terrain to below it, slanted, a few cells long;
// about half cross a triangle.
struct Query {
    float start[3], end[3];
};
const std::vector<Query>& Queries() {
    static const std::vector<Query> queries = [] {
        // The fixed seed gives the same million segments on every run and to every benchmark that
        // uses them.
        std::mt19937 rng(99);
        // Starts lie anywhere over the grid, and ends shift up to 4 units in x and y, so some
        // segments leave the grid. Start heights are in [0, 6) and end heights in [-6, 1).
        std::uniform_real_distribution<float> where(0, float(kGrid)), slant(-4, 4), high(0, 6),
            low(-6, 1);
        std::vector<Query> q(kQueries);
        for (Query& s : q) {
            s.start[0] = where(rng);
            s.start[1] = where(rng);
            s.start[2] = high(rng);
            s.end[0] = s.start[0] + slant(rng);
            s.end[1] = s.start[1] + slant(rng);
            s.end[2] = low(rng);
        }
        return q;
    }();
    return queries;
}

void BM_BoxTreeBuild(benchmark::State& state) {
    for (auto _ : state) {
        VLAxisBoxTree tree;
        BuildTree(tree);
        // Reading the node count keeps the build from being removed.
        benchmark::DoNotOptimize(tree.Nodes().Count());
    }
    // Items here are triangles: kGrid * kGrid * 2 = 100,352 per build.
    state.SetItemsProcessed(int64_t(state.iterations()) * kGrid * kGrid * 2);
}
BENCHMARK(BM_BoxTreeBuild)->Unit(benchmark::kMillisecond);

void BM_BoxTreeSegments(benchmark::State& state) {
    // The tree is built once, outside the timed loop.
    VLAxisBoxTree tree;
    BuildTree(tree);
    const auto& queries = Queries();
    int64_t hits = 0;
    for (auto _ : state) {
        for (const Query& q : queries) {
            VLAxisBoxTree::SegmentHit hit;
            // Each query is passed to IntersectSegment with its end point before its start point.
            hits += tree.IntersectSegment(hit, q.end, q.start) ? 1 : 0;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kQueries);
    // hit_share divides the hits by all queries across all iterations. Since every iteration runs
    // the same queries, it equals the fraction of queries that hit.
    state.counters["hit_share"] = double(hits) / double(state.iterations() * kQueries);
}
BENCHMARK(BM_BoxTreeSegments)->Unit(benchmark::kMillisecond);

// The nearest crossing of every triangle, segment-clipped Möller-Trumbore.
float BruteForce(const Terrain& terrain, const Query& q) {
    // Segment parameters lie in [0, 1], so 2 means no crossing: a query that meets no triangle
    // returns 2.
    float best = 2;
    float d[3];
    for (int j = 0; j < 3; ++j)
        d[j] = q.end[j] - q.start[j];
    for (const auto& chunk : terrain.chunks)
        for (const Triangle& t : chunk) {
            float e1[3], e2[3], s[3];
            for (int j = 0; j < 3; ++j) {
                e1[j] = t.p[1][j] - t.p[0][j];
                e2[j] = t.p[2][j] - t.p[0][j];
                s[j] = q.start[j] - t.p[0][j];
            }
            const float p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2],
                                d[0] * e2[1] - d[1] * e2[0]};
            const float det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
            // A near-zero determinant means the segment runs parallel to the triangle's plane, so
            // that triangle is skipped.
            if (std::fabs(det) < 1e-12f)
                continue;
            const float inv = 1 / det;
            const float u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
            // u and v are barycentric coordinates. The point lies inside the triangle only when u
            // ≥ 0, v ≥ 0 and u + v ≤ 1.
            if (u < 0 || u > 1)
                continue;
            const float r[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2],
                                s[0] * e1[1] - s[1] * e1[0]};
            const float v = (d[0] * r[0] + d[1] * r[1] + d[2] * r[2]) * inv;
            if (v < 0 || u + v > 1)
                continue;
            const float tt = (e2[0] * r[0] + e2[1] * r[1] + e2[2] * r[2]) * inv;
            // Keeps only crossings within the segment that are nearer than the best so far. For
            // example, tt = 0.25 means a quarter of the way from start to end.
            if (tt >= 0 && tt <= 1 && tt < best)
                best = tt;
        }
    return best;
}

void BM_BruteForceSegments(benchmark::State& state) {
    const Terrain& terrain = TheTerrain();
    const auto& queries = Queries();
    for (auto _ : state)
        for (int i = 0; i < kBruteQueries; ++i)
            benchmark::DoNotOptimize(BruteForce(terrain, queries[size_t(i)]));
    state.SetItemsProcessed(int64_t(state.iterations()) * kBruteQueries);
}
BENCHMARK(BM_BruteForceSegments)->Unit(benchmark::kMillisecond);

constexpr uint32_t kVertices = 50000;
constexpr uint32_t kBones = 60;

// 60 bones: a root and a chain of 59, each a little turned and shifted; every
// vertex pulled by two neighbouring bones.
struct SkinSetup {
    // One chunk of kVertices vertices, created here and released in the destructor.
    SkinSetup() : chunk(new Nimb::ChunkPNT(kVertices, 0, 0, 0, 0)) {
        perBone.resize(kBones);
        for (uint32_t v = 0; v < kVertices; ++v) {
            // Bone b takes the 0.6 share and bone b + 1 the 0.4 share, so the weights sum to 1 and
            // bone 59 appears only as b + 1. For v = 100: b = 41 and the offset is {2, 0.1, 0.09}.
            // Bone 41 gets weight 0.6 with that offset, and bone 42 gets weight 0.4 with {0.1,
            // 0.09, 2}.
            const uint32_t b = v % (kBones - 1);
            const float o[3] = {float(v % 7), float(v % 11) * 0.1f, float(v % 13) * 0.01f};
            perBone[b].push_back({int32_t(v), 0.6f, {o[0], o[1], o[2]}});
            perBone[b + 1].push_back({int32_t(v), 0.4f, {o[1], o[2], o[0]}});
        }
        std::vector<Velmar::InfluenceBoneSource> sources(kBones);
        entries.resize(kBones);
        // names and entries are members sized before the loop, so the c_str and data pointers
        // stored in sources stay valid while the setup exists.
        names.resize(kBones);
        for (uint32_t b = 0; b < kBones; ++b) {
            names[b] = "bone" + std::to_string(b);
            Velmar::InfluenceBoneSource& s = sources[b];
            s.name = names[b].c_str();
            // Bone b's parent is bone b - 1, which makes a single chain. Bone 0's empty parent
            // name marks it as the root.
            s.parentName = b == 0 ? "" : names[b - 1].c_str();
            s.translation[0] = 0.5f;
            s.translation[2] = 0.1f;
            // Every bone gets the same quaternion, which has unit length because sin² + cos² = 1.
            const Nimb::Quaternion q{0, 0, std::sin(0.02f), std::cos(0.02f)};
            s.rotation = q.ToMatrix3();
            // Each bone has one entry: chunk 0 together with that bone's influence list.
            entries[b].push_back({0, perBone[b]});
            s.chunkEntryCount = 1;
            s.chunkEntries = entries[b].data();
        }
        Nimb::GeometryChunk* chunks[] = {chunk};
        mesh.SetupInfluences(kBones, sources.data(), false, 1, chunks);
        mesh.AttachToParticle(nullptr);
    }
    ~SkinSetup() { chunk->Release(); }

    Nimb::GeometryChunk* chunk;
    Velmar::VelmarInfluenceMesh mesh;
    std::vector<std::vector<Velmar::VertexInfluence>> perBone;
    std::vector<std::vector<Velmar::ChunkInfluences>> entries;
    std::vector<std::string> names;
};

void BM_SoftwareSkinning(benchmark::State& state) {
    SkinSetup setup;
    Nimb::GeometryChunk* chunks[] = {setup.chunk};
    for (auto _ : state) {
        // Each iteration recomputes the positions of chunk 0 from the bones.
        setup.mesh.UpdateInfluences(1, chunks, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}
BENCHMARK(BM_SoftwareSkinning)->Unit(benchmark::kMicrosecond);

// The same arithmetic written out: each bone's transformation (the chain's
// product), positions cleared, then every influence added, bone by bone in
// the given order.
void PlainSkinningLoop(benchmark::State& state, bool childrenFirst) {
    SkinSetup setup;
    // Positions are reached through a base pointer and a byte stride, so vertex v's xyz starts at
    // base + v * stride.
    const Nimb::VertexItemPtr positions = setup.chunk->GetVector3Array(Nimb::kItemPosition);
    auto* base = static_cast<uint8_t*>(positions.pointer);
    for (auto _ : state) {
        float rot[kBones][9], trans[kBones][3];
        // Transformations are rebuilt each iteration in index order, because bone b needs the
        // finished result of its parent, b - 1.
        for (uint32_t b = 0; b < kBones; ++b) {
            const Velmar::InfluenceBone& bone = setup.mesh.GetBone(b);
            const Nimb::Matrix3 r = bone.rotation.ToMatrix3();
            if (b == 0) {
                for (int k = 0; k < 9; ++k)
                    rot[0][k] = r.m[k];
                for (int j = 0; j < 3; ++j)
                    trans[0][j] = bone.translation[j];
                continue;
            }
            // rot[b] is the bone's own rotation matrix times its parent's combined rotation, both
            // stored row-major.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    rot[b][i * 3 + j] = r.m[i * 3] * rot[b - 1][j] +
                                        r.m[i * 3 + 1] * rot[b - 1][3 + j] +
                                        r.m[i * 3 + 2] * rot[b - 1][6 + j];
            // The bone's translation is carried through the parent's combined rotation and then
            // added to the parent's combined translation.
            for (int j = 0; j < 3; ++j)
                trans[b][j] = bone.translation[0] * rot[b - 1][j] +
                              bone.translation[1] * rot[b - 1][3 + j] +
                              bone.translation[2] * rot[b - 1][6 + j] + trans[b - 1][j];
        }
        for (uint32_t v = 0; v < kVertices; ++v) {
            float* p = reinterpret_cast<float*>(base + size_t(v) * positions.stride);
            // Positions must be zeroed first, because every influence is added with +=.
            p[0] = p[1] = p[2] = 0;
        }
        for (uint32_t k = 0; k < kBones; ++k) {
            // With childrenFirst, bones run from 59 down to 0; otherwise from 0 up to 59. The
            // arithmetic is identical, and only the order of memory accesses changes.
            const uint32_t b = childrenFirst ? kBones - 1 - k : k;
            for (const Velmar::VertexInfluence& in : setup.perBone[b]) {
                float* p = reinterpret_cast<float*>(base + size_t(in.vertex) * positions.stride);
                const float* o = in.offset;
                for (int j = 0; j < 3; ++j)
                    p[j] += (o[0] * rot[b][j] + o[1] * rot[b][3 + j] + o[2] * rot[b][6 + j] +
                             trans[b][j]) *
                            in.weight;
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}

// In the skeleton walk's order (a chain: children before their parents), the
// order in which the mesh adds the bones' shares.
void BM_PlainSkinningLoop(benchmark::State& state) { PlainSkinningLoop(state, true); }
BENCHMARK(BM_PlainSkinningLoop)->Unit(benchmark::kMicrosecond);

// In bone index order, for the cost of the memory access order alone.
void BM_PlainSkinningLoopIndexOrder(benchmark::State& state) { PlainSkinningLoop(state, false); }
BENCHMARK(BM_PlainSkinningLoopIndexOrder)->Unit(benchmark::kMicrosecond);

}  // namespace
