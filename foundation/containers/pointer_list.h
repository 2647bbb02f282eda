// Utils::List: a doubly linked list of item pointers around a sentinel; the
// items are not owned.
#pragma once

namespace Utils {

class List {
public:
    struct Node {
        void* item;
        Node* prev;
        Node* next;
    };

    List() { sentinel_.prev = sentinel_.next = &sentinel_; }
    List(const List&) = delete;
    List& operator=(const List&) = delete;
    ~List() { Clear(); }

    int Count() const { return count_; }
    Node* First() const { return sentinel_.next == &sentinel_ ? nullptr : sentinel_.next; }
    Node* NextOf(const Node* n) const { return n->next == &sentinel_ ? nullptr : n->next; }

    Node* PushBack(void* item);
    Node* PushFront(void* item);
    void Remove(Node* node);
    // Frees every node (not the items).
    void Clear();

private:
    Node* LinkAfter(Node* at, void* item);

    int count_ = 0;
    Node sentinel_{nullptr, nullptr, nullptr};
};

}  // namespace Utils
