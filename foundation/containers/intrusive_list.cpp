// Intrusive list linking.
#include "foundation/containers/intrusive_list.h"

#include <cassert>

void IntrusiveList::PushBack(IntrusiveListNode* node) {
    assert(!node->owner && "node already in a list");
    // The owner is recorded so that IntrusiveListUnlink can reach the list from the node alone.
    node->owner = this;
    node->next = nullptr;
    node->prev = last;
    if (last)
        last->next = node;
    else
        first = node;
    last = node;
}

void IntrusiveList::Remove(IntrusiveListNode* node) {
    assert(node->owner == this || !node->owner);
    IntrusiveListUnlink(node);
}

void IntrusiveListUnlink(IntrusiveListNode* node) {
    IntrusiveList* list = node->owner;
    if (!list)
        return;
    // A node at either end updates the list's first or last pointer instead of a neighbour.
    if (node->prev)
        node->prev->next = node->next;
    else
        list->first = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->last = node->prev;
    // The node is left with no links and no owner, so it can be pushed into a list again.
    node->prev = node->next = nullptr;
    node->owner = nullptr;
}
