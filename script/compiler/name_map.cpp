// Utils::NameMap insertion, lookup and iteration.
#include "script/compiler/name_map.h"

#include <cstring>
#include <new>

namespace Utils {

namespace {

// CompareKeys returns strcmp's sign unchanged; Insert and Find both use it, and chains are sorted
// in ascending order by it, so the two must keep using the same comparison.
int CompareKeys(const char* a, const char* b) {
    return std::strcmp(a, b);  // strcmp compares as unsigned char
}

}  // namespace

// A bucket count of zero or less becomes one, so the modulo in Insert and Find never divides by
// zero.
NameMap::NameMap(int buckets) : buckets_(static_cast<size_t>(buckets > 0 ? buckets : 1), nullptr) {}

NameMap::~NameMap() {
    for (Node* head : buckets_)
        while (head) {
            Node* next = head->next;
            delete head;
            head = next;
        }
}

// For example, "ab" gives 97, then 97 * 3 + 98 = 389. Bytes above 127 add a negative value, and
// the unsigned arithmetic wraps it modulo 2^32.
uint32_t NameMap::HashText(const char* key) {
    uint32_t h = 0;
    for (const char* p = key; *p; ++p)
        h = h * 3u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    return h;
}

bool NameMap::Insert(const char* key, int32_t value) {
    // link addresses the pointer slot rather than the node, so a new node can be spliced in before
    // any node without a separate previous pointer.
    Node** link = &buckets_[HashText(key) % buckets_.size()];
    for (; *link; link = &(*link)->next) {
        int c = CompareKeys(key, (*link)->key);
        if (c == 0)
            return false;
        // The chain is ascending, so the first greater key is both where the new key belongs and
        // the point where it can no longer appear.
        if (c < 0)
            break;
    }
    // The new node takes over *link as its successor, so it sits before the greater key, or at the
    // end when the loop ran out.
    Node* node = new (std::nothrow) Node{key, value, *link};
    if (!node)
        return false;
    *link = node;
    // count_ only grows on success; a duplicate or an allocation failure leaves it unchanged.
    ++count_;
    return true;
}

bool NameMap::Find(const char* key, Iterator* out) const {
    const size_t bucket = HashText(key) % buckets_.size();
    for (Node* const* link = &buckets_[bucket]; *link; link = &(*link)->next) {
        int c = CompareKeys(key, (*link)->key);
        // This early exit is correct only because Insert keeps every chain sorted.
        if (c < 0)
            return false;
        if (c == 0) {
            // The iterator keeps the link to the node, as Begin and Next do, so Next continues
            // from the found key.
            out->link_ = link;
            out->map_ = this;
            out->bucket_ = static_cast<int>(bucket);
            return true;
        }
    }
    return false;
}

NameMap::Iterator NameMap::Begin() const {
    Iterator it;
    it.map_ = this;
    // On an empty map SettleFrom finds no bucket, and the iterator starts at the end: Current is
    // null and Bucket is -1.
    it.SettleFrom(0);
    return it;
}

bool NameMap::Iterator::SettleFrom(int bucket) {
    for (size_t b = static_cast<size_t>(bucket); b < map_->buckets_.size(); ++b) {
        if (map_->buckets_[b]) {
            bucket_ = static_cast<int>(b);
            link_ = &map_->buckets_[b];
            return true;
        }
    }
    link_ = nullptr;
    bucket_ = -1;
    return false;
}

bool NameMap::Iterator::Next() {
    if (!link_ || !*link_)
        return false;
    const Node* node = *link_;
    if (node->next) {
        link_ = &node->next;
        return true;
    }
    // At the end of a chain the walk moves on to the next non-empty bucket.
    return SettleFrom(bucket_ + 1);
}

}  // namespace Utils
