// The sorted and unsorted alpha-blend caches: bucket placement and drawing
// order, per-primitive sorting with its index lists, nested sets, and the
// display states around the draws.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/display.h"
#include "engine/material.h"
#include "material/alpha_blend_cache.h"
#include "mesh/geometry_chunk_formats.h"

namespace {

using Nimb::VelmarAlphaBlendCache;

// A material that records what the caches ask it to draw.
struct Drawn {
    // This is the chunk that was drawn. Whether the draw was sorted shows through primitives and
    // indices.
    const Nimb::GeometryChunk* chunk;
    bool primitives;  // RenderPrimitives rather than RenderChunk
    std::vector<uint16_t> indices;
    unsigned primitiveCount;
    int primitive;
    // The blend factors are read from the display at the moment of the draw, not afterwards.
    int blendSource;
    int blendDestination;
};
// Keeps every draw in call order. The render methods are const, so the record is mutable.
class RecordingMaterial : public Nimb::Material {
public:
    RecordingMaterial() : Material("recording") {}
    void RenderChunk(Nimb::Display* display, Nimb::ViewPort*, Nimb::GeometryChunk* chunk,
                     const Nimb::LightList*, const Nimb::Matrix4*, int) const override {
        const auto& state = display->GetRenderState();
        drawn.push_back({chunk, false, {}, 0, 0, state.blendSource, state.blendDestination});
    }
    void RenderPrimitives(Nimb::Display* display, Nimb::ViewPort*, Nimb::GeometryChunk* chunk,
                          const Nimb::LightList*, const Nimb::Matrix4*, unsigned indexCount,
                          const uint16_t* indices, unsigned primitiveCount, int primitive,
                          int) const override {
        const auto& state = display->GetRenderState();
        // Copies the index range during the call, so later checks do not depend on the caller's
        // buffer.
        drawn.push_back({chunk,
                         true,
                         {indices, indices + indexCount},
                         primitiveCount,
                         primitive,
                         state.blendSource,
                         state.blendDestination});
    }
    mutable std::vector<Drawn> drawn;
};

// Sets elements 12 to 14 of a default matrix. At(0, 360, 480) has length exactly 600, since 360² +
// 480² = 600².
Nimb::Matrix4 At(float x, float y, float z) {
    Nimb::Matrix4 m;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// A chunk of kind flags whose vertex i sits at (0, 0, positions[i]).
Nimb::GeometryChunk* MakeChunk(uint32_t flags, const std::vector<float>& positions,
                               const std::vector<uint16_t>& indices, uint32_t faces) {
    // Each vertex gets a normal of (0, 0, 1) and texture coordinates of 0. Indices are copied at 2
    // bytes each, and an empty list skips the copy.
    auto* chunk =
        new Nimb::ChunkPNT(uint32_t(positions.size()), faces, uint32_t(indices.size()), 0, flags);
    auto* vertices = static_cast<Nimb::PackedVertexPNT*>(chunk->GetVertexArray());
    for (std::size_t i = 0; i < positions.size(); ++i)
        vertices[i] = {{0, 0, positions[i]}, {0, 0, 1}, {0, 0}};
    if (!indices.empty())
        std::memcpy(chunk->GetIndexArray(), indices.data(), indices.size() * 2);
    return chunk;
}

// Releases the chunk on scope exit. Copying is deleted so that Release runs only once.
struct Chunk {
    explicit Chunk(Nimb::GeometryChunk* c) : chunk(c) {}
    ~Chunk() { chunk->Release(); }
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    Nimb::GeometryChunk* chunk;
};

// Owns the cache the same way and forwards -> to it, so tests call the cache directly.
struct Cache {
    Cache() : cache(new VelmarAlphaBlendCache) {}
    ~Cache() { cache->Release(); }
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;
    VelmarAlphaBlendCache* operator->() const { return cache; }
    VelmarAlphaBlendCache* cache;
};

// One triangle-list chunk of a single triangle.
Nimb::GeometryChunk* Triangle() {
    // All three vertices sit at the origin, so the triangle has no depth spread of its own.
    return MakeChunk(Nimb::kChunkTriangles, {0, 0, 0}, {0, 1, 2}, 1);
}

TEST(VelmarAlphaBlendCache, BucketsAndBackToFrontOrder) {
    // Every row fits depth / 5 rounded down and kept within 0..199. For example, 349 gives 69.8,
    // which becomes 69, while 350 gives 70. Negative depths and depths below 5 land in bucket 0,
    // and 2000 or 1e30 land in 199.
    struct Row {
        float depth;
        int bucket;
    } rows[] = {{10, 2},   {600, 120},   {2000, 199}, {-5, 0},
                {0.5f, 0}, {1e30f, 199}, {349, 69},   {350, 70}};
    for (const Row& row : rows)
        EXPECT_EQ(VelmarAlphaBlendCache::BucketOf(row.depth), row.bucket) << row.depth;

    Nimb::Display display;
    RecordingMaterial material;
    Cache cache;
    Chunk near(Triangle()), middle(Triangle()), far(Triangle());
    const Nimb::Matrix4 m;
    // AddToBucket takes the depth as given, which skips measuring a matrix.
    cache->AddToBucket(&material, near.chunk, nullptr, &m, 10);
    cache->AddToBucket(&material, middle.chunk, nullptr, &m, 600);
    cache->AddToBucket(&material, far.chunk, nullptr, &m, 2000);
    EXPECT_EQ(cache->BucketEntries(2).size(), 1u);
    EXPECT_EQ(cache->BucketEntries(120).size(), 1u);
    EXPECT_EQ(cache->BucketEntries(199).size(), 1u);
    EXPECT_FALSE(cache->IsEmpty());

    // The highest bucket is drawn first. Only the near entry at depth 10 goes through
    // RenderPrimitives, and RenderAll leaves the cache empty.
    cache->RenderAll(&display, nullptr);
    ASSERT_EQ(material.drawn.size(), 3u);
    EXPECT_EQ(material.drawn[0].chunk, far.chunk);
    EXPECT_EQ(material.drawn[1].chunk, middle.chunk);
    EXPECT_EQ(material.drawn[2].chunk, near.chunk);
    EXPECT_FALSE(material.drawn[0].primitives);
    EXPECT_TRUE(material.drawn[2].primitives) << "the near chunk is sorted";
    for (const Drawn& d : material.drawn)
        EXPECT_EQ(d.blendSource * 10 + d.blendDestination, 45);
    EXPECT_TRUE(cache->IsEmpty());
    // The default states after the draw.
    const Nimb::Display::RenderState defaults;
    EXPECT_EQ(display.GetRenderState(), defaults);
    const std::vector<std::string> begin = {"SetAlphaTestMode(0)", "SetAlphaBlendMode(1)",
                                            "SetDepthWriteMode(0)"};
    EXPECT_EQ(std::vector<std::string>(display.GetLog().begin(), display.GetLog().begin() + 3),
              begin);
}

TEST(VelmarAlphaBlendCache, AddMeasuresTheTranslation) {
    Nimb::Display display;
    RecordingMaterial material;
    Cache cache;
    Chunk a(Triangle()), b(Triangle());
    const Nimb::Matrix4 at600 = At(0, 360, 480), at1 = At(1, 0, 0);
    cache->Add(&display, nullptr, &material, a.chunk, nullptr, &at600);
    cache->Add(&display, nullptr, &material, b.chunk, nullptr, &at1);
    // The length is an estimate a little short of 600.
    EXPECT_EQ(cache->BucketEntries(119).size(), 1u);
    EXPECT_NEAR(cache->BucketEntries(119)[0]->depth, 600, 1.5);
    EXPECT_EQ(cache->BucketEntries(0).size(), 1u);
    // Clear drops the entries without drawing them.
    cache->Clear();
    EXPECT_TRUE(cache->IsEmpty());
    cache->RenderAll(&display, nullptr);
    EXPECT_TRUE(material.drawn.empty());
}

// Depths 500 and 503 share bucket 100, since 503 / 5 = 100.6 rounds down to 100. Within a bucket,
// the deeper entry comes first, and entries of equal depth draw latest first.
TEST(VelmarAlphaBlendCache, EqualDepthsDrawTheLaterFirst) {
    Nimb::Display display;
    RecordingMaterial material;
    Cache cache;
    Chunk first(Triangle()), second(Triangle()), third(Triangle()), deeper(Triangle());
    const Nimb::Matrix4 m;
    cache->AddToBucket(&material, first.chunk, nullptr, &m, 500);
    cache->AddToBucket(&material, deeper.chunk, nullptr, &m, 503);
    cache->AddToBucket(&material, second.chunk, nullptr, &m, 500);
    cache->AddToBucket(&material, third.chunk, nullptr, &m, 500);
    cache->RenderAll(&display, nullptr);
    ASSERT_EQ(material.drawn.size(), 4u);
    EXPECT_EQ(material.drawn[0].chunk, deeper.chunk);
    EXPECT_EQ(material.drawn[1].chunk, third.chunk);
    EXPECT_EQ(material.drawn[2].chunk, second.chunk);
    EXPECT_EQ(material.drawn[3].chunk, first.chunk);
}

TEST(VelmarAlphaBlendCache, NearChunksDrawTheirTrianglesFarthestFirst) {
    Nimb::Display display;
    RecordingMaterial material;
    Cache cache;
    // Three triangles at z = 1, 5 and 3; the eye sits at the origin.
    Chunk list(MakeChunk(Nimb::kChunkTriangles, {1, 1, 1, 5, 5, 5, 3, 3, 3},
                         {0, 1, 2, 3, 4, 5, 6, 7, 8}, 3));
    const Nimb::Matrix4 m;
    // The same chunk added twice is two entries. The one at 350 is drawn whole and first, because
    // its bucket is farther. The one at 349 is split by triangle: z 5 (indices 3-5), then z 3
    // (indices 6-8), then z 1 (indices 0-2).
    cache->AddToBucket(&material, list.chunk, nullptr, &m, 349);
    cache->AddToBucket(&material, list.chunk, nullptr, &m, 350);
    cache->RenderAll(&display, nullptr);
    ASSERT_EQ(material.drawn.size(), 2u);
    EXPECT_FALSE(material.drawn[0].primitives) << "350 is drawn whole";
    const Drawn& sorted = material.drawn[1];
    ASSERT_TRUE(sorted.primitives);
    EXPECT_EQ(sorted.indices, (std::vector<uint16_t>{3, 4, 5, 6, 7, 8, 0, 1, 2}));
    EXPECT_EQ(sorted.primitiveCount, 3u);
    EXPECT_EQ(sorted.primitive, Nimb::kPrimitiveTriangleList);
}

TEST(VelmarAlphaBlendCache, StripsAndFansBecomeLists) {
    // Triangles here are ordered by the sum of their vertices' z values. For the strip, the sums
    // are 3, 9, 18 and 27. The odd strip triangles 1 and 3 have their first two indices swapped,
    // giving 4,3,5 and 2,1,3. For the fan, triangle 0,2,3 (sum 15) comes before 0,1,2 (sum 9).
    // Line strips and points are ordered the same way. The count comes from the indices, not the
    // face count. So a line strip with 0 faces still gives 2 lines, and the list claiming 9 faces
    // keeps its one whole triangle.
    struct Row {
        const char* name;
        uint32_t kind;
        std::vector<float> z;  // per vertex
        std::vector<uint16_t> indices;
        uint32_t faces;
        std::vector<uint16_t> sorted;
        unsigned primitives;
    } rows[] = {
        // Triangles 0..3 at rising distance: drawn 3, 2, 1, 0; 1 and 3 swapped.
        {"strip",
         Nimb::kChunkTriangleStrip,
         {0, 0, 3, 6, 9, 12},
         {0, 1, 2, 3, 4, 5},
         4,
         {4, 3, 5, 2, 3, 4, 2, 1, 3, 0, 1, 2},
         4},
        {"fan", Nimb::kChunkTriangleFan, {0, 3, 6, 9}, {0, 1, 2, 3}, 2, {0, 2, 3, 0, 1, 2}, 2},
        {"line strip", Nimb::kChunkLineStrip, {1, 2, 3}, {0, 1, 2}, 0, {1, 2, 0, 1}, 2},
        {"points", Nimb::kChunkPoints, {1, 3, 2}, {0, 1, 2}, 0, {1, 2, 0}, 3},
        // Too few indices for one primitive: nothing, not a negative count.
        {"short strip", Nimb::kChunkTriangleStrip, {1, 2}, {0, 1}, 0, {}, 0},
        {"short fan", Nimb::kChunkTriangleFan, {1}, {0}, 0, {}, 0},
        // A list claiming more triangles than its indices hold.
        {"overstated list", Nimb::kChunkTriangles, {1, 1, 1, 2}, {0, 1, 2, 1, 2}, 9, {0, 1, 2}, 1},
        {"unknown kind", 3, {1, 1, 1}, {0, 1, 2}, 1, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Nimb::Display display;
        RecordingMaterial material;
        Cache cache;
        Chunk chunk(MakeChunk(row.kind, row.z, row.indices, row.faces));
        const Nimb::Matrix4 m;
        cache->AddToBucket(&material, chunk.chunk, nullptr, &m, 10);
        cache->RenderAll(&display, nullptr);
        if (row.primitives == 0) {
            // An entry with no primitives is not drawn whole either; nothing reaches the material.
            EXPECT_TRUE(material.drawn.empty()) << "an entry without primitives draws nothing";
            continue;
        }
        ASSERT_EQ(material.drawn.size(), 1u);
        EXPECT_EQ(material.drawn[0].indices, row.sorted);
        EXPECT_EQ(material.drawn[0].primitiveCount, row.primitives);
    }
}

TEST(VelmarAlphaBlendCache, IndicesPastTheVerticesAreNotRead) {
    Nimb::Display display;
    RecordingMaterial material;
    Cache cache;
    Chunk chunk(MakeChunk(Nimb::kChunkTriangles, {1, 1, 1}, {0, 1, 60000}, 1));
    const Nimb::Matrix4 m;
    cache->AddToBucket(&material, chunk.chunk, nullptr, &m, 10);
    cache->RenderAll(&display, nullptr);
    ASSERT_EQ(material.drawn.size(), 1u);
    // The entry is still drawn, with its index list passed through unchanged.
    EXPECT_EQ(material.drawn[0].indices, (std::vector<uint16_t>{0, 1, 60000}));
}

TEST(VelmarAlphaBlendCache, NestedSetsDrawInnerFirst) {
    Nimb::Display display;
    RecordingMaterial material;
    Cache cache;
    Chunk outer(Triangle()), inner(Triangle()), innermost(Triangle());
    const Nimb::Matrix4 m;
    // Entering without nesting leaves the 200 buckets as they are. Two nested Enters grow them to
    // 600. Each nested Leave draws only the entries added since the matching Enter.
    cache->Enter(&display, nullptr, false);
    EXPECT_EQ(cache->GetNumBuckets(), 200u) << "not nested: nothing changes";
    cache->AddToBucket(&material, outer.chunk, nullptr, &m, 500);
    cache->Enter(&display, nullptr, true);
    cache->AddToBucket(&material, inner.chunk, nullptr, &m, 500);
    cache->Enter(&display, nullptr, true);
    EXPECT_EQ(cache->GetNumBuckets(), 600u);
    cache->AddToBucket(&material, innermost.chunk, nullptr, &m, 500);

    cache->Leave(&display, nullptr, true);
    ASSERT_EQ(material.drawn.size(), 1u);
    EXPECT_EQ(material.drawn[0].chunk, innermost.chunk);
    cache->Leave(&display, nullptr, true);
    ASSERT_EQ(material.drawn.size(), 2u);
    EXPECT_EQ(material.drawn[1].chunk, inner.chunk);
    EXPECT_EQ(cache->GetWindowStart(), 0);
    EXPECT_FALSE(cache->IsEmpty()) << "the outer set keeps its entry";

    // Unmatched: nothing is drawn and the window stays.
    cache->Leave(&display, nullptr, true);
    EXPECT_EQ(material.drawn.size(), 2u);
    EXPECT_EQ(cache->GetWindowStart(), 0);
    cache->RenderAll(&display, nullptr);
    ASSERT_EQ(material.drawn.size(), 3u);
    EXPECT_EQ(material.drawn[2].chunk, outer.chunk);

    // Entering again reuses the trees already there.
    cache->Enter(&display, nullptr, true);
    EXPECT_EQ(cache->GetNumBuckets(), 600u);
    EXPECT_TRUE(cache->IsEmpty());
}

TEST(VelmarAlphaBlendCache, FarDistanceAndCompare) {
    Cache cache;
    // 333 / 5 = 66.6 rounds down to bucket 66, the same rule BucketOf follows.
    cache->SetFarDistance(333);
    EXPECT_EQ(cache->GetFarBucket(), 66);
    const VelmarAlphaBlendCache::SortRecord nearer{0, 1}, farther{1, 4};
    auto compare = cache->GetCompareFunction();
    // The two records differ in their second member, 1 against 4. The compare returns 1 when the
    // first is nearer and -1 when it is farther, so a sort by it puts farther records first.
    EXPECT_EQ(compare(&nearer, &farther), 1);
    EXPECT_EQ(compare(&farther, &nearer), -1);
    EXPECT_EQ(compare(&nearer, &nearer), 0);
}

// The display's own blend function of 2 and 3 must come back after the draws. During the draws,
// every entry uses 4 and 5 and arrives in the order added, whatever its depth.
TEST(AlphaBlendCacheUnsorted, ArrivalOrderAndRestoredBlend) {
    Nimb::Display display;
    display.SetAlphaBlendFunction(2, 3);
    RecordingMaterial material;
    auto* cache = new Nimb::AlphaBlendCacheUnsorted;
    EXPECT_EQ(cache->GetName(), "AlphaBlendCacheUnsorted");
    EXPECT_EQ(cache->GetPriority(), 55.0f);
    Chunk a(Triangle()), b(Triangle()), c(Triangle());
    const Nimb::Matrix4 near = At(0, 0, 1), far = At(0, 0, 900);
    cache->Add(&display, nullptr, &material, a.chunk, nullptr, &near);
    cache->Add(&display, nullptr, &material, b.chunk, nullptr, &far);
    cache->Add(&display, nullptr, &material, c.chunk, nullptr, &near);
    cache->RenderAll(&display, nullptr);
    ASSERT_EQ(material.drawn.size(), 3u);
    EXPECT_EQ(material.drawn[0].chunk, a.chunk);
    EXPECT_EQ(material.drawn[1].chunk, b.chunk);
    EXPECT_EQ(material.drawn[2].chunk, c.chunk);
    for (const Drawn& d : material.drawn)
        EXPECT_EQ(d.blendSource * 10 + d.blendDestination, 45);
    EXPECT_EQ(display.GetRenderState().blendSource, 2);
    EXPECT_EQ(display.GetRenderState().blendDestination, 3);
    // After the draws, blending is off and depth writes are on again.
    EXPECT_FALSE(display.GetRenderState().blend);
    EXPECT_TRUE(display.GetRenderState().depthWrite);

    // The entries stay until cleared.
    EXPECT_EQ(cache->GetCount(), 3u);
    cache->RenderAll(&display, nullptr);
    EXPECT_EQ(material.drawn.size(), 6u);
    cache->Reset();
    cache->RenderAll(&display, nullptr);
    EXPECT_EQ(material.drawn.size(), 6u);
    // The cache was made with new rather than through the Cache guard, so it is released by hand.
    cache->Release();
}

}  // namespace

namespace {

// Chunks made by the materials carry the kind the cache splits them by.
TEST(VelmarAlphaBlendCache, GeometryTypesMapToChunkKinds) {
    struct Row {
        Nimb::Material::GeometryType type;
        uint32_t kind;
    } rows[] = {{Nimb::Material::kIndexedTriangleList, Nimb::kChunkTriangles},
                {Nimb::Material::kType1, Nimb::kChunkTriangleStrip},
                {Nimb::Material::kType2, Nimb::kChunkTriangleFan},
                {Nimb::Material::kType3, Nimb::kChunkLines},
                {Nimb::Material::kType4, Nimb::kChunkLineStrip},
                {Nimb::Material::kType5, Nimb::kChunkPoints}};
    const Nimb::GeometryChunkCreateHint hint;
    // The default hint is used for every row. Only the bits under kChunkKindMask are compared.
    for (const Row& row : rows)
        EXPECT_EQ(Nimb::Material::MakeGeometryChunkFlags(row.type, hint) & Nimb::kChunkKindMask,
                  row.kind)
            << row.type;
}

}  // namespace

namespace {

// A material that queues another chunk while it is drawn.
class RequeuingMaterial : public RecordingMaterial {
public:
    void RenderChunk(Nimb::Display* display, Nimb::ViewPort* viewport, Nimb::GeometryChunk* chunk,
                     const Nimb::LightList* lights, const Nimb::Matrix4* matrix,
                     int pass) const override {
        // Records this draw first. Then it queues the pending chunk exactly once, clearing requeue
        // before the add, at depth 500 with the same matrix.
        RecordingMaterial::RenderChunk(display, viewport, chunk, lights, matrix, pass);
        if (requeue != nullptr) {
            Nimb::GeometryChunk* next = requeue;
            requeue = nullptr;
            cache->AddToBucket(this, next, nullptr, matrix, 500);
        }
    }
    VelmarAlphaBlendCache* cache = nullptr;
    mutable Nimb::GeometryChunk* requeue = nullptr;
};

// All 40 entries present when RenderAll starts are drawn. The chunk queued during the first draw
// stays in the cache and is drawn by the second RenderAll alone.
TEST(VelmarAlphaBlendCache, EntriesAddedWhileDrawingWaitForTheNextDraw) {
    Nimb::Display display;
    Cache cache;
    RequeuingMaterial material;
    Chunk first(Triangle()), second(Triangle());
    material.cache = cache.cache;
    material.requeue = second.chunk;
    const Nimb::Matrix4 m;
    for (int i = 0; i < 40; ++i)
        cache->AddToBucket(&material, first.chunk, nullptr, &m, 500);
    cache->RenderAll(&display, nullptr);
    EXPECT_EQ(material.drawn.size(), 40u);
    EXPECT_FALSE(cache->IsEmpty());
    cache->RenderAll(&display, nullptr);
    ASSERT_EQ(material.drawn.size(), 41u);
    EXPECT_EQ(material.drawn.back().chunk, second.chunk);
}

}  // namespace
