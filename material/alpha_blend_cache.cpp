// The sorted and the unsorted alpha-blend cache.
#include "material/alpha_blend_cache.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "engine/geometry_chunk.h"
#include "engine/material.h"
#include "engine/vector_math.h"

namespace Nimb {

namespace {

// Blend factors while entries are drawn, and the display's defaults after.
constexpr int kBlendSource = 4;
constexpr int kBlendDestination = 5;
// EndStates writes these fixed factors back. It does not save and restore what the display held
// before, as AlphaBlendCacheUnsorted does.
constexpr int kDefaultSource = 1;
constexpr int kDefaultDestination = 0;

// How a chunk kind's indices form primitives.
struct KindLayout {
    uint32_t kind;
    int vertices;  // per primitive
    int step;      // index positions from one primitive to the next
    int drawn;     // primitive kind drawn
};
// LayoutOf searches this table in order. A strip or fan moves one index per primitive (step 1) but
// draws as a list, because SortPrimitives writes each primitive's vertices out separately.
constexpr KindLayout kLayouts[] = {
    {kChunkPoints, 1, 1, kPrimitivePointList},
    {kChunkLines, 2, 2, kPrimitiveLineList},
    {kChunkLineStrip, 2, 1, kPrimitiveLineList},
    {kChunkTriangles, 3, 3, kPrimitiveTriangleList},
    {kChunkTriangleStrip, 3, 1, kPrimitiveTriangleList},
    {kChunkTriangleFan, 3, 1, kPrimitiveTriangleList},
};

const KindLayout* LayoutOf(uint32_t kind) {
    for (const KindLayout& layout : kLayouts)
        if (layout.kind == kind)
            return &layout;
    // For a kind not in the table, SortPrimitives leaves the node marked sorted with no
    // primitives, and RenderAll then draws nothing for it.
    return nullptr;
}

// The primitives the indices hold. A strip or fan needs 3 indices for its
// first triangle, a line strip 2; a list never claims more than its indices.
int PrimitivesOf(const KindLayout& layout, int indexCount, const GeometryChunk& chunk) {
    if (layout.kind == kChunkTriangles)
        return std::min(int(std::min<uint32_t>(chunk.GetNumFaces(), 0x7FFFFFFF)), indexCount / 3);
    if (layout.step == 1)
        return std::max(0, indexCount - (layout.vertices - 1));
    // Only lines reach this case: 7 indices give 3 lines, and the odd index is ignored.
    return indexCount / layout.vertices;
}

}  // namespace

// ---- sorted cache

VelmarAlphaBlendCache::VelmarAlphaBlendCache() : AlphaBlendCache(0) {
    // This makes room for the first set of buckets; Enter adds further sets above it.
    buckets_.resize(kBucketCount);
    Clear();
}

VelmarAlphaBlendCache::~VelmarAlphaBlendCache() = default;

int VelmarAlphaBlendCache::BucketOf(float depth) {
    // The scale is 0.2 per unit, so each bucket spans 5 units: a depth of 12.3 scales to 2.46 and
    // lands in bucket 2.
    const float scaled = float(double(kBucketCount) / 1000.0) * depth;
    // Compared before the conversion: NaN and huge depths must not reach it.
    if (!(scaled >= 1.0f))
        return 0;
    // Depths of 995 and up, infinity included, share the last bucket. Depths below 5, negatives
    // and NaN all share bucket 0.
    if (scaled >= float(kBucketCount - 1))
        return kBucketCount - 1;
    return int(scaled);
}

// A freed node is reused if there is one. Otherwise a new node is made and nodes_ owns it until
// the cache is destroyed, so node pointers in buckets and in free_ stay valid.
VelmarAlphaBlendCache::Node* VelmarAlphaBlendCache::TakeNode() {
    if (!free_.empty()) {
        Node* node = free_.back();
        free_.pop_back();
        return node;
    }
    nodes_.push_back(std::make_unique<Node>());
    return nodes_.back().get();
}

// Every node goes back to free_. Fields other than the index list and sorted keep stale values
// until AddToBucket overwrites them.
void VelmarAlphaBlendCache::ClearBucket(Bucket& bucket) {
    for (Node* node : bucket) {
        // The index list keeps its room for the node's next use.
        node->indices.clear();
        node->sorted = false;
        free_.push_back(node);
    }
    bucket.clear();
}

void VelmarAlphaBlendCache::Clear() {
    // Only the current set of buckets is emptied; outer sets below windowStart_ keep their
    // entries.
    for (int b = 0; b < kBucketCount; ++b)
        ClearBucket(buckets_[std::size_t(windowStart_ + b)]);
}

bool VelmarAlphaBlendCache::IsEmpty() const {
    // Like Clear, this looks only at the current set.
    for (int b = 0; b < kBucketCount; ++b)
        if (!buckets_[std::size_t(windowStart_ + b)].empty())
            return false;
    return true;
}

void VelmarAlphaBlendCache::SetFarDistance(float distance) {
    farDistance_ = distance;
    // The value is truncated to the 5-unit bucket width BucketOf uses: 250 gives 50, and 252 gives
    // 50.4 and so 50.
    farBucket_ = int(distance * 0.2f);
}

void VelmarAlphaBlendCache::Add(Display*, ViewPort*, const Material* material, GeometryChunk* chunk,
                                const LightList* lights, const Matrix4* matrix) {
    // The depth is the length of the matrix's translation (elements 12 to 14). Without a matrix
    // the entry counts as depth 0, the nearest bucket.
    const float depth =
        matrix != nullptr ? VectorLength({(*matrix)[12], (*matrix)[13], (*matrix)[14]}) : 0.0f;
    AddToBucket(material, chunk, lights, matrix, depth);
}

void VelmarAlphaBlendCache::AddToBucket(const Material* material, GeometryChunk* chunk,
                                        const LightList* lights, const Matrix4* matrix,
                                        float depth) {
    // An entry missing a chunk or a material is dropped without any record.
    if (chunk == nullptr || material == nullptr)
        return;
    const int b = BucketOf(depth);
    Node* node = TakeNode();
    node->chunk = chunk;
    node->material = material;
    node->lights = lights;
    node->matrix = matrix;
    node->depth = depth;
    node->indices.clear();
    node->sorted = false;
    // These are whole-chunk values; SortPrimitives replaces both when the node gets sorted.
    node->primitiveCount = int(std::min<uint32_t>(chunk->GetNumFaces(), 0x7FFFFFFF));
    node->primitiveKind = GeometryChunk::primitiveLookup[chunk->GetFlags() & kChunkKindMask];
    // Only buckets 0 to 69, which hold depths below 350, get a per-primitive sort. Farther entries
    // draw their whole chunk.
    if (b < kSortLimit)
        SortPrimitives(*node);
    // The bucket keeps arrival order; Order sorts it by depth only when it is drawn or listed.
    buckets_[std::size_t(windowStart_ + b)].push_back(node);
}

// The result is negative when a is farther. For records at 9 and 4 with a = 9 it returns -1, so
// the sort below puts the farther record first. Equal distances give 0.
int VelmarAlphaBlendCache::ComparePrimitives(const void* a, const void* b) {
    const float da = static_cast<const SortRecord*>(a)->distance;
    const float db = static_cast<const SortRecord*>(b)->distance;
    if (db > da)
        return 1;
    if (db < da)
        return -1;
    return 0;
}

void VelmarAlphaBlendCache::SortPrimitives(Node& node) {
    GeometryChunk& chunk = *node.chunk;
    node.sorted = true;
    node.indices.clear();
    const KindLayout* layout = LayoutOf(chunk.GetFlags() & kChunkKindMask);
    const uint16_t* indices = chunk.GetIndexArray();
    // With no index array the count is 0. Otherwise it is the smaller of the used and allocated
    // index counts, clamped to int range.
    const int indexCount =
        indices ? int(std::min({chunk.GetNumIndices(), chunk.GetMaxIndices(), 0x7FFFFFFFu})) : 0;
    if (layout == nullptr || indexCount == 0) {
        node.primitiveCount = 0;
        return;
    }
    // Strips and fans are rewritten one primitive at a time, so they draw as lists.
    node.primitiveKind = layout->drawn;
    const int n = PrimitivesOf(*layout, indexCount, chunk);
    // scratch_ only grows and is shared by every sort; only its first n records belong to this
    // node.
    if (scratch_.size() < std::size_t(n))
        scratch_.resize(std::size_t(n));

    // Distances are measured in the chunk's object space from the eye moved into it, or from the
    // origin when there is no matrix.
    const Vector3 eye = node.matrix ? EyeInObjectSpace(*node.matrix) : Vector3{};
    const VertexItemPtr positions = chunk.GetVector3Array(kItemPosition, 0);
    const auto* base = static_cast<const uint8_t*>(positions.pointer);
    const uint32_t vertexCount = chunk.GetNumVertices();
    const bool fan = layout->kind == kChunkTriangleFan;
    auto indexAt = [&](int i, int v) {
        // A fan's triangles all start at index 0.
        const int position = fan ? (v == 0 ? 0 : i + v) : i * layout->step + v;
        assert(position < indexCount);
        return indices[position];
    };
    for (int i = 0; i < n; ++i) {
        float centre[3] = {0, 0, 0};
        for (int v = 0; v < layout->vertices; ++v) {
            const uint16_t index = indexAt(i, v);
            // An index past the vertices adds nothing rather than reading past them.
            if (base == nullptr || index >= vertexCount)
                continue;
            float p[3];
            std::memcpy(p, base + std::size_t(index) * positions.stride, sizeof p);
            for (int c = 0; c < 3; ++c)
                centre[c] += p[c];
        }
        const float dx = centre[0] / float(layout->vertices) - eye.x;
        const float dy = centre[1] / float(layout->vertices) - eye.y;
        const float dz = centre[2] / float(layout->vertices) - eye.z;
        // The distance is squared: ordering needs no square root, and the node depth below
        // inherits the square.
        scratch_[std::size_t(i)] = {i, dx * dx + dy * dy + dz * dz};
    }
    // The sort puts the farthest first. std::sort is not stable, so records at equal distance have
    // no set order.
    std::sort(scratch_.begin(), scratch_.begin() + n, [](const SortRecord& a, const SortRecord& b) {
        return ComparePrimitives(&a, &b) < 0;
    });
    if (n > 0)
        node.depth = (scratch_[0].distance + scratch_[std::size_t(n - 1)].distance) * 0.5f;

    node.indices.reserve(std::size_t(n) * std::size_t(layout->vertices));
    for (int k = 0; k < n; ++k) {
        const int i = scratch_[std::size_t(k)].primitive;
        // Odd triangles of a strip turn the other way; swapping their first
        // two vertices keeps every triangle's winding as a list.
        const bool swap = layout->kind == kChunkTriangleStrip && (i & 1) != 0;
        for (int v = 0; v < layout->vertices; ++v)
            node.indices.push_back(indexAt(i, swap && v < 2 ? 1 - v : v));
    }
    node.primitiveCount = n;
}

void VelmarAlphaBlendCache::Order(Bucket& bucket) const {
    // Stable, so reversed the later of two equal depths comes first.
    std::stable_sort(bucket.begin(), bucket.end(),
                     [](const Node* a, const Node* b) { return a->depth < b->depth; });
}

std::vector<const VelmarAlphaBlendCache::Node*> VelmarAlphaBlendCache::BucketEntries(int b) const {
    // A copy is ordered, so the stored bucket keeps its arrival order.
    Bucket copy = buckets_[std::size_t(windowStart_ + b)];
    Order(copy);
    return {copy.rbegin(), copy.rend()};
}

void VelmarAlphaBlendCache::BeginStates(Display* display) {
    // The blend function is not set here; RenderAll sets it before each entry.
    display->SetAlphaTestMode(false);
    display->SetAlphaBlendMode(true);
    display->SetDepthWriteMode(false);
}

void VelmarAlphaBlendCache::EndStates(Display* display) {
    display->SetAlphaBlendFunction(kDefaultSource, kDefaultDestination);
    display->SetAlphaBlendMode(false);
    display->SetAlphaTestMode(false);
    display->SetDepthWriteMode(true);
}

void VelmarAlphaBlendCache::RenderAll(Display* display, ViewPort* viewport) {
    BeginStates(display);
    // Buckets run from the last down to bucket 0, that is, far to near.
    for (int b = kBucketCount - 1; b >= 0; --b) {
        // Drawn from a list of its own: an entry added while drawing waits
        // for the next draw instead of moving the bucket under the loop.
        Bucket& bucket = drawing_;
        // drawing_ is empty at this point because ClearBucket emptied it after the previous
        // bucket. The swap leaves the stored bucket empty for new entries.
        bucket.swap(buckets_[std::size_t(windowStart_ + b)]);
        Order(bucket);
        for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
            const Node& node = **it;
            // The factors are reapplied before each entry, so every entry starts from the cache's
            // factors whatever the previous draw left.
            display->SetAlphaBlendFunction(kBlendSource, kBlendDestination);
            // An unsorted node draws its whole chunk. A sorted node draws its own index list, or
            // nothing when it has no primitives.
            if (!node.sorted)
                node.material->RenderChunk(display, viewport, node.chunk, node.lights, node.matrix,
                                           -1);
            else if (node.primitiveCount > 0)
                node.material->RenderPrimitives(display, viewport, node.chunk, node.lights,
                                                node.matrix, unsigned(node.indices.size()),
                                                node.indices.data(), unsigned(node.primitiveCount),
                                                node.primitiveKind, -1);
        }
        ClearBucket(bucket);
    }
    EndStates(display);
}

