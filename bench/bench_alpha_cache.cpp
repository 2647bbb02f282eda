// The sorted alpha-blend cache beside a plain reference in the same run:
// 10,000 entries of 500-triangle chunks at random distances (0 to 1200), Add
// and RenderAll on the recording display with its log switched off; and the
// same work done plainly: the triangle keys of every chunk nearer than 350
// computed and std::sorted with their index lists emitted, then the entry
// keys std::sorted. The entries share 100 chunk objects, each with its own
// matrix. Items per second count entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/display.h"
#include "engine/material.h"
#include "engine/vector_math.h"
#include "material/alpha_blend_cache.h"
#include "mesh/geometry_chunk_formats.h"

namespace {

// Each chunk is shared by kEntries / kChunks = 100 entries.
constexpr int kEntries = 10000;
constexpr int kChunks = 100;
constexpr int kTriangles = 500;
constexpr int kVertices = 256;
// In the plain run, only entries whose translation is shorter than this get their triangles
// sorted; the rest only get an entry key.
constexpr float kNear = 350;

// Draws what it is given, as a material's render path ends.
class DrawingMaterial : public Nimb::Material {
public:
    DrawingMaterial() : Material("bench") {}
    void RenderChunk(Nimb::Display* display, Nimb::ViewPort* viewport, Nimb::GeometryChunk* chunk,
                     const Nimb::LightList*, const Nimb::Matrix4*, int) const override {
        // The whole chunk is drawn in its stored order.
        chunk->RenderGeometry(display, viewport, nullptr, true, 0);
    }
    void RenderPrimitives(Nimb::Display* display, Nimb::ViewPort* viewport,
                          Nimb::GeometryChunk* chunk, const Nimb::LightList*, const Nimb::Matrix4*,
                          unsigned indexCount, const uint16_t* indices, unsigned primitiveCount,
                          int primitive, int) const override {
        // The index list and primitive count are passed on to the chunk unchanged.
        chunk->RenderPrimitives(display, viewport, nullptr, indexCount, indices, primitiveCount,
                                primitive, true, 0);
    }
};

struct Scene {
    Scene() {
        // The fixed seed gives both benchmarks, and every run, the same chunks and placements.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(-1, 1), distance(0, 1200);
        std::uniform_int_distribution<int> vertex(0, kVertices - 1);
        for (int c = 0; c < kChunks; ++c) {
            auto* chunk =
                new Nimb::ChunkPNT(kVertices, kTriangles, kTriangles * 3, 0, Nimb::kChunkTriangles);
            auto* v = static_cast<Nimb::PackedVertexPNT*>(chunk->GetVertexArray());
            for (int i = 0; i < kVertices; ++i)
                v[i] = {{unit(random) * 5, unit(random) * 5, unit(random) * 5}, {0, 0, 1}, {0, 0}};
            uint16_t* indices = chunk->GetIndexArray();
            for (int i = 0; i < kTriangles * 3; ++i)
                indices[i] = uint16_t(vertex(random));
            chunks.push_back(chunk);
        }
        for (int e = 0; e < kEntries; ++e) {
            // A random direction scaled to a random distance.
            Nimb::Vector3 d{unit(random), unit(random), unit(random) + 2};
            // Dividing by the vector's length makes the translation's length equal the drawn
            // distance; for example, d = (0, 0, 2) with distance 600 gives scale 300 and
            // translation (0, 0, 600).
            const float scale = distance(random) / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            // Only elements 12, 13 and 14 are written, and the plain run reads them back as the
            // entry's position.
            Nimb::Matrix4 m;
            m[12] = d.x * scale;
            m[13] = d.y * scale;
            m[14] = d.z * scale;
            matrices.push_back(m);
        }
        // Turning recording off keeps the display from logging draws, so the runs measure the
        // sorting and the submission.
        display.recording = false;
    }
    ~Scene() {
        // The chunks were created with new in the constructor, and each is released once here.
        for (Nimb::GeometryChunk* chunk : chunks)
            chunk->Release();
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    std::vector<Nimb::GeometryChunk*> chunks;
    std::vector<Nimb::Matrix4> matrices;
    Nimb::Display display;
    DrawingMaterial material;
};

Scene& TheScene() {
    // One scene is built on first use and shared by both benchmarks; building it falls before
    // either timing loop.
    static Scene scene;
    return scene;
}

void BM_SortedCache(benchmark::State& state) {
    Scene& scene = TheScene();
    // The cache is created once, outside the timing loop, and released after it.
    auto* cache = new Nimb::VelmarAlphaBlendCache;
    for (auto _ : state) {
        // The entry index modulo 100 picks the chunk, so entries 0, 100 and 200 all draw chunk 0,
        // each with its own matrix.
        for (int e = 0; e < kEntries; ++e)
            cache->Add(&scene.display, nullptr, &scene.material,
                       scene.chunks[std::size_t(e % kChunks)], nullptr,
                       &scene.matrices[std::size_t(e)]);
        // Each iteration adds all 10,000 entries and then renders them in a single call.
        cache->RenderAll(&scene.display, nullptr);
    }
    // Items are entries, matching the plain run's count.
    state.SetItemsProcessed(state.iterations() * kEntries);
    cache->Release();
}
BENCHMARK(BM_SortedCache)->Unit(benchmark::kMillisecond);

void BM_PlainSort(benchmark::State& state) {
    Scene& scene = TheScene();
    struct Key {
        float depth;
        int entry;
    };
    struct Tri {
        int index;
        float distance;
    };
    // The working vectors are allocated once, outside the timing loop, so the loop measures no
    // allocation.
    std::vector<Key> keys(kEntries);
    std::vector<Tri> triangles(kTriangles);
    std::vector<uint16_t> sorted(kTriangles * 3);
    for (auto _ : state) {
        for (int e = 0; e < kEntries; ++e) {
            const Nimb::Matrix4& m = scene.matrices[std::size_t(e)];
            // The depth is the length of the matrix's translation.
            const float depth = Nimb::VectorLength({m[12], m[13], m[14]});
            keys[std::size_t(e)] = {depth, e};
            if (depth >= kNear)
                continue;
            Nimb::GeometryChunk* chunk = scene.chunks[std::size_t(e % kChunks)];
            const auto* v = static_cast<const Nimb::PackedVertexPNT*>(chunk->GetVertexArray());
            const uint16_t* indices = chunk->GetIndexArray();
            // The eye is taken into the chunk's own coordinates, so the triangle centres are
            // compared without transforming each vertex.
            const Nimb::Vector3 eye = Nimb::EyeInObjectSpace(m);
            for (int t = 0; t < kTriangles; ++t) {
                float c[3] = {0, 0, 0};
                for (int k = 0; k < 3; ++k)
                    for (int a = 0; a < 3; ++a)
                        c[a] += v[indices[t * 3 + k]].position[a];
                // The centre is the mean of the three positions; the squared distance orders the
                // triangles the same way as the distance would, without a square root.
                const float dx = c[0] / 3 - eye.x, dy = c[1] / 3 - eye.y, dz = c[2] / 3 - eye.z;
                triangles[std::size_t(t)] = {t, dx * dx + dy * dy + dz * dz};
            }
            // Triangles are sorted farthest first.
            std::sort(triangles.begin(), triangles.end(),
                      [](const Tri& a, const Tri& b) { return a.distance > b.distance; });
            // The index list is rebuilt in the sorted triangle order, three indices per triangle.
            for (int t = 0; t < kTriangles; ++t)
                for (int k = 0; k < 3; ++k)
                    sorted[std::size_t(t * 3 + k)] =
                        indices[triangles[std::size_t(t)].index * 3 + k];
            // These calls keep the compiler from dropping the unused results.
            benchmark::DoNotOptimize(sorted.data());
        }
        // The entry keys are sorted deepest first, like the triangles.
        std::sort(keys.begin(), keys.end(),
                  [](const Key& a, const Key& b) { return a.depth > b.depth; });
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_PlainSort)->Unit(benchmark::kMillisecond);

}  // namespace
