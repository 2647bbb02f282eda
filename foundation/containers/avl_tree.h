// Utils::GSIAVLTree: an intrusive AVL tree of nodes that order themselves
// through Compare; the tree does not own its nodes. The iterator walks in
// ascending order with a fixed stack, which bounds the tree height it serves.
#pragma once

#include <cstdint>

namespace Utils {

class GSIAVLNode {
public:
    // Balance codes.
    static constexpr uint8_t kLeftHigher = 0;
    static constexpr uint8_t kBalanced = 1;
    static constexpr uint8_t kRightHigher = 2;

    virtual ~GSIAVLNode() = default;
    // Below 0, 0 or above 0 as this node orders before, equal to or after the other.
    virtual int Compare(const GSIAVLNode& other) const = 0;

    uint8_t balance = kBalanced;
    GSIAVLNode* left = nullptr;
    GSIAVLNode* right = nullptr;
};

class GSIAVLTree {
public:
    class Iterator {
    public:
        static constexpr int kStackSize = 32;

        // Positions at the smallest node; returns whether there is one.
        int Begin(const GSIAVLTree& tree);
        GSIAVLNode* Current() const { return depth_ > 0 ? stack_[depth_ - 1].node : nullptr; }
        // 1 when a next node became current, 0 at the end.
        int Next();
        // False once the tree was too high for the stack (the walk then stops).
        bool Complete() const { return !overflowed_; }

    private:
        struct Entry {
            GSIAVLNode* node;
            int state;
        };
        bool Push(GSIAVLNode* node, int state);
        bool PushLeftSpine(GSIAVLNode* node);

        Entry stack_[kStackSize];
        int depth_ = 0;
        bool running_ = false;
        bool overflowed_ = false;
    };

    GSIAVLTree() = default;
    GSIAVLTree(const GSIAVLTree&) = delete;
    GSIAVLTree& operator=(const GSIAVLTree&) = delete;
    virtual ~GSIAVLTree() = default;

    GSIAVLNode* Find(const GSIAVLNode& key) const;
    // False when a node equal to it is present.
    bool Insert(GSIAVLNode* node);
    // The removed node, null when none equals the key.
    GSIAVLNode* Remove(const GSIAVLNode& key);

    GSIAVLNode* Root() const { return root_; }
    int Count() const { return count_; }

private:
    GSIAVLNode* root_ = nullptr;
    int count_ = 0;
};

}  // namespace Utils
