// Utils::HashTable insertion, lookup and iteration.
#include "foundation/containers/hash_table.h"

namespace Utils {

HashTable::HashTable(int buckets) {
    if (buckets > 0) {
        // The trailing () zero-fills the buckets. A non-positive count leaves no buckets, so
        // Insert, Find and Remove all fail.
        buckets_ = new IHashNode*[static_cast<unsigned>(buckets)]();
        bucketCount_ = buckets;
    }
}

bool HashTable::Insert(IHashNode* node) {
    if (!bucketCount_)
        return false;
    // The walk goes pointer-to-link, so the node is spliced in the same way at the head or
    // mid-chain. It stops before the first node that orders after the new one, which keeps the
    // chain ascending.
    IHashNode** link = &buckets_[node->Hash() % static_cast<unsigned>(bucketCount_)];
    for (; *link; link = &(*link)->nextInBucket) {
        int c = node->Compare(**link);
        // An equal node is refused, and the new node is left unlinked.
        if (c == 0)
            return false;
        if (c < 0)
            break;
    }
    node->nextInBucket = *link;
    *link = node;
    ++count_;
    return true;
}

bool HashTable::Find(const IHashNode& key, Iterator* out) const {
    if (!bucketCount_)
        return false;
    unsigned bucket = key.Hash() % static_cast<unsigned>(bucketCount_);
    for (IHashNode** link = &buckets_[bucket]; *link; link = &(*link)->nextInBucket) {
        int c = key.Compare(**link);
        // Because the chain is sorted, the search ends at the first node ordering after the key.
        // *out changes only on success.
        if (c < 0)
            return false;
        if (c == 0) {
            // The iterator holds the link that points at the match, so Current() returns the
            // matched node.
            out->link_ = link;
            out->table_ = this;
            out->bucket_ = static_cast<int>(bucket);
            return true;
        }
    }
    return false;
}

IHashNode* HashTable::Remove(const IHashNode& key) {
    if (!bucketCount_)
        return nullptr;
    unsigned bucket = key.Hash() % static_cast<unsigned>(bucketCount_);
    for (IHashNode** link = &buckets_[bucket]; *link; link = &(*link)->nextInBucket) {
        int c = key.Compare(**link);
        if (c < 0)
            return nullptr;
        if (c == 0) {
            // The node is unlinked and its link cleared, but it is not deleted.
            IHashNode* node = *link;
            *link = node->nextInBucket;
            node->nextInBucket = nullptr;
            --count_;
            return node;
        }
    }
    return nullptr;
}

HashTable::Iterator HashTable::Begin() const {
    Iterator it;
    it.table_ = this;
    it.SettleFrom(0);
    return it;
}

// Moves to the head of the first non-empty bucket at or after `bucket`. Past the last bucket it
// becomes the end state.
bool HashTable::Iterator::SettleFrom(int bucket) {
    for (int b = bucket; b < table_->bucketCount_; ++b) {
        if (table_->buckets_[b]) {
            bucket_ = b;
            link_ = &table_->buckets_[b];
            return true;
        }
    }
    link_ = nullptr;
    bucket_ = -1;
    return false;
}

bool HashTable::Iterator::Next() {
    if (!link_ || !*link_)
        return false;
    IHashNode* node = *link_;
    // Moves along the chain first, then to the following non-empty bucket.
    if (node->nextInBucket) {
        link_ = &node->nextInBucket;
        return true;
    }
    return SettleFrom(bucket_ + 1);
}

void HashTable::Clear() {
    for (int b = 0; b < bucketCount_; ++b) {
        for (IHashNode* n = buckets_[b]; n;) {
            IHashNode* next = n->nextInBucket;
            // Every node's link is cleared so it can be inserted again. After this the table has
            // no buckets and refuses inserts.
            n->nextInBucket = nullptr;
            n = next;
        }
    }
    delete[] buckets_;
    buckets_ = nullptr;
    bucketCount_ = 0;
    count_ = 0;
}

}  // namespace Utils
