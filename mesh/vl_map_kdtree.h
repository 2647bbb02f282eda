// VLMapKDTree: a k-d tree from points to values that answers exact-match
// queries (the box tree welds identical corners with it).
//
// The node array holds the balanced tree in its first builtCount entries
// (each range's median at its middle index, marked with its split axis) and
// the nodes inserted since the last rebuild after them, which queries scan in
// order. Rebuilds are lazy: the policy is applied before each query.
//
// Rebuild policy: -1 never, -2 always, -3 when more than 1000 nodes are
// unbuilt or, with more than 10 unbuilt, when the built part is smaller than
// eight times the unbuilt part; n >= 0 when more than n are unbuilt.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

#include "mesh/vl_array.h"
#include "mesh/vl_memory_chain.h"

namespace Velmar {

template <class Value, class Scalar, int Dims, int BlockNodes>
class VLMapKDTree {
public:
    static constexpr int kNeverRebuild = -1;
    static constexpr int kAlwaysRebuild = -2;
    static constexpr int kAutoRebuild = -3;
    static constexpr uint8_t kUnplaced = 255;

    struct Node {
        Scalar point[Dims];
        uint8_t axis;  // kUnplaced until a rebuild places the node
        Value value;
    };

    VLMapKDTree() : nodes_(BlockNodes), chain_(BlockNodes * sizeof(Node), sizeof(Node)) {}
    virtual ~VLMapKDTree() = default;
    VLMapKDTree(const VLMapKDTree&) = delete;
    VLMapKDTree& operator=(const VLMapKDTree&) = delete;

    void Insert(const Value& value, const Scalar point[Dims]) {
        Node* node = new (chain_.Alloc()) Node;
        for (int i = 0; i < Dims; ++i)
            node->point[i] = point[i];
        node->axis = kUnplaced;
        node->value = value;
        nodes_.Push(node);
        ++unbuiltCount_;
        if (!lazy_)
            ApplyPolicy();
    }

    // Puts into results the values of every node whose coordinates all equal
    // point; returns their number.
    uint32_t FindExact(const Scalar point[Dims], VLArray<Value>& results) {
        if (lazy_)
            ApplyPolicy();
        results.Clear();
        results_ = &results;
        for (int i = 0; i < Dims; ++i)
            queryPoint_[i] = point[i];
        if (builtCount_ > 0)
            SearchBuilt(0, builtCount_ - 1);
        for (uint32_t i = uint32_t(builtCount_); i < nodes_.Count(); ++i)
            if (Matches(*nodes_[i]))
                results.Push(nodes_[i]->value);
        results_ = nullptr;
        return results.Count();
    }

    void SetRebuildPolicy(int policy) { rebuildPolicy_ = policy; }
    void SetLazy(bool lazy) { lazy_ = lazy; }
    int BuiltCount() const { return builtCount_; }
    int UnbuiltCount() const { return unbuiltCount_; }
    uint32_t Count() const { return nodes_.Count(); }

    void Rebuild() {
        builtCount_ = int(nodes_.Count());
        unbuiltCount_ = 0;
        if (builtCount_ > 0)
            BuildRange(0, builtCount_ - 1);
    }

private:
    bool NeedsRebuild() const {
        switch (rebuildPolicy_) {
        case kNeverRebuild:
            return false;
        case kAlwaysRebuild:
            return true;
        case kAutoRebuild:
            return unbuiltCount_ > 1000 ||
                   (unbuiltCount_ > 10 && int64_t(builtCount_) < 8 * int64_t(unbuiltCount_));
        default:
            return unbuiltCount_ > rebuildPolicy_;
        }
    }
    void ApplyPolicy() {
        if (NeedsRebuild())
            Rebuild();
    }

    bool Matches(const Node& node) const {
        for (int i = 0; i < Dims; ++i)
            if (!(node.point[i] == queryPoint_[i]))
                return false;
        return true;
    }

    // The search descends toward the smaller side first and loops on the
    // larger; its depth is that of the balanced tree.
    void SearchBuilt(int lo, int hi) {
        while (lo <= hi) {
            const int mid = lo + (hi - lo) / 2;
            const Node& node = *nodes_[uint32_t(mid)];
            const Scalar diff = queryPoint_[node.axis] - node.point[node.axis];
            if (diff < 0) {
                hi = mid - 1;
            } else if (diff > 0) {
                lo = mid + 1;
            } else {
                // Equal, or unordered (a NaN coordinate): both sides may hold
                // matches.
                if (Matches(node))
                    results_->Push(node.value);
                SearchBuilt(lo, mid - 1);
                lo = mid + 1;
            }
        }
    }

    // A total order on the scalars in which NaNs sort to the ends, so that
    // a point with a NaN coordinate cannot break the median selection.
    static auto Key(Scalar s) {
        if constexpr (std::is_same_v<Scalar, float>) {
            const uint32_t u = std::bit_cast<uint32_t>(s);
            return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
        } else {
            return s;
        }
    }

    void BuildRange(int lo, int hi) {
        while (hi > lo) {
            Scalar min[Dims], max[Dims];
            for (int i = 0; i < Dims; ++i) {
                min[i] = std::numeric_limits<Scalar>::max();
                max[i] = std::numeric_limits<Scalar>::lowest();
            }
            for (int k = lo; k <= hi; ++k)
                for (int i = 0; i < Dims; ++i) {
                    const Scalar v = nodes_[uint32_t(k)]->point[i];
                    min[i] = std::min(min[i], v);
                    max[i] = std::max(max[i], v);
                }
            // Largest extent; ties keep the lower axis.
            int axis = 0;
            for (int i = 1; i < Dims; ++i)
                if (max[i] - min[i] > max[axis] - min[axis])
                    axis = i;
            const int mid = lo + (hi - lo) / 2;
            Node** base = nodes_.Data();
            std::nth_element(base + lo, base + mid, base + hi + 1,
                             [axis](const Node* a, const Node* b) {
                                 return Key(a->point[axis]) < Key(b->point[axis]);
                             });
            base[mid]->axis = uint8_t(axis);
            BuildRange(lo, mid - 1);
            lo = mid + 1;
        }
        if (hi == lo)
            nodes_[uint32_t(lo)]->axis = 0;
    }

    VLArray<Node*> nodes_;
    VLMemoryChain chain_;
    int builtCount_ = 0;
    int unbuiltCount_ = 0;
    int rebuildPolicy_ = kAutoRebuild;
    bool lazy_ = true;
    VLArray<Value>* results_ = nullptr;
    Scalar queryPoint_[Dims] = {};
};

using VLPointMap = VLMapKDTree<int, float, 3, 4000>;
static_assert(sizeof(VLPointMap::Node) == 20);

}  // namespace Velmar
