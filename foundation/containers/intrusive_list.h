// Intrusive doubly linked list: nodes carry their links and their owning list.
#pragma once

struct IntrusiveList;

struct IntrusiveListNode {
    IntrusiveListNode* prev = nullptr;
    IntrusiveListNode* next = nullptr;
    IntrusiveList* owner = nullptr;
};

struct IntrusiveList {
    IntrusiveListNode* first = nullptr;
    IntrusiveListNode* last = nullptr;

    void PushBack(IntrusiveListNode* node);
    void Remove(IntrusiveListNode* node);
};

// Nothing for a node in no list; else links its neighbours past it and clears it.
void IntrusiveListUnlink(IntrusiveListNode* node);
