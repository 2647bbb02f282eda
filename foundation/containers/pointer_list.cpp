// Utils::List linking.
#include "foundation/containers/pointer_list.h"

namespace Utils {

List::Node* List::LinkAfter(Node* at, void* item) {
    // The list is circular through sentinel_, so at->next always exists and needs no null check.
    // PushBack links after sentinel_.prev (the last node) and PushFront after the sentinel.
    Node* n = new Node{item, at, at->next};
    at->next->prev = n;
    at->next = n;
    ++count_;
    return n;
}

List::Node* List::PushBack(void* item) { return LinkAfter(sentinel_.prev, item); }
List::Node* List::PushFront(void* item) { return LinkAfter(&sentinel_, item); }

void List::Remove(Node* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    delete node;
    --count_;
}

void List::Clear() {
    // Frees the nodes but not the items they point to.
    for (Node* n = sentinel_.next; n != &sentinel_;) {
        Node* next = n->next;
        delete n;
        n = next;
    }
    sentinel_.prev = sentinel_.next = &sentinel_;
    count_ = 0;
}

}  // namespace Utils
