// The spatial code's containers: VLArray growth, the memory chain and the
// point k-d tree's exact matches and lazy rebuilds.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "mesh/vl_array.h"
#include "mesh/vl_map_kdtree.h"
#include "mesh/vl_memory_chain.h"

namespace {

using Velmar::VLArray;
using Velmar::VLPointMap;

TEST(VLArray, GrowthWithStepZero) {
    struct Row {
        uint32_t from, to, capacity;
    } rows[] = {
        {100, 101, 112},        // step 100 / 8
        {8, 9, 12},             // step clamped up to 4
        {16000, 16001, 17024},  // step clamped down to 1024
        {10, 200, 200},         // a request beyond capacity + step is taken as it is
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.from);
        VLArray<int> a;
        a.Resize(row.from);
        a.ShrinkToFit();
        ASSERT_EQ(a.Capacity(), row.from);
        a.Resize(row.to);
        EXPECT_EQ(a.Capacity(), row.capacity);
        EXPECT_EQ(a.Count(), row.to);
    }
}

TEST(VLArray, GrowthStepResizeZeroFillAndRemove) {
    VLArray<int> a(1000);
    a.Push(7);
    EXPECT_EQ(a.Capacity(), 1000u);
    for (int i = 1; i < 5; ++i)
        a.Push(7 + i);
    // Shrinking lowers the count only; growing again zero-fills.
    a.Resize(2);
    EXPECT_EQ(a.Capacity(), 1000u);
    a.Resize(4);
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(a[3], 0);
    a.RemoveAt(0);
    ASSERT_EQ(a.Count(), 3u);
    EXPECT_EQ(a[0], 8);
    VLArray<int> b;
    b.Push(1);
    b.Append(a);
    EXPECT_EQ(b.Count(), 4u);
    EXPECT_EQ(b[1], 8);
    b.Resize(0);
    b.ShrinkToFit();
    EXPECT_EQ(b.Capacity(), 0u);
    EXPECT_EQ(b.Data(), nullptr);
    // Pushing an element of the array itself survives the reallocation.
    VLArray<int> c(1);
    c.Push(42);
    c.Push(c[0]);
    EXPECT_EQ(c[1], 42);
}

TEST(VLMemoryChain, FillsBlocksAndReusesThemAfterReset) {
    Velmar::VLMemoryChain chain(100, 20);
    std::set<void*> seen;
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(seen.insert(chain.Alloc()).second);
    EXPECT_EQ(chain.BlockCount(), 3u);  // five elements per block
    chain.Reset();
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(seen.count(chain.Alloc()));
    EXPECT_EQ(chain.BlockCount(), 3u);
}

TEST(VLMapKDTree, PointInsertedTwiceIsFoundTwice) {
    VLPointMap tree;
    const float p[3] = {1.5f, -2.0f, 3.25f};
    tree.Insert(10, p);
    tree.Insert(20, p);
    VLArray<int> results(10);
    ASSERT_EQ(tree.FindExact(p, results), 2u);
    std::multiset<int> values{results[0], results[1]};
    EXPECT_EQ(values, (std::multiset<int>{10, 20}));
}

TEST(VLMapKDTree, LastBitDifferenceDoesNotMatch) {
    for (int built = 0; built < 2; ++built) {
        SCOPED_TRACE(built ? "built part" : "unbuilt part");
        VLPointMap tree;
        const float p[3] = {1.0f, 2.0f, 3.0f};
        tree.Insert(1, p);
        for (int axis = 0; axis < 3; ++axis) {
            float q[3] = {p[0], p[1], p[2]};
            q[axis] = std::nextafter(q[axis], 10.0f);
            tree.Insert(2 + axis, q);
        }
        if (built)
            tree.Rebuild();
        VLArray<int> results;
        ASSERT_EQ(tree.FindExact(p, results), 1u);
        EXPECT_EQ(results[0], 1);
    }
}

TEST(VLMapKDTree, LazyRebuildPolicy) {
    VLPointMap tree;
    VLArray<int> results;
    float p[3] = {0, 0, 0};
    for (int i = 0; i < 10; ++i) {
        p[0] = float(i);
        tree.Insert(i, p);
    }
    tree.FindExact(p, results);
    EXPECT_EQ(tree.BuiltCount(), 0);  // 10 unbuilt are not yet enough
    p[0] = 10;
    tree.Insert(10, p);
    EXPECT_EQ(tree.BuiltCount(), 0);  // the policy waits for the query
    tree.FindExact(p, results);
    EXPECT_EQ(tree.BuiltCount(), 11);
    EXPECT_EQ(tree.UnbuiltCount(), 0);

    VLPointMap big;
    for (int i = 0; i < 8000; ++i) {
        p[0] = float(i);
        big.Insert(i, p);
    }
    big.FindExact(p, results);
    ASSERT_EQ(big.BuiltCount(), 8000);
    for (int i = 0; i < 1000; ++i) {
        p[1] = float(i + 1);
        big.Insert(8000 + i, p);
    }
    big.FindExact(p, results);
    EXPECT_EQ(big.BuiltCount(), 8000);  // 1000 unbuilt: no rebuild
    EXPECT_EQ(big.UnbuiltCount(), 1000);
    p[1] = -1;
    big.Insert(9000, p);
    big.FindExact(p, results);
    EXPECT_EQ(big.BuiltCount(), 9001);
    EXPECT_EQ(big.UnbuiltCount(), 0);
}

// Every point is found with exactly its values, across rebuilds, with many
// repeated coordinates on every axis (ties in the median selection).
TEST(VLMapKDTree, MatchesBruteForceOverRandomPoints) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coordinate(-4, 4);
    VLPointMap tree;
    std::map<std::vector<float>, std::multiset<int>> expected;
    VLArray<int> results;
    for (int i = 0; i < 3000; ++i) {
        std::vector<float> p = {float(coordinate(rng)) * 0.5f, float(coordinate(rng)),
                                float(coordinate(rng)) * 0.25f};
        tree.Insert(i, p.data());
        expected[p].insert(i);
        if (i % 97 == 0) {
            for (const auto& [point, values] : expected) {
                tree.FindExact(point.data(), results);
                std::multiset<int> got(results.Data(), results.Data() + results.Count());
                ASSERT_EQ(got, values) << "after " << i << " insertions";
            }
        }
    }
    const float absent[3] = {0.1f, 0, 0};
    EXPECT_EQ(tree.FindExact(absent, results), 0u);
    // A NaN coordinate never matches, not even itself, and breaks nothing.
    const float nan[3] = {std::nanf(""), 0, 0};
    tree.Insert(-1, nan);
    tree.Rebuild();
    EXPECT_EQ(tree.FindExact(nan, results), 0u);
    const float origin[3] = {0, 0, 0};
    EXPECT_EQ(tree.FindExact(origin, results), uint32_t(expected[{0, 0, 0}].size()));
}

}  // namespace
