// The program's two alpha-blend caches.
//
// Nimb::VelmarAlphaBlendCache sorts entries back to front: the distance of
// an entry (the length of its matrix's translation) picks one of 200 buckets
// of 5 units each (beyond 1000: the last); within a bucket entries are kept
// by depth and drawn largest first, the later of two equal depths first. A
// chunk in the nearest 70 buckets (below 350) also has its own primitives
// sorted farthest first into an index list of its own. Nested views (Enter
// and Leave with nested set) collect into a fresh set of 200 buckets above
// the current one and are drawn when they are left.
//
// Nimb::AlphaBlendCacheUnsorted keeps entries in arrival order and draws
// them in that order, keeping them until cleared.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/rendering_cache.h"

namespace Nimb {

class VelmarAlphaBlendCache : public AlphaBlendCache {
public:
    static constexpr int kBucketCount = 200;
    static constexpr int kSortLimit = 70;

    // One entry, recycled between frames with the index list it owns.
    struct Node {
        GeometryChunk* chunk = nullptr;
        const Material* material = nullptr;
        const LightList* lights = nullptr;
        const Matrix4* matrix = nullptr;
        std::vector<uint16_t> indices;
        bool sorted = false;  // indices hold the sorted primitives
        int primitiveCount = 0;
        int primitiveKind = 0;
        float depth = 0;
    };
    // One primitive of a per-primitive sort.
    struct SortRecord {
        int primitive;
        float distance;
    };

    VelmarAlphaBlendCache();
    ~VelmarAlphaBlendCache() override;

    void Clear() override;
    void Reset() override {}
    void RenderAll(Display* display, ViewPort* viewport) override;
    void Enter(Display* display, ViewPort* viewport, bool nested) override;
    void Leave(Display* display, ViewPort* viewport, bool nested) override;
    bool IsEmpty() const override;
    void Add(Display* display, ViewPort* viewport, const Material* material, GeometryChunk* chunk,
             const LightList* lights, const Matrix4* matrix) override;
    void SetFarDistance(float distance) override;
    CompareFunction GetCompareFunction() const override { return &ComparePrimitives; }
    void BeginStates(Display* display) override;
    void EndStates(Display* display) override;

    void AddToBucket(const Material* material, GeometryChunk* chunk, const LightList* lights,
                     const Matrix4* matrix, float depth);
    // The bucket of a distance, 0 to 199.
    static int BucketOf(float depth);
    // Sorts the chunk's primitives farthest first into the node's index list.
    void SortPrimitives(Node& node);
    // qsort comparison: the farther record first.
    static int ComparePrimitives(const void* a, const void* b);

    std::size_t GetNumBuckets() const { return buckets_.size(); }
    int GetWindowStart() const { return windowStart_; }
    // The entries of bucket b of the current set in drawing order.
    std::vector<const Node*> BucketEntries(int b) const;
    float GetFarDistance() const { return farDistance_; }
    int GetFarBucket() const { return farBucket_; }

private:
    // Entries in insertion order; drawn by depth, the later of equal first.
    using Bucket = std::vector<Node*>;

    Node* TakeNode();
    void ClearBucket(Bucket& bucket);
    void Order(Bucket& bucket) const;

    std::vector<Bucket> buckets_;
    Bucket drawing_;  // the bucket being drawn
    int windowStart_ = 0;
    float depthRange_ = 1000.0f;
    float farDistance_ = 250.0f;
    int farBucket_ = 50;
    std::vector<std::unique_ptr<Node>> nodes_;  // every node made
    std::vector<Node*> free_;
    std::vector<SortRecord> scratch_;
};

class AlphaBlendCacheUnsorted : public RenderingCache {
public:
    static constexpr float kPriority = 55.0f;
    // The blend factors entries are drawn with.
    static constexpr int kSource = 4;
    static constexpr int kDestination = 5;

    AlphaBlendCacheUnsorted();

    void Clear() override;
    void Reset() override { Clear(); }
    void RenderAll(Display* display, ViewPort* viewport) override;
    void Add(Display* display, ViewPort* viewport, const Material* material, GeometryChunk* chunk,
             const LightList* lights, const Matrix4* matrix);
    void BeginStates(Display* display);
    void EndStates(Display* display);
    std::size_t GetCount() const { return chunks_.size(); }

private:
    std::vector<GeometryChunk*> chunks_;
    std::vector<const Material*> materials_;
    std::vector<const Matrix4*> matrices_;
    std::vector<const LightList*> lights_;
    int savedSource_ = 1;
    int savedDestination_ = 0;
};

}  // namespace Nimb