void VelmarAlphaBlendCache::Enter(Display*, ViewPort*, bool nested) {
    if (!nested)
        return;
    // A nested view moves up by one set of 200 buckets. buckets_ grows only the first time that
    // depth is reached, and Clear empties the set, dropping entries left there earlier.
    windowStart_ += kBucketCount;
    if (std::size_t(windowStart_) >= buckets_.size())
        buckets_.resize(buckets_.size() + kBucketCount);
    Clear();
}

void VelmarAlphaBlendCache::Leave(Display* display, ViewPort* viewport, bool nested) {
    // Without a matching Enter there is no outer set to return to.
    if (!nested || windowStart_ == 0)
        return;
    // The nested set is drawn before the window returns to the outer set, whose entries stay for
    // the outer RenderAll.
    RenderAll(display, viewport);
    windowStart_ -= kBucketCount;
}

// ---- unsorted cache

AlphaBlendCacheUnsorted::AlphaBlendCacheUnsorted()
    : RenderingCache(kAlphaBlendCacheUnsortedID, "AlphaBlendCacheUnsorted", kPriority) {}

void AlphaBlendCacheUnsorted::Clear() {
    chunks_.clear();
    materials_.clear();
    matrices_.clear();
    lights_.clear();
}

void AlphaBlendCacheUnsorted::Add(Display*, ViewPort*, const Material* material,
                                  GeometryChunk* chunk, const LightList* lights,
                                  const Matrix4* matrix) {
    if (material == nullptr || chunk == nullptr)
        return;
    // The four arrays run in parallel, with one entry at the same index in each.
    chunks_.push_back(chunk);
    materials_.push_back(material);
    matrices_.push_back(matrix);
    lights_.push_back(lights);
}

void AlphaBlendCacheUnsorted::BeginStates(Display* display) {
    // The current factors are saved so EndStates can put back what the display had.
    savedSource_ = display->GetRenderState().blendSource;
    savedDestination_ = display->GetRenderState().blendDestination;
    display->SetAlphaBlendFunction(kSource, kDestination);
    display->SetAlphaTestMode(false);
    display->SetAlphaBlendMode(true);
    display->SetDepthWriteMode(false);
}

void AlphaBlendCacheUnsorted::EndStates(Display* display) {
    display->SetAlphaBlendFunction(savedSource_, savedDestination_);
    display->SetAlphaBlendMode(false);
    display->SetAlphaTestMode(false);
    display->SetDepthWriteMode(true);
}

void AlphaBlendCacheUnsorted::RenderAll(Display* display, ViewPort* viewport) {
    BeginStates(display);
    // Entries draw in arrival order. RenderAll does not empty the arrays, so they draw again on
    // each call until Clear or Reset.
    for (std::size_t i = 0; i < chunks_.size(); ++i)
        materials_[i]->RenderChunk(display, viewport, chunks_[i], lights_[i], matrices_[i], -1);
    EndStates(display);
}

}  // namespace Nimb
