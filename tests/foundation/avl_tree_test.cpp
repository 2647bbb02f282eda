// Utils::GSIAVLTree balance codes, removal, in-order iteration and the stack bound.
#include "foundation/containers/avl_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

// Test node ordered by value. Compare yields -1, 0 or 1, the last two coming from the bool of
// value > other, so 3 against 5 gives -1 and 5 against 3 gives 1.
struct Key : Utils::GSIAVLNode {
    int value;
    explicit Key(int v) : value(v) {}
    int Compare(const GSIAVLNode& o) const override {
        int other = static_cast<const Key&>(o).value;
        return value < other ? -1 : value > other;
    }
};

// Casts any node back to Key, which holds only because every node these tests link is a Key.
int Value(const Utils::GSIAVLNode* n) { return static_cast<const Key*>(n)->value; }

// Height of the subtree; fails the test when a balance code is wrong.
int CheckedHeight(const Utils::GSIAVLNode* n) {
    if (!n)
        return 0;
    int l = CheckedHeight(n->left), r = CheckedHeight(n->right);
    // Expected code for the heights measured here: 0 when the left side is taller, 1 when both are
    // equal, 2 when the right is taller; heights 2 and 1 give 0.
    int code = l > r ? 0 : (l == r ? 1 : 2);
    EXPECT_EQ(n->balance, code) << "node " << Value(n);
    EXPECT_LE(std::abs(l - r), 1) << "node " << Value(n);
    // Only a parent and its direct children are compared, so a key misplaced deeper in a subtree
    // passes here; the in-order comparisons in the tests catch that case.
    if (n->left) {
        EXPECT_LT(Value(n->left), Value(n));
    }
    if (n->right) {
        EXPECT_GT(Value(n->right), Value(n));
    }
    // An empty subtree counts 0, so a leaf returns 1 and the root returns the tree height.
    return std::max(l, r) + 1;
}

// Begin returns nonzero when a first node exists and Next returns nonzero while another follows;
// Current is read only between them.
std::vector<int> InOrder(const Utils::GSIAVLTree& tree) {
    std::vector<int> v;
    Utils::GSIAVLTree::Iterator it;
    for (int more = it.Begin(tree); more; more = it.Next())
        v.push_back(Value(it.Current()));
    return v;
}

}  // namespace

// Ascending inserts 1, 2, 3 would form a right-leaning chain, which the third insert rebalances so
// that 2 becomes the root with equal sides.
TEST(AvlTree, SmallCasesFromTheBalanceRules) {
    Key k1(1), k2(2), k3(3);
    Utils::GSIAVLTree tree;
    for (Key* k : {&k1, &k2, &k3})
        ASSERT_TRUE(tree.Insert(k));
    EXPECT_EQ(tree.Root(), &k2);
    EXPECT_EQ(k2.balance, 1);
    Key again(2);
    // A distinct object carrying an existing value is refused, so the count stays 3.
    EXPECT_FALSE(tree.Insert(&again));
    EXPECT_EQ(tree.Count(), 3);
    // Remove takes a temporary probe and returns the linked node that matches it.
    EXPECT_EQ(tree.Remove(Key(2)), &k2);
    EXPECT_EQ(tree.Root(), &k1);  // the largest of the left subtree takes the place
    EXPECT_EQ(k1.right, &k3);
    EXPECT_EQ(tree.Remove(Key(9)), nullptr);
    EXPECT_EQ(tree.Count(), 2);
    EXPECT_EQ(tree.Find(Key(3)), &k3);
    EXPECT_EQ(tree.Find(Key(2)), nullptr);
    EXPECT_EQ(InOrder(tree), (std::vector<int>{1, 3}));

    // Double rotations in both directions.
    for (auto order : {std::vector<int>{3, 1, 2}, std::vector<int>{1, 3, 2}}) {
        // Orders 3 1 2 and 1 3 2 each need a double rotation to put 2 at the root. The tree links
        // the Key objects themselves, so the vector keeps them alive while the tree uses them.
        std::vector<std::unique_ptr<Key>> keys;
        Utils::GSIAVLTree t;
        for (int v : order) {
            keys.push_back(std::make_unique<Key>(v));
            t.Insert(keys.back().get());
        }
        EXPECT_EQ(Value(t.Root()), 2);
        CheckedHeight(t.Root());
    }
}

// A fixed seed makes the run repeatable; the std::set is the model that every tree answer is
// checked against.
TEST(AvlTree, RandomInsertsAndRemovesMatchAnOrderedSet) {
    std::mt19937 gen(1234);
    std::vector<std::unique_ptr<Key>> pool;
    for (int i = 0; i < 600; ++i)
        pool.push_back(std::make_unique<Key>(i));
    Utils::GSIAVLTree tree;
    std::set<int> model;
    for (int step = 0; step < 4000; ++step) {
        int v = static_cast<int>(gen() % 600);
        // Nonzero remainders, two values out of three, choose an insert; the rest choose a
        // removal.
        if (gen() % 3) {
            // Insert is called only for values the model lacks, so each pool node is linked at
            // most once.
            if (!model.count(v)) {
                ASSERT_TRUE(tree.Insert(pool[v].get()));
                model.insert(v);
            }
        } else {
            Utils::GSIAVLNode* removed = tree.Remove(Key(v));
            // Removing a value the model lacks must return nullptr.
            EXPECT_EQ(removed, model.count(v) ? pool[v].get() : nullptr);
            model.erase(v);
        }
        // The full recursive check runs every 200 steps and once more at the end, not after every
        // step.
        if (step % 200 == 0)
            CheckedHeight(tree.Root());
    }
    CheckedHeight(tree.Root());
    EXPECT_EQ(tree.Count(), static_cast<int>(model.size()));
    EXPECT_EQ(InOrder(tree), std::vector<int>(model.begin(), model.end()));
}

TEST(AvlTree, EmptyTreeIteratesNothing) {
    Utils::GSIAVLTree tree;
    Utils::GSIAVLTree::Iterator it;
    EXPECT_EQ(it.Begin(tree), 0);
    EXPECT_EQ(it.Current(), nullptr);
}

TEST(AvlTreeDeathTest, IteratorStackHasABoundCheck) {
    // A chain of 40 left children, as a tree built wrongly would be: the walk
    // must stop at the stack bound instead of writing past it.
    std::vector<std::unique_ptr<Key>> chain;
    // Builds keys 40 down to 1, each new key becoming the left child of the one before it, so
    // chain[0] heads a left chain of 40 nodes.
    for (int i = 40; i > 0; --i) {
        chain.push_back(std::make_unique<Key>(i));
        if (chain.size() > 1)
            chain[chain.size() - 2]->left = chain.back().get();
    }
    Utils::GSIAVLTree tree;
    ASSERT_TRUE(tree.Insert(chain.front().get()));
    // Linked again after Insert, so the root carries the whole chain, a depth that balanced
    // inserts would not produce.
    chain.front()->left = chain[1].get();
#ifndef NDEBUG
    // Debug builds expect Begin to stop with this assertion message; release builds expect Begin
    // to return 0 and the iterator to report that it is not complete.
    EXPECT_DEATH(
        {
            Utils::GSIAVLTree::Iterator it;
            it.Begin(tree);
        },
        "higher than the iterator stack");
#else
    Utils::GSIAVLTree::Iterator it;
    EXPECT_EQ(it.Begin(tree), 0);
    EXPECT_FALSE(it.Complete());
#endif
}
