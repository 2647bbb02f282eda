// Utils::GSIAVLTree insertion and removal with balance codes, and the in-order iterator.
#include "foundation/containers/avl_tree.h"

#include <cassert>

namespace Utils {

namespace {

using Node = GSIAVLNode;
// Nodes store which side is one level higher, never heights, so every change is tracked through
// these three codes.
constexpr uint8_t L = GSIAVLNode::kLeftHigher;
constexpr uint8_t B = GSIAVLNode::kBalanced;
constexpr uint8_t R = GSIAVLNode::kRightHigher;

// The left side of p is two higher: rotate. Returns whether the height
// shrank compared with before the side grew (always for an insert).
bool RotateLeftHeavy(Node*& p) {
    Node* l = p->left;
    // When the left child is not right-heavy, a single rotation lifts l above p, and p takes l's
    // right subtree as its new left.
    if (l->balance != R) {
        p->left = l->right;
        l->right = p;
        // A left-heavy child leaves both nodes balanced, and the subtree ends one level lower than
        // when its left side was two higher.
        if (l->balance == L) {
            p->balance = l->balance = B;
            p = l;
            return true;
        }
        // Only after a removal: the left child was balanced.
        p->balance = L;
        l->balance = R;
        p = l;
        return false;
    }
    // When the left child is right-heavy, a double rotation lifts l's right child g above both.
    // g's old balance decides which node leans: if g was left-heavy, p becomes right-heavy and l
    // balanced.
    Node* g = l->right;
    l->right = g->left;
    g->left = l;
    p->left = g->right;
    g->right = p;
    p->balance = g->balance == L ? R : B;
    l->balance = g->balance == R ? L : B;
    g->balance = B;
    p = g;
    return true;
}

// Mirror of RotateLeftHeavy for a right side that is two higher, with the same return meaning.
bool RotateRightHeavy(Node*& p) {
    Node* r = p->right;
    if (r->balance != L) {
        p->right = r->left;
        r->left = p;
        if (r->balance == R) {
            p->balance = r->balance = B;
            p = r;
            return true;
        }
        p->balance = R;
        r->balance = L;
        p = r;
        return false;
    }
    Node* g = r->left;
    r->left = g->right;
    g->right = r;
    p->right = g->left;
    g->left = p;
    p->balance = g->balance == R ? L : B;
    r->balance = g->balance == L ? R : B;
    g->balance = B;
    p = g;
    return true;
}

// Returns false for a duplicate; `grew` tells whether the subtree got higher.
bool InsertAt(Node*& p, Node* n, bool& grew) {
    // The empty slot takes the node, and its links and balance are reset so a reused node brings
    // no stale children.
    if (!p) {
        n->left = n->right = nullptr;
        n->balance = B;
        p = n;
        grew = true;
        return true;
    }
    int c = n->Compare(*p);
    // A duplicate leaves the tree unchanged, and each caller up the recursion returns false at
    // once.
    if (c == 0) {
        grew = false;
        return false;
    }
    if (c < 0) {
        if (!InsertAt(p->left, n, grew))
            return false;
        // After the left side grows, a right-heavy node becomes balanced and the growth stops. A
        // balanced node leans left and passes the growth up. A left-heavy node is rotated, which
        // restores its old height.
        if (grew) {
            if (p->balance == R) {
                p->balance = B;
                grew = false;
            } else if (p->balance == B) {
                p->balance = L;
            } else {
                RotateLeftHeavy(p);
                grew = false;
            }
        }
    } else {
        if (!InsertAt(p->right, n, grew))
            return false;
        if (grew) {
            if (p->balance == L) {
                p->balance = B;
                grew = false;
            } else if (p->balance == B) {
                p->balance = R;
            } else {
                RotateRightHeavy(p);
                grew = false;
            }
        }
    }
    return true;
}

// The left side of p got shorter; `shrank` tells whether p's subtree did.
void LeftShrank(Node*& p, bool& shrank) {
    // If the node was left-heavy, it becomes balanced and stays one lower, so shrank remains true.
    // A balanced node leans right and keeps its height. A right-heavy node is rotated, and the
    // rotation reports whether the height dropped.
    if (p->balance == L) {
        p->balance = B;
    } else if (p->balance == B) {
        p->balance = R;
        shrank = false;
    } else {
        shrank = RotateRightHeavy(p);
    }
}

void RightShrank(Node*& p, bool& shrank) {
    if (p->balance == R) {
        p->balance = B;
    } else if (p->balance == B) {
        p->balance = L;
        shrank = false;
    } else {
        shrank = RotateLeftHeavy(p);
    }
}

// Detaches the rightmost node, puts its left child in its slot, and rebalances each ancestor on
// the way back up.
Node* UnlinkMax(Node*& p, bool& shrank) {
    if (p->right) {
        Node* m = UnlinkMax(p->right, shrank);
        if (shrank)
            RightShrank(p, shrank);
        return m;
    }
    Node* m = p;
    p = p->left;
    shrank = true;
    return m;
}

Node* UnlinkMin(Node*& p, bool& shrank) {
    if (p->left) {
        Node* m = UnlinkMin(p->left, shrank);
        if (shrank)
            LeftShrank(p, shrank);
        return m;
    }
    Node* m = p;
    p = p->right;
    shrank = true;
    return m;
}

Node* RemoveAt(Node*& p, const Node& key, bool& shrank) {
    // A missing key returns null with shrank false, so no ancestor rebalances.
    if (!p) {
        shrank = false;
        return nullptr;
    }
    int c = key.Compare(*p);
    if (c < 0) {
        Node* x = RemoveAt(p->left, key, shrank);
        if (x && shrank)
            LeftShrank(p, shrank);
        return x;
    }
    if (c > 0) {
        Node* x = RemoveAt(p->right, key, shrank);
        if (x && shrank)
            RightShrank(p, shrank);
        return x;
    }
    // A removed node with a left subtree is replaced by its in-order predecessor, otherwise by its
    // successor, which keeps the order. The replacement takes over x's links and balance, and the
    // side it came from is treated as shrunk.
    Node* x = p;
    if (x->left) {
        Node* y = UnlinkMax(x->left, shrank);
        y->left = x->left;
        y->right = x->right;
        y->balance = x->balance;
        p = y;
        if (shrank)
            LeftShrank(p, shrank);
    } else if (x->right) {
        Node* y = UnlinkMin(x->right, shrank);
        y->left = x->left;
        y->right = x->right;
        y->balance = x->balance;
        p = y;
        if (shrank)
            RightShrank(p, shrank);
    } else {
        p = nullptr;
        shrank = true;
    }
    // Clears the removed node's links so it can be inserted again.
    x->left = x->right = nullptr;
    x->balance = B;
    return x;
}

}  // namespace

GSIAVLNode* GSIAVLTree::Find(const GSIAVLNode& key) const {
    Node* p = root_;
    while (p) {
        // This compares p against key, the reverse of InsertAt, so c < 0 means p orders first and
        // the search goes right.
        int c = p->Compare(key);
        if (c == 0)
            return p;
        p = c < 0 ? p->right : p->left;
    }
    return nullptr;
}

bool GSIAVLTree::Insert(GSIAVLNode* node) {
    // root_ is written and count_ raised only after an insert succeeds; rotations may change which
    // node is the root.
    Node* root = root_;
    bool grew = false;
    if (!InsertAt(root, node, grew))
        return false;
    root_ = root;
    ++count_;
    return true;
}

GSIAVLNode* GSIAVLTree::Remove(const GSIAVLNode& key) {
    bool shrank = false;
    Node* x = RemoveAt(root_, key, shrank);
    if (x)
        --count_;
    return x;
}

bool GSIAVLTree::Iterator::Push(GSIAVLNode* node, int state) {
    // A tree higher than the stack cannot be walked; stop instead of overrunning.
    assert(depth_ < kStackSize && "AVL tree higher than the iterator stack");
    if (depth_ >= kStackSize) {
        overflowed_ = true;
        running_ = false;
        depth_ = 0;
        return false;
    }
    stack_[depth_++] = {node, state};
    return true;
}

bool GSIAVLTree::Iterator::PushLeftSpine(GSIAVLNode* node) {
    for (; node; node = node->left)
        if (!Push(node, 1))
            return false;
    return true;
}

int GSIAVLTree::Iterator::Begin(const GSIAVLTree& tree) {
    running_ = true;
    overflowed_ = false;
    depth_ = 0;
    if (!tree.root_)
        return 0;
    // Pushing the root with state 0 lets Next descend to the smallest node.
    Push(tree.root_, 0);
    return Next();
}

// The state is 0 while the node's left spine is still to be pushed. It is 1 when the node is next
// to visit, and 2 once it was visited and its right subtree remains. A state-1 entry is re-pushed
// as state 2 so that Current reads it from the top of the stack.
int GSIAVLTree::Iterator::Next() {
    while (running_ && depth_ > 0) {
        Entry e = stack_[--depth_];
        if (e.state == 0) {
            if (!PushLeftSpine(e.node))
                return 0;
        } else if (e.state == 1) {
            stack_[depth_++] = {e.node, 2};
            return 1;
        } else if (e.node->right) {
            if (!PushLeftSpine(e.node->right))
                return 0;
        }
    }
    // At the end, or after an overflow, running_ is false, so later calls return 0 at once.
    running_ = false;
    return 0;
}

}  // namespace Utils
